/*
 * Builds the messages that a TWS API server sends to its client, each as a flat list of text
 * fields that frame() then turns into bytes. Fields carry no names on the wire: the client tells
 * them apart by position, so the order and number of pushes in each function are the protocol
 * itself. Apart from the handshake reply, the first field is the message type, and in some
 * messages a message version follows it. The functions keep no state between calls and copy the
 * values of the spec structs as they are, without checking them.
 */
#include "answers.h"

#include <tws/field_reader.h>
#include <tws/field_writer.h>

namespace velmo::sim::answers {
namespace {

// Marks a double as having no value. The slot must still be filled, or later fields would shift,
// and "0.0" would be read as a real zero.
const std::string kUnsetDouble(tws::kUnsetDoubleText);
// The same marker for integer slots, kept apart because the client parses those as int and the
// double's text would not fit.
const std::string kUnsetInt = std::to_string(tws::kUnsetInt);

std::string text(std::int64_t value) { return std::to_string(value); }

/// The contract fields that POSITION_DATA and OPEN_ORDER share, after conId.
void append_contract_tail(Fields& f, const ContractSpec& c) {
  // position_data and execution_data call this, while open_order writes the same ten fields
  // itself, so a change to the list has to be made in both places.
  f.push_back(c.symbol);
  f.push_back(c.sec_type);
  f.push_back(c.last_trade_date);
  f.push_back(java_double(c.strike));
  f.push_back(c.right);
  f.push_back(c.multiplier);
  f.push_back(c.exchange);
  f.push_back(c.currency);
  f.push_back(c.local_symbol);
  f.push_back(c.trading_class);
}

}  // namespace

std::string java_double(double value) { return tws::format_java_double(value); }

// Only a missing value becomes the unset marker; a present 0 is still sent as a number.
std::string java_double_or_unset(std::optional<double> value) {
  return value ? java_double(*value) : kUnsetDouble;
}

// Ends every field with a NUL, the last one included: {"9", "1", "5"} becomes the six bytes 9 NUL
// 1 NUL 5 NUL. An empty field is a lone NUL and so keeps its position. A field must not contain a
// NUL itself, since the client would read it as two.
std::string frame(const Fields& fields) {
  std::string payload;
  for (const auto& field : fields) {
    payload += field;
    payload.push_back('\0');
  }
  return tws::frame_message(payload);
}

// The handshake reply has no message type; the client takes the first field as the server's
// version.
Fields server_version(int version, const std::string& connection_time) {
  return {text(version), connection_time};
}

// Joins the names into one field: A and B give "A,B", or "A,B," with trailing_comma, which a
// client that splits on commas must cope with. An empty list stays an empty field even when the
// trailing comma is asked for.
Fields managed_accounts(const std::vector<std::string>& accounts, bool trailing_comma) {
  std::string list;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) list += ",";
    list += accounts[i];
  }
  if (trailing_comma && !accounts.empty()) list += ",";
  return {"15", "1", list};
}

Fields next_valid_id(int order_id) { return {"9", "1", text(order_id)}; }

// The empty last field is the slot for the advanced reject JSON and has to be sent even though
// there is none.
Fields error_message(int id, int code, const std::string& message) {
  return {"4", "2", text(id), text(code), message, ""};
}

Fields current_time(std::int64_t unix_seconds) { return {"49", "1", text(unix_seconds)}; }

// Carries one tag of one account, so a full summary takes several of these, closed by
// account_summary_end with the same req_id.
Fields account_summary(int req_id, const std::string& account, const std::string& tag,
                       const std::string& value, const std::string& currency) {
  return {"63", "1", text(req_id), account, tag, value, currency};
}

Fields account_summary_end(int req_id) { return {"64", "1", text(req_id)}; }

// The position is already text in the spec and goes out unchanged, so no rounding can creep in;
// only the average cost is formatted here.
Fields position_data(const PositionSpec& p) {
  Fields f{"61", "3", p.account, text(p.contract.con_id)};
  append_contract_tail(f, p.contract);
  f.push_back(p.position);
  f.push_back(java_double(p.avg_cost));
  return f;
}

Fields position_end() { return {"62", "1"}; }

// Describes a plain order in 128 fields, numbered from 1 in the group comments below. Only the
// contract, the basic order terms, the ids and the status come from the spec; the rest are fixed
// defaults. Several of those defaults are counts, flags or empty names that tell the client an
// optional block is absent. Giving one of them a real value means inserting that block's fields
// right there, which moves every later position.
Fields open_order(const OrderSpec& o) {
  const ContractSpec& c = o.contract;
  Fields f;
  f.reserve(128);
  // 1-13: id, order id, contract (no primary exchange here)
  f.push_back("5");
  f.push_back(text(o.order_id));
  f.push_back(text(c.con_id));
  f.push_back(c.symbol);
  f.push_back(c.sec_type);
  f.push_back(c.last_trade_date);
  f.push_back(java_double(c.strike));
  f.push_back(c.right);
  f.push_back(c.multiplier);
  f.push_back(c.exchange);
  f.push_back(c.currency);
  f.push_back(c.local_symbol);
  f.push_back(c.trading_class);
  // 14-19: action, quantity, type, prices, tif. Orders without a limit report 0.0.
  f.push_back(o.action);
  f.push_back(o.quantity);
  f.push_back(o.order_type);
  f.push_back(java_double(o.lmt_price.value_or(0)));
  f.push_back("0.0");  // auxPrice
  f.push_back(o.tif);
  // 20-28
  f.push_back("");  // ocaGroup
  f.push_back(o.account);
  f.push_back("");   // openClose
  f.push_back("0");  // origin
  f.push_back("");   // orderRef
  f.push_back(text(o.client_id));
  f.push_back(text(o.perm_id));
  f.push_back("0");  // outsideRth
  f.push_back("0");  // hidden
  // 29-38
  f.push_back("0.0");  // discretionaryAmt
  f.push_back("");     // goodAfterTime
  f.push_back("");     // sharesAllocation
  f.push_back("");     // faGroup
  f.push_back("");     // faMethod
  f.push_back("");     // faPercentage
  f.push_back("");     // faProfile
  f.push_back("");     // modelCode
  f.push_back("");     // goodTillDate
  f.push_back("");     // rule80A
  // 39-49
  f.push_back(kUnsetDouble);  // percentOffset
  f.push_back("");            // settlingFirm
  f.push_back("0");           // shortSaleSlot
  f.push_back("");            // designatedLocation
  f.push_back("-1");          // exemptCode
  f.push_back("0");           // auctionStrategy
  f.push_back(kUnsetDouble);  // startingPrice
  f.push_back(kUnsetDouble);  // stockRefPrice
  f.push_back(kUnsetDouble);  // delta
  f.push_back(kUnsetDouble);  // stockRangeLower
  f.push_back(kUnsetDouble);  // stockRangeUpper
  // 50-60
  f.push_back("0");           // displaySize
  f.push_back("0");           // blockOrder
  f.push_back("0");           // sweepToFill
  f.push_back("0");           // allOrNone
  // Unset rather than "0", which would state a minimum quantity of zero.
  f.push_back(kUnsetInt);     // minQty
  f.push_back("3");           // ocaType
  f.push_back("0");           // eTradeOnly
  f.push_back("0");           // firmQuoteOnly
  f.push_back(kUnsetDouble);  // nbboPriceCap
  f.push_back("0");           // parentId
  f.push_back("0");           // triggerMethod
  // 61-64: volatility block; deltaNeutralOrderType empty, so block A is absent
  f.push_back(kUnsetDouble);  // volatility
  f.push_back("0");           // volatilityType
  f.push_back("");            // deltaNeutralOrderType
  f.push_back(kUnsetDouble);  // deltaNeutralAuxPrice
  // 65-74: no combo legs, no smart-routing params
  f.push_back("0");           // continuousUpdate
  f.push_back("0");           // referencePriceType
  f.push_back(kUnsetDouble);  // trailStopPrice
  f.push_back(kUnsetDouble);  // trailingPercent
  f.push_back(kUnsetDouble);  // basisPoints
  f.push_back(kUnsetInt);     // basisPointsType
  f.push_back("");            // comboLegsDescrip
  // Each of these three counts is followed by its entries, so "0" means the next field comes at
  // once. A "2" here would need the fields of two legs before orderComboLegsCount.
  f.push_back("0");           // comboLegsCount
  f.push_back("0");           // orderComboLegsCount
  f.push_back("0");           // smartComboRoutingParamsCount
  // 75-78: scale fields unset (block E absent), no hedge (block F absent)
  f.push_back(kUnsetInt);     // scaleInitLevelSize
  f.push_back(kUnsetInt);     // scaleSubsLevelSize
  f.push_back(kUnsetDouble);  // scalePriceIncrement
  f.push_back("");            // hedgeType
  // 79-86
  f.push_back("0");  // optOutSmartRouting
  f.push_back("");   // clearingAccount
  f.push_back("");   // clearingIntent
  f.push_back("0");  // notHeld
  // A presence flag, not a value: "1" would make the client read the contract's id, delta and
  // price next.
  f.push_back("0");  // deltaNeutralContract present
  // While the name is empty, the client expects no parameter count or parameters after it.
  f.push_back("");   // algoStrategy
  f.push_back("0");  // solicited
  f.push_back("0");  // whatIf
  // 87-103: order state
  f.push_back(o.status);
  // Three figures (initial margin, maintenance margin, equity with loan), each before, change and
  // after, make nine fields. With the status at 87 they fill 88 to 96, and the commission lands on
  // 97.
  for (int i = 0; i < 9; ++i) f.push_back(kUnsetDouble);  // margin before / change / after
  f.push_back(kUnsetDouble);                              // commission
  f.push_back(kUnsetDouble);                              // minCommission
  f.push_back(kUnsetDouble);                              // maxCommission
  f.push_back("");                                        // commissionCurrency
  f.push_back("");                                        // warningText
  f.push_back("0");                                       // randomizeSize
  f.push_back("0");                                       // randomizePrice
  // 104-128
  f.push_back("0");           // conditions count
  f.push_back("None");        // adjustedOrderType
  f.push_back(kUnsetDouble);  // triggerPrice
  f.push_back(kUnsetDouble);  // trailStopPrice
  f.push_back(kUnsetDouble);  // lmtPriceOffset
  f.push_back(kUnsetDouble);  // adjustedStopPrice
  f.push_back(kUnsetDouble);  // adjustedStopLimitPrice
  f.push_back(kUnsetDouble);  // adjustedTrailingAmount
  f.push_back("0");           // adjustableTrailingUnit
  f.push_back("");            // softDollarTier name
  f.push_back("");            // softDollarTier value
  f.push_back("");            // softDollarTier displayName
  f.push_back(kUnsetDouble);  // cashQty
  f.push_back("0");           // dontUseAutoPriceForHedge
  f.push_back("0");           // isOmsContainer
  f.push_back("0");           // discretionaryUpToLimitPrice
  f.push_back("0");           // usePriceMgmtAlgo
  f.push_back(kUnsetInt);     // duration
  f.push_back(kUnsetInt);     // postToAts
  f.push_back("0");           // autoCancelParent
  f.push_back(kUnsetInt);     // minTradeQty
  f.push_back(kUnsetInt);     // minCompeteSize
  f.push_back(kUnsetDouble);  // competeAgainstBestOffset
  f.push_back(kUnsetDouble);  // midOffsetAtWhole
  f.push_back(kUnsetDouble);  // midOffsetAtHalf
  return f;
}

// The order id comes straight after the type, with no message version between them. The average
// fill price is sent a second time as the last fill price, so a client sees no difference between
// the two.
Fields order_status(const OrderSpec& o) {
  return {"3",
          text(o.order_id),
          o.status,
          o.filled,
          o.remaining,
          java_double(o.avg_fill_price),
          text(o.perm_id),
          "0",                            // parentId
          java_double(o.avg_fill_price),  // lastFillPrice
          text(o.client_id),
          "",      // whyHeld
          "0.0"};  // mktCapPrice
}

Fields open_order_end() { return {"53", "1"}; }

// Reports everything filled so far as one execution: shares and cumQty are both o.filled, and both
// prices are the average. An order with "100" filled at 10.5 gives 100 shares at 10.5, cumulative
// 100 at 10.5. The "-1" stands where a request id would be and marks a report that answers no
// request.
Fields execution_data(const OrderSpec& o, const std::string& exec_id, const std::string& time) {
  const ContractSpec& c = o.contract;
  Fields f{"11", "-1", text(o.order_id), text(c.con_id)};
  append_contract_tail(f, c);
  f.push_back(exec_id);
  f.push_back(time);
  f.push_back(o.account);
  // The venue is the contract's primary exchange, with a fixed fallback so that the field is not
  // empty.
  f.push_back(c.primary_exchange.empty() ? "ISLAND" : c.primary_exchange);  // execution venue
  // The comparison is exact, so any action other than "BUY", a short sale included, is reported as
  // sold.
  f.push_back(o.action == "BUY" ? "BOT" : "SLD");
  f.push_back(o.filled);
  f.push_back(java_double(o.avg_fill_price));
  f.push_back(text(o.perm_id));
  f.push_back(text(o.client_id));
  f.push_back("0");       // liquidation
  f.push_back(o.filled);  // cumQty
  f.push_back(java_double(o.avg_fill_price));
  f.push_back("");   // orderRef
  f.push_back("");   // evRule
  f.push_back("");   // evMultiplier
  f.push_back("");   // modelCode
  f.push_back("2");  // lastLiquidity: removed liquidity
  return f;
}

// The client pairs this with an execution through exec_id, so it must be the id given to
// execution_data. The currency is fixed to USD, and realized P&L and yield are sent as unset.
Fields commission_report(const std::string& exec_id, double commission) {
  return {"59", "1", exec_id, java_double(commission), "USD", kUnsetDouble, kUnsetDouble, "0"};
}

// Each figure may be missing on its own; the marker holds its place, so realized stays the fifth
// field even without unrealized.
Fields pnl(int req_id, const PnlTick& tick) {
  return {"94", text(req_id), java_double_or_unset(tick.daily),
          java_double_or_unset(tick.unrealized), java_double_or_unset(tick.realized)};
}

// Two levels of counts let the client find its way: the number of samples, then the number of
// derivative types within each. One sample with two types gives 3 + 5 + 1 + 2 + 2 = 13 fields. No
// samples gives just the type, the id and "0". The pointers are dereferenced unchecked, so none
// may be null.
Fields symbol_samples(int req_id, const std::vector<const SymbolSample*>& samples) {
  Fields f{"79", text(req_id), text(static_cast<std::int64_t>(samples.size()))};
  for (const SymbolSample* s : samples) {
    f.push_back(text(s->contract.con_id));
    f.push_back(s->contract.symbol);
    f.push_back(s->contract.sec_type);
    f.push_back(s->contract.primary_exchange);
    f.push_back(s->contract.currency);
    f.push_back(text(static_cast<std::int64_t>(s->derivative_sec_types.size())));
    for (const auto& type : s->derivative_sec_types) f.push_back(type);
    f.push_back(s->description);
    f.push_back(s->issuer_id);
  }
  return f;
}

// The contract fields come in a different order here than in append_contract_tail (exchange before
// multiplier, for one), so that helper cannot be used. Without security ids the message has 40
// fields, and each id adds two.
Fields contract_data(int req_id, const ContractDetailsSpec& d) {
  const ContractSpec& c = d.contract;
  Fields f{"10",
           text(req_id),
           c.symbol,
           c.sec_type,
           c.last_trade_date,
           java_double(c.strike),
           c.right,
           c.exchange,
           c.currency,
           c.local_symbol,
           d.market_name,
           c.trading_class,
           text(c.con_id),
           java_double(d.min_tick),
           c.multiplier,
           d.order_types,
           d.valid_exchanges,
           text(d.price_magnifier),
           "0",  // underConId
           d.long_name,
           c.primary_exchange,
           "",  // contractMonth
           d.industry,
           d.category,
           d.subcategory,
           d.time_zone_id,
           d.trading_hours,
           d.liquid_hours,
           "",  // evRule
           "",  // evMultiplier
           text(static_cast<std::int64_t>(d.sec_ids.size()))};
  // The count just written tells the client how many tag and value pairs to read, so each entry
  // must push exactly two fields.
  for (const auto& [tag, value] : d.sec_ids) {
    f.push_back(tag);
    f.push_back(value);
  }
  f.push_back(text(d.agg_group));
  f.push_back("");  // underSymbol
  f.push_back("");  // underSecType
  f.push_back(d.market_rule_ids);
  f.push_back("");  // realExpirationDate
  f.push_back(d.stock_type);
  f.push_back(d.min_size);
  f.push_back(d.size_increment);
  f.push_back(d.suggested_size_increment);
  return f;
}

// One request can be answered by several contract_data messages; this one, with the same req_id,
// tells the client that the list is complete.
Fields contract_data_end(int req_id) { return {"52", "1", text(req_id)}; }

}  // namespace velmo::sim::answers
