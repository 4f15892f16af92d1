// Request encoders, server version 176 (see tws/requests.h).
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <tws/requests.h>

#include <initializer_list>
#include <utility>

namespace tws {

namespace {

using NamedText = std::pair<const char*, std::string_view>;

// Checks the texts in list order and stops at the first one that fails, so the error names the
// earliest offending field. The message carries the field's name but not its value. Nothing here
// keeps the views: they need to live only for the call.
Expected<void> check_texts(std::initializer_list<NamedText> texts) {
  for (const auto& [name, text] : texts) {
    // An empty text passes, because it has no character to refuse. Optional fields can therefore
    // be left blank without a special case here.
    if (!is_printable_ascii(text)) {
      return fail(ErrorKind::InvalidArgument,
                  std::string("cannot send ") + name +
                      ": only printable ASCII characters can be sent to the gateway");
    }
  }
  return {};
}

// Strike as the vendor Python client writes it: "0.0" for none.
void add_strike(FieldWriter& w, double strike) {
  // The comparison is exact, so only zero itself (and -0.0, which compares equal) takes the "0.0"
  // spelling. A strike of 187.5 goes through add_double.
  if (strike == 0) {
    w.add("0.0");
  } else {
    w.add_double(strike);
  }
}

// The contract fields REQ_CONTRACT_DATA and REQ_MKT_DATA share, in wire order: conId, symbol,
// secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange, primaryExchange,
// currency, localSymbol, tradingClass.
void add_contract(FieldWriter& w, const Contract& c) {
  // Writes twelve fields in all: four here, the strike, then seven more. Callers number their own
  // fields around that count, so a field added or removed here shifts whatever each caller writes
  // next. encode_place_order writes the same twelve itself, as its fields 3 to 14, and has to be
  // kept in step by hand.
  w.add_int(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date_or_contract_month);
  add_strike(w, c.strike);
  w.add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class);
}

}  // namespace

// Accepts the bytes 0x20 (space) to 0x7E (tilde) and stops at the first one outside. That refuses
// NUL, tab, line breaks and DEL, and also each byte of a multi-byte UTF-8 character: "é" fails at
// its first byte, 0xC3. An empty text is accepted.
bool is_printable_ascii(std::string_view text) noexcept {
  for (char c : text) {
    // Makes the comparison independent of whether char is signed on the platform: the byte 0xC3 is
    // compared as 195, not as -61.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

std::string encode_start_api(int client_id, std::string_view optional_capabilities) {
  FieldWriter w(out::kStartApi);
  w.add_int(2).add_int(client_id).add(optional_capabilities);
  // The writer is given up here: it is moved from, so every field must have been added before this
  // line. The result is a bare payload; the length prefix is added when Transport::send frames it.
  return std::move(w).payload();
}

std::string encode_req_managed_accts() {
  // The adders return the writer for chaining, so std::move is needed to turn that reference back
  // into an rvalue for payload(). The temporary writer lives until the end of the whole
  // expression.
  return std::move(FieldWriter(out::kReqManagedAccts).add_int(1)).payload();
}

// The tags travel as one field, exactly as given; the text is neither split nor matched against a
// list of known tags.
Expected<std::string> encode_req_account_summary(int req_id, std::string_view group,
                                                 std::string_view tags) {
  // The error has to be wrapped anew because check_texts returns Expected<void>, while this
  // function returns Expected<std::string>. Checking before the writer exists means a refused
  // request builds no partial message.
  if (auto ok = check_texts({{"group", group}, {"tags", tags}}); !ok) {
    return unexpected<Error>(ok.error());
  }
  FieldWriter w(out::kReqAccountSummary);
  w.add_int(1).add_int(req_id).add(group).add(tags);
  return std::move(w).payload();
}

// Returns a plain string, since the message holds only integers and there is no text to refuse.
// The id has to be the one given to encode_req_account_summary.
std::string encode_cancel_account_summary(int req_id) {
  return std::move(FieldWriter(out::kCancelAccountSummary).add_int(1).add_int(req_id)).payload();
}

std::string encode_req_positions() {
  return std::move(FieldWriter(out::kReqPositions).add_int(1)).payload();
}

// Carries no request id, because positions are a keyless request: the message cannot single out
// one caller. SharedRound therefore keeps such a cancel until its last stream has left.
std::string encode_cancel_positions() {
  return std::move(FieldWriter(out::kCancelPositions).add_int(1)).payload();
}

// This request has no cancel message to pair with it, which is why SharedRound allows its cancel
// text to be empty.
std::string encode_req_all_open_orders() {
  return std::move(FieldWriter(out::kReqAllOpenOrders).add_int(1)).payload();
}

// An empty model code passes the check and is still written, so the message has the same number of
// fields with or without one.
Expected<std::string> encode_req_pnl(int req_id, std::string_view account,
                                     std::string_view model_code) {
  if (auto ok = check_texts({{"account", account}, {"model code", model_code}}); !ok) {
    return unexpected<Error>(ok.error());
  }
  FieldWriter w(out::kReqPnl);
  w.add_int(req_id).add(account).add(model_code);
  return std::move(w).payload();
}

Expected<std::string> encode_req_executions(int req_id, std::string_view account) {
  if (auto ok = check_texts({{"account", account}}); !ok) return unexpected<Error>(ok.error());
  FieldWriter w(out::kReqExecutions);
  // The account is the only filter a caller can choose; the other filter fields are fixed.
  w.add_int(3).add_int(req_id).add_int(0).add(account);
  // The unused filters still take up their places, because fields are told apart by position
  // alone. With these five the message has ten fields, counting the message id.
  for (int i = 0; i < 5; ++i) w.add_unset();  // time, symbol, secType, exchange, side
  return std::move(w).payload();
}

// The request id directly follows the message id, as in encode_req_pnl. The account summary cancel
// differs: it has a constant 1 in between.
std::string encode_cancel_pnl(int req_id) {
  return std::move(FieldWriter(out::kCancelPnl).add_int(req_id)).payload();
}

std::string encode_req_ids(int num_ids) {
  return std::move(FieldWriter(out::kReqIds).add_int(1).add_int(num_ids)).payload();
}

std::string encode_req_current_time() {
  return std::move(FieldWriter(out::kReqCurrentTime).add_int(1)).payload();
}

Expected<std::string> encode_req_matching_symbols(int req_id, std::string_view pattern) {
  if (auto ok = check_texts({{"pattern", pattern}}); !ok) return unexpected<Error>(ok.error());
  FieldWriter w(out::kReqMatchingSymbols);
  w.add_int(req_id).add(pattern);
  return std::move(w).payload();
}

namespace {
// Shared by the contract data, order and market data encoders, and checks all thirteen texts for
// each of them, including those a given message leaves out. A bad issuerId, for example, refuses
// an order although encode_place_order does not write that field. A text field newly sent from
// Contract has to be listed here too, or it goes out unchecked.
Expected<void> check_contract(const Contract& c) {
  return check_texts({{"symbol", c.symbol},
                      {"secType", c.sec_type},
                      {"lastTradeDateOrContractMonth", c.last_trade_date_or_contract_month},
                      {"right", c.right},
                      {"multiplier", c.multiplier},
                      {"exchange", c.exchange},
                      {"primaryExchange", c.primary_exchange},
                      {"currency", c.currency},
                      {"localSymbol", c.local_symbol},
                      {"tradingClass", c.trading_class},
                      {"secIdType", c.sec_id_type},
                      {"secId", c.sec_id},
                      {"issuerId", c.issuer_id}});
}
}  // namespace

// The message has 19 fields: the message id, the constant 8 and the request id, then the twelve of
// add_contract, then four that only this request sends.
Expected<std::string> encode_req_contract_data(int req_id, const Contract& c) {
  if (auto ok = check_contract(c); !ok) return unexpected<Error>(ok.error());
  FieldWriter w(out::kReqContractData);
  w.add_int(8).add_int(req_id);
  add_contract(w, c);
  w.add_bool(c.include_expired).add(c.sec_id_type).add(c.sec_id).add(c.issuer_id);
  return std::move(w).payload();
}

// Works in three stages: check every text, refuse the order kinds this layout cannot express, then
// write 115 fields in a fixed order. The gateway reads fields by position, so the numbers beside
// the lines are part of the contract: one field too many or too few moves all later values into
// the wrong slots. The layout belongs to the server version named at the top.
Expected<std::string> encode_place_order(int order_id, const Contract& c, const Order& o) {
  if (auto ok = check_contract(c); !ok) return unexpected<Error>(ok.error());
  // Covers the ten Order texts written below. The contract is checked first, so its error is the
  // one reported when both have a bad text.
  if (auto ok = check_texts({{"action", o.action},
                             {"orderType", o.order_type},
                             {"tif", o.tif},
                             {"ocaGroup", o.oca_group},
                             {"account", o.account},
                             {"openClose", o.open_close},
                             {"orderRef", o.order_ref},
                             {"goodAfterTime", o.good_after_time},
                             {"goodTillDate", o.good_till_date},
                             {"modelCode", o.model_code}});
      !ok) {
    return unexpected<Error>(ok.error());
  }
  // The field sequence below has no branches, so it has no place for the extra data these orders
  // need. Any one of the conditions is enough to refuse, and the match is on the exact spelling.
  if (c.sec_type == "BAG" || o.order_type == "PEG BENCH" || o.order_type == "PEG BEST" ||
      o.order_type == "PEG MID" || c.exchange == "IBKRATS") {
    return fail(ErrorKind::InvalidArgument,
                "cannot send this order: combo, pegged-to-benchmark/best/mid and IBKRATS orders "
                "are not supported by this client");
  }
  FieldWriter w(out::kPlaceOrder);             // 1
  w.add_int(order_id);                         // 2
  w.add_int(c.con_id);                         // 3
  w.add(c.symbol);                             // 4
  w.add(c.sec_type);                           // 5
  w.add(c.last_trade_date_or_contract_month);  // 6
  add_strike(w, c.strike);                     // 7
  w.add(c.right);                              // 8
  w.add(c.multiplier);                         // 9
  w.add(c.exchange);                           // 10
  w.add(c.primary_exchange);                   // 11
  w.add(c.currency);                           // 12
  w.add(c.local_symbol);                       // 13
  w.add(c.trading_class);                      // 14
  w.add(c.sec_id_type);                        // 15
  w.add(c.sec_id);                             // 16
  w.add(o.action);                             // 17
  w.add_double(o.total_quantity);              // 18
  w.add(o.order_type);                         // 19
  // The limit price may be absent, as may the aux price after it. Each field is written either
  // way, so the time in force stays field 22.
  w.add_optional_double(o.lmt_price);          // 20
  w.add_optional_double(o.aux_price);          // 21
  w.add(o.tif);                                // 22
  w.add(o.oca_group);                          // 23
  w.add(o.account);                            // 24
  w.add(o.open_close);                         // 25
  w.add_int(o.origin);                         // 26
  w.add(o.order_ref);                          // 27
  w.add_bool(o.transmit);                      // 28
  w.add_int(o.parent_id);                      // 29
  // From here on, settings that Order does not supply are written as constants between the ones it
  // does. They cannot be skipped, since the later fields depend on their places.
  w.add_bool(false);                           // 30 blockOrder
  w.add_bool(false);                           // 31 sweepToFill
  w.add_int(0);                                // 32 displaySize
  w.add_int(0);                                // 33 triggerMethod
  w.add_bool(o.outside_rth);                   // 34
  w.add_bool(o.hidden);                        // 35
  w.add_unset();                               // 36 sharesAllocation
  w.add("0");                                  // 37 discretionaryAmt
  w.add(o.good_after_time);                    // 38
  w.add(o.good_till_date);                     // 39
  w.add_unset();                               // 40 faGroup
  w.add_unset();                               // 41 faMethod
  w.add_unset();                               // 42 faPercentage
  w.add_unset();                               // 43 faProfile
  w.add(o.model_code);                         // 44
  w.add_int(0);                                // 45 shortSaleSlot
  w.add_unset();                               // 46 designatedLocation
  w.add_int(-1);                               // 47 exemptCode
  w.add_int(0);                                // 48 ocaType
  w.add_unset();                               // 49 rule80A
  w.add_unset();                               // 50 settlingFirm
  w.add_bool(false);                           // 51 allOrNone
  w.add_unset();                               // 52 minQty
  w.add_unset();                               // 53 percentOffset
  w.add_bool(false);                           // 54 eTradeOnly (gateways refuse 1)
  w.add_bool(false);                           // 55 firmQuoteOnly (gateways refuse 1)
  w.add_unset();                               // 56 nbboPriceCap (gateways refuse a value)
  w.add_int(0);                                // 57 auctionStrategy
  w.add_unset();                               // 58 startingPrice
  w.add_unset();                               // 59 stockRefPrice
  w.add_unset();                               // 60 delta
  w.add_unset();                               // 61 stockRangeLower
  w.add_unset();                               // 62 stockRangeUpper
  w.add_bool(false);                           // 63 overridePercentageConstraints
  w.add_unset();                               // 64 volatility
  w.add_unset();                               // 65 volatilityType
  // Several fields like this one act as switches: a value would announce a further block of
  // fields. This function writes no such blocks, so giving the switch a value means adding its
  // block as well, or the fields after it would be misread. The same holds for fields 74, 78, 83,
  // 84 and 91.
  w.add_unset();                               // 66 deltaNeutralOrderType (empty: no block)
  w.add_unset();                               // 67 deltaNeutralAuxPrice
  w.add_bool(false);                           // 68 continuousUpdate
  w.add_unset();                               // 69 referencePriceType
  w.add_optional_double(o.trail_stop_price);   // 70
  w.add_optional_double(o.trailing_percent);   // 71
  w.add_unset();                               // 72 scaleInitLevelSize
  w.add_unset();                               // 73 scaleSubsLevelSize
  w.add_unset();                               // 74 scalePriceIncrement (unset: no block)
  w.add_unset();                               // 75 scaleTable
  w.add_unset();                               // 76 activeStartTime
  w.add_unset();                               // 77 activeStopTime
  w.add_unset();                               // 78 hedgeType (empty: no block)
  w.add_bool(false);                           // 79 optOutSmartRouting
  w.add_unset();                               // 80 clearingAccount
  w.add_unset();                               // 81 clearingIntent
  w.add_bool(false);                           // 82 notHeld
  w.add_bool(false);                           // 83 deltaNeutralContract (0: no block)
  w.add_unset();                               // 84 algoStrategy (empty: no block)
  w.add_unset();                               // 85 algoId
  w.add_bool(false);                           // 86 whatIf
  w.add_unset();                               // 87 orderMiscOptions
  w.add_bool(false);                           // 88 solicited
  w.add_bool(false);                           // 89 randomizeSize
  w.add_bool(false);                           // 90 randomizePrice
  w.add_int(0);                                // 91 conditions count (0: no block)
  w.add_unset();                               // 92 adjustedOrderType
  // These five fields express "no value" as the largest double rather than as an unset field, so
  // add_unset is not a drop-in replacement here.
  w.add_max_double();                          // 93 triggerPrice
  w.add_max_double();                          // 94 lmtPriceOffset
  w.add_max_double();                          // 95 adjustedStopPrice
  w.add_max_double();                          // 96 adjustedStopLimitPrice
  w.add_max_double();                          // 97 adjustedTrailingAmount
  w.add_int(0);                                // 98 adjustableTrailingUnit
  w.add_unset();                               // 99 extOperator
  w.add_unset();                               // 100 softDollarTier name
  w.add_unset();                               // 101 softDollarTier value
  // The last field taken from the order; the thirteen after it are constants.
  w.add_optional_double(o.cash_qty);           // 102
  w.add_unset();                               // 103 mifid2DecisionMaker
  w.add_unset();                               // 104 mifid2DecisionAlgo
  w.add_unset();                               // 105 mifid2ExecutionTrader
  w.add_unset();                               // 106 mifid2ExecutionAlgo
  w.add_bool(false);                           // 107 dontUseAutoPriceForHedge
  w.add_bool(false);                           // 108 isOmsContainer
  w.add_bool(false);                           // 109 discretionaryUpToLimitPrice
  w.add_unset();                               // 110 usePriceMgmtAlgo
  w.add_unset();                               // 111 duration
  w.add_unset();                               // 112 postToAts
  w.add_bool(false);                           // 113 autoCancelParent
  w.add_unset();                               // 114 advancedErrorOverride
  w.add_unset();                               // 115 manualOrderTime
  return std::move(w).payload();
}

// Refuses bad texts first and combos second, then writes 20 fields. Unlike encode_place_order it
// shares add_contract, so a change there also moves the fields numbered 16 and up here.
Expected<std::string> encode_req_mkt_data(int req_id, const Contract& c,
                                          std::string_view generic_ticks, bool snapshot,
                                          bool regulatory_snapshot) {
  if (auto ok = check_contract(c); !ok) return unexpected<Error>(ok.error());
  if (auto ok = check_texts({{"generic tick list", generic_ticks}}); !ok) {
    return unexpected<Error>(ok.error());
  }
  if (c.sec_type == "BAG") {
    return fail(ErrorKind::InvalidArgument,
                "cannot request market data: combo contracts are not supported by this client");
  }
  FieldWriter w(out::kReqMktData);
  w.add_int(11).add_int(req_id);    // 2 version, 3
  add_contract(w, c);               // 4-15
  // A fixed false says that no delta-neutral block follows, which is why the generic tick list can
  // come directly after it.
  w.add_bool(false);                // 16 deltaNeutralContract (0: no block)
  w.add(generic_ticks);             // 17
  w.add_bool(snapshot);             // 18
  w.add_bool(regulatory_snapshot);  // 19
  w.add_unset();                    // 20 mktDataOptions
  return std::move(w).payload();
}

std::string encode_cancel_mkt_data(int req_id) {
  return std::move(FieldWriter(out::kCancelMktData).add_int(1).add_int(req_id)).payload();
}

// Carries no request id, so the setting is not tied to a single market data stream.
std::string encode_req_market_data_type(int market_data_type) {
  return std::move(FieldWriter(out::kReqMarketDataType).add_int(1).add_int(market_data_type))
      .payload();
}

std::string encode_cancel_order(int order_id) {
  // The closing unset field belongs to the layout and has to be sent although it holds nothing;
  // the message has four fields with it. The order id is the one encode_place_order wrote as its
  // field 2.
  return std::move(FieldWriter(out::kCancelOrder).add_int(1).add_int(order_id).add_unset())
      .payload();
}

}  // namespace tws
