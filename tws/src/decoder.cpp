// Decoders for the incoming messages of server version 176.
// Each reads strictly in wire order; the OPEN_ORDER decoder walks every conditional block
// because they shift the position of the fields after them (including the status). They use the
// reader's sticky reads: no check after each of a hundred fields, the reader keeps the first
// failure and the decoder returns it at the end (a failed read reads 0, so no count or block
// after it reads on).
#include <tws/decoder.h>
#include <tws/message_ids.h>

#include <array>
#include <string>
#include <type_traits>
#include <utility>

namespace tws {

namespace {

// Counts precede repeated groups; a count larger than the fields left cannot be honest, so it
// is refused before any allocation (keeps fuzzed input from reserving gigabytes). A refused
// count fails the reader and reads as 0.
int read_count(FieldReader& f, std::size_t fields_per_item) {
  // A failed read gives 0 here, which passes both tests below. The caller's loop then runs zero
  // times and the reader keeps its earlier failure.
  const int n = f.take_int();
  // The limit is in bytes, not fields: a field takes at least one byte with its terminator, even
  // when empty, so the test needs no scan ahead. With 8 fields per item and 30 bytes left, a count
  // of 4 needs 32 and is refused, while 3 passes. The sign is tested first because the cast would
  // wrap a negative count to a huge value.
  if (n < 0 || static_cast<std::size_t>(n) * fields_per_item > f.remaining_bytes()) {
    // The count has just been consumed, so consumed() names the position of the count itself and
    // not of the group after it.
    f.fail(Error(ErrorKind::Decode,
                 "field " + std::to_string(f.consumed()) + ": bad count " + std::to_string(n)));
    return 0;
  }
  return n;
}

// The contract fields shared by OPEN_ORDER, EXECUTION_DATA and POSITION_DATA, in wire order:
// conId, symbol, secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange,
// currency, localSymbol and (when present) tradingClass.
void read_contract(FieldReader& f, Contract& c, bool with_trading_class) {
  // The reads must stay in this order, since nothing on the wire names a field. Two string lines
  // swapped would still decode without a failure and put values in the wrong members.
  c.con_id = f.take_int();
  f.take_string(c.symbol);
  f.take_string(c.sec_type);
  f.take_string(c.last_trade_date_or_contract_month);
  c.strike = f.take_double();
  f.take_string(c.right);
  f.take_string(c.multiplier);
  f.take_string(c.exchange);
  f.take_string(c.currency);
  f.take_string(c.local_symbol);
  // When the field is absent, trading_class is not touched and keeps what the caller's object held
  // before.
  if (with_trading_class) f.take_string(c.trading_class);
}

// Messages that are a version and a request id (the END markers).
template <class M>
Expected<void> decode_request_end(FieldReader& f, IncomingMessage& out) {
  // The alternative is constructed first and then filled in place. After a failure `out` holds a
  // half-filled message, so callers must look at the returned status before using it.
  M& m = out.emplace<M>();
  // The version is skipped unread; the request id follows it.
  f.pass(1);
  m.req_id = f.take_int();
  return f.status();
}

// Out is any type whose emplace<OrderStatus>() returns a reference to fill. The same body thus
// serves IncomingMessage, through the decoder table, and OrderUpdate, through decode_order_update.
template <class Out>
Expected<void> decode_order_status(FieldReader& f, Out& out) {
  OrderStatus& m = out.template emplace<OrderStatus>();
  // No version field comes first here, unlike in the error and tick messages: the order id
  // directly follows the message id.
  m.order_id = f.take_int();
  f.take_string(m.status);
  m.filled = f.take_decimal();
  m.remaining = f.take_decimal();
  m.avg_fill_price = f.take_double();
  m.perm_id = f.take_long();
  m.parent_id = f.take_int();
  m.last_fill_price = f.take_double();
  m.client_id = f.take_int();
  f.take_string(m.why_held);
  m.mkt_cap_price = f.take_double();
  return f.status();
}

// Connection::dispatch uses the id read here to tell notices about the connection (below 0) from
// errors that the registry routes to a request or an order.
Expected<void> decode_err_msg(FieldReader& f, IncomingMessage& out) {
  ErrorMessage& m = out.emplace<ErrorMessage>();
  f.pass(1);  // version
  m.id = f.take_int();
  m.code = f.take_int();
  std::string text;
  f.take_string(text);
  m.message = decode_unicode_escapes(text);
  // This last field may be absent. Testing for the end first keeps a shorter message from failing,
  // and the member then stays as constructed. The JSON is stored as sent, without the escape
  // decoding applied to the text.
  if (!f.at_end()) f.take_string(m.advanced_order_reject_json);
  return f.status();
}

// Order condition: type, conjunction, then fields by type. Read and dropped.
void skip_condition(FieldReader& f) {
  // If this read fails, type is 0 and the switch ends in its default branch. The reader keeps the
  // first failure, so the error reported is the failed read and not the unknown type.
  const int type = f.take_int();
  f.pass(1);  // conjunction
  switch (type) {
    case 1:  // Price: isMore, price, conId, exchange, triggerMethod
      // Numbers and flags are dropped but still read by type, so that a field of the wrong kind
      // fails here instead of letting a shifted layout go on unnoticed. Text fields have nothing
      // to check and are passed over.
      f.take_bool();
      f.take_double();
      f.take_int();
      f.pass(1);
      f.take_int();
      break;
    case 3:  // Time: isMore, time
      f.take_bool();
      f.pass(1);
      break;
    case 4:  // Margin: isMore, percent
      f.take_bool();
      f.take_int();
      break;
    case 5:  // Execution: secType, exchange, symbol
      f.pass(3);
      break;
    case 6:  // Volume: isMore, volume, conId, exchange
      f.take_bool();
      f.take_int();
      f.take_int();
      f.pass(1);
      break;
    case 7:  // PercentChange: isMore, changePercent, conId, exchange
      f.take_bool();
      f.take_double();
      f.take_int();
      f.pass(1);
      break;
    default:
      // The length of an unknown condition is unknown too, so there is no way to find the field
      // after it. Failing the whole message is the only choice that cannot misread what follows.
      f.fail(Error(ErrorKind::Decode, "field " + std::to_string(f.consumed()) +
                                          ": unknown order condition type " +
                                          std::to_string(type)));
  }
}

// The numbers beside the reads count the message id as field 1 and assume that no conditional
// block is present. Every block that is present moves the later fields: block A has eight, so the
// field marked 65 is then the 73rd. Fields this client does not keep must still be consumed, one
// for one.
template <class Out>
Expected<void> decode_open_order(FieldReader& f, Out& out) {
  OpenOrder& m = out.template emplace<OpenOrder>();
  Contract& c = m.contract;
  Order& o = m.order;
  OrderState& s = m.state;
  m.order_id = f.take_int();               // 2
  read_contract(f, c, true);               // 3-13
  f.take_string(o.action);                 // 14
  o.total_quantity = f.take_decimal();     // 15
  f.take_string(o.order_type);             // 16
  // The optional reads keep an unset price apart from a price of 0, which a plain take_double
  // could not do.
  o.lmt_price = f.take_optional_double();  // 17
  o.aux_price = f.take_optional_double();  // 18
  f.take_string(o.tif);                    // 19
  f.take_string(o.oca_group);              // 20
  f.take_string(o.account);                // 21
  f.take_string(o.open_close);             // 22
  o.origin = f.take_int();                 // 23
  f.take_string(o.order_ref);              // 24
  o.client_id = f.take_int();              // 25
  o.perm_id = f.take_long();               // 26
  o.outside_rth = f.take_bool();           // 27
  o.hidden = f.take_bool();                // 28
  f.take_double();                         // 29 discretionaryAmt
  f.take_string(o.good_after_time);        // 30
  f.pass(5);                               // 31 sharesAllocation, 32-35 fa group/method/pct/profile
  f.take_string(o.model_code);             // 36
  f.take_string(o.good_till_date);         // 37
  f.pass(1);                               // 38 rule80A
  f.take_optional_double();                // 39 percentOffset
  f.pass(1);                               // 40 settlingFirm
  f.take_int();                            // 41 shortSaleSlot
  f.pass(1);                               // 42 designatedLocation
  f.take_int();                            // 43 exemptCode
  f.take_int();                            // 44 auctionStrategy
  // These five are unused, but each must be consumed even when it is empty.
  for (int k = 0; k < 5; ++k) f.take_optional_double();              // 45-49
  f.take_optional_int();                                             // 50 displaySize
  f.take_bool();                                                     // 51 blockOrder
  f.take_bool();                                                     // 52 sweepToFill
  f.take_bool();                                                     // 53 allOrNone
  f.take_optional_int();                                             // 54 minQty
  f.take_int();                                                      // 55 ocaType
  f.take_bool();                                                     // 56 eTradeOnly
  f.take_bool();                                                     // 57 firmQuoteOnly
  f.take_optional_double();                                          // 58 nbboPriceCap
  o.parent_id = f.take_int();                                        // 59
  f.take_int();                                                      // 60 triggerMethod
  f.take_optional_double();                                          // 61 volatility
  f.take_optional_int();                                             // 62 volatilityType
  // A view is enough, as only its emptiness matters: it decides whether block A follows field 64,
  // so it has to be held across one more read.
  const std::string_view delta_neutral_order_type = f.take_field();  // 63
  f.take_optional_double();                                          // 64
  // Real gateways write `None` in 63 for an order without a delta-neutral leg, and the block
  // follows all the same: only an empty 63 has none.
  if (!delta_neutral_order_type.empty()) {  // block A
    // Block A is eight fields: one number, four passed over, a flag, a number and one more passed
    // over.
    f.take_int();
    f.pass(4);
    f.take_bool();
    f.take_int();
    f.pass(1);
  }
  f.take_int();                                   // 65 continuousUpdate
  f.take_optional_int();                          // 66 referencePriceType
  o.trail_stop_price = f.take_optional_double();  // 67
  o.trailing_percent = f.take_optional_double();  // 68
  f.take_optional_double();                       // 69 basisPoints
  f.take_optional_int();                          // 70 basisPointsType
  f.pass(1);                                      // 71 comboLegsDescrip
  // Each leg has exactly the eight fields consumed in the loop below. The argument here and the
  // loop body must change together, or the bound no longer fits the layout.
  int n = read_count(f, 8);                       // 72
  for (int k = 0; k < n; ++k) {                   // block B
    f.take_int();
    f.take_int();
    f.pass(2);
    f.take_int();
    f.take_int();
    f.pass(1);
    f.take_int();
  }
  // This group has its own count and is not tied to the number of legs above. Its single field may
  // be empty, which still takes up a position.
  n = read_count(f, 1);                                                          // 73
  for (int k = 0; k < n; ++k) f.take_optional_double();                          // block C
  n = read_count(f, 2);                                                          // 74
  // The cast cannot wrap, because read_count never returns a negative number. A count of 3 passes
  // over six fields, and a refused count passes over none.
  f.pass(static_cast<std::size_t>(n) * 2);                                       // block D
  f.take_optional_int();                                                         // 75
  f.take_optional_int();                                                         // 76
  const std::optional<double> scale_price_increment = f.take_optional_double();  // 77
  // Block E follows only a positive increment. Both an unset value and 0 mean that its seven
  // fields are absent, so testing for presence alone would consume seven fields that belong to
  // what comes next.
  if (scale_price_increment && *scale_price_increment > 0) {                     // block E
    f.take_optional_double();
    f.take_optional_int();
    f.take_optional_double();
    f.take_bool();
    f.take_optional_int();
    f.take_optional_int();
    f.take_bool();
  }
  const std::string_view hedge_type = f.take_field();  // 78
  // The one extra field exists only when the hedge type is not empty.
  if (!hedge_type.empty()) f.pass(1);                  // block F
  f.take_bool();                                       // 79 optOutSmartRouting
  f.pass(2);                                           // 80-81 clearing
  f.take_bool();                                       // 82 notHeld
  // This flag is not stored in the order, but it must be kept here: it alone tells whether the
  // three fields of block G follow.
  const bool delta_neutral_contract = f.take_bool();   // 83
  if (delta_neutral_contract) {                        // block G
    f.take_int();
    f.take_double();
    f.take_double();
  }
  const std::string_view algo_strategy = f.take_field();  // 84
  if (!algo_strategy.empty()) {                           // block H
    // The count itself is part of the block, so without a strategy there is not even a 0 to read.
    // A strategy with two parameters adds five fields: the count and two pairs.
    n = read_count(f, 2);
    f.pass(static_cast<std::size_t>(n) * 2);
  }
  f.take_bool();                                  // 85 solicited
  f.take_bool();                                  // 86 whatIf
  // The status is the first field stored in OrderState, and its position depends on blocks A to H
  // all having been consumed exactly.
  f.take_string(s.status);                        // 87
  // The nine margin and equity figures stay text. They come as three groups of three: before,
  // change and after.
  f.take_figure_text(s.init_margin_before);       // 88
  f.take_figure_text(s.maint_margin_before);      // 89
  f.take_figure_text(s.equity_with_loan_before);  // 90
  f.take_figure_text(s.init_margin_change);       // 91
  f.take_figure_text(s.maint_margin_change);      // 92
  f.take_figure_text(s.equity_with_loan_change);  // 93
  f.take_figure_text(s.init_margin_after);        // 94
  f.take_figure_text(s.maint_margin_after);       // 95
  f.take_figure_text(s.equity_with_loan_after);   // 96
  s.commission = f.take_optional_double();        // 97
  s.min_commission = f.take_optional_double();    // 98
  s.max_commission = f.take_optional_double();    // 99
  f.take_string(s.commission_currency);           // 100
  f.take_string(s.warning_text);                  // 101
  f.take_bool();                                  // 102 randomizeSize
  f.take_bool();                                  // 103 randomizePrice
  // The condition depends on field 16, read far above, and not on a neighbouring field. order_type
  // must therefore hold the text as sent until this point. The block has five fields.
  if (o.order_type == "PEG BENCH") {              // block I
    f.take_int();
    f.take_bool();
    f.take_double();
    f.take_double();
    f.pass(1);
  }
  // Two is the least a condition can take, its type and conjunction, as the real length depends on
  // the type. A price condition takes seven. The bound is loose, but it still limits the loop by
  // the size of the message.
  n = read_count(f, 2);  // 104 conditions
  if (n > 0) {           // block J
    for (int k = 0; k < n; ++k) skip_condition(f);
    // These two flags close the list as a whole and are sent only when it has at least one
    // condition, so they belong inside the test but outside the loop.
    f.take_bool();
    f.take_bool();
  }
  f.pass(1);                                             // 105 adjustedOrderType
  for (int k = 0; k < 6; ++k) f.take_optional_double();  // 106-111
  f.take_int();                                          // 112 adjustableTrailingUnit
  f.pass(3);                                             // 113-115 softDollarTier
  o.cash_qty = f.take_optional_double();                 // 116
  f.take_bool();                                         // 117
  f.take_bool();                                         // 118
  f.take_bool();                                         // 119
  f.take_bool();                                         // 120 usePriceMgmtAlgo
  f.take_optional_int();                                 // 121 duration
  f.take_optional_int();                                 // 122 postToAts
  f.take_bool();                                         // 123 autoCancelParent
  f.take_optional_int();                                 // 124 minTradeQty
  f.take_optional_int();                                 // 125 minCompeteSize
  for (int k = 0; k < 3; ++k) f.take_optional_double();  // 126-128
  // One status covers the whole walk. When it is a failure, members read after the failing field
  // hold 0 or nothing, so the order must not be used.
  return f.status();
}

// This END marker has a version but no request id, so decode_request_end does not fit it.
Expected<void> decode_open_order_end(FieldReader& f, IncomingMessage& out) {
  out.emplace<OpenOrderEnd>();
  f.pass(1);
  return f.status();
}

// The order id has a second role: Connection::dispatch takes this message as the end of the
// handshake and passes the id to the registry.
Expected<void> decode_next_valid_id(FieldReader& f, IncomingMessage& out) {
  NextValidId& m = out.emplace<NextValidId>();
  f.pass(1);
  m.order_id = f.take_int();
  return f.status();
}

// This message lays out its contract differently, so read_contract cannot be used: the exchange
// comes before the multiplier, and the conId only after the trading class. There is no version
// field either.
Expected<void> decode_contract_data(FieldReader& f, IncomingMessage& out) {
  ContractData& m = out.emplace<ContractData>();
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  m.req_id = f.take_int();
  f.take_string(c.symbol);
  f.take_string(c.sec_type);
  f.take_string(c.last_trade_date_or_contract_month);
  c.strike = f.take_double();
  f.take_string(c.right);
  f.take_string(c.exchange);
  f.take_string(c.currency);
  f.take_string(c.local_symbol);
  f.take_string(d.market_name);
  f.take_string(c.trading_class);
  c.con_id = f.take_int();
  d.min_tick = f.take_double();
  f.take_string(c.multiplier);
  f.take_string(d.order_types);
  f.take_string(d.valid_exchanges);
  d.price_magnifier = f.take_int();
  d.under_con_id = f.take_int();
  std::string long_name;
  f.take_string(long_name);
  d.long_name = decode_unicode_escapes(long_name);
  f.take_string(c.primary_exchange);
  f.take_string(d.contract_month);
  f.take_string(d.industry);
  f.take_string(d.category);
  f.take_string(d.subcategory);
  f.take_string(d.time_zone_id);
  f.take_string(d.trading_hours);
  f.take_string(d.liquid_hours);
  f.take_string(d.ev_rule);
  d.ev_multiplier = f.take_optional_double();
  // Each entry is a pair of texts, hence two fields per item.
  const int n = read_count(f, 2);
  // Reserving by a number from the wire is acceptable only because read_count has already bounded
  // it by the bytes left; a refused count reserves nothing.
  d.sec_id_list.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    std::pair<std::string, std::string> tv;
    f.take_string(tv.first);
    f.take_string(tv.second);
    d.sec_id_list.push_back(std::move(tv));
  }
  d.agg_group = f.take_int();
  f.take_string(d.under_symbol);
  f.take_string(d.under_sec_type);
  f.take_string(d.market_rule_ids);
  f.take_string(d.real_expiration_date);
  f.take_string(d.stock_type);
  // The three sizes are optional decimals, so an unset one stays apart from 0.
  d.min_size = f.take_optional_decimal();
  d.size_increment = f.take_optional_decimal();
  d.suggested_size_increment = f.take_optional_decimal();
  return f.status();
}

// Shared by the decoder table and decode_order_update, like decode_order_status. The request id
// comes first, then the order id, with no version before them.
template <class Out>
Expected<void> decode_execution_data(FieldReader& f, Out& out) {
  ExecutionData& m = out.template emplace<ExecutionData>();
  m.req_id = f.take_int();
  m.order_id = f.take_int();
  read_contract(f, m.contract, true);
  f.take_string(m.exec_id);
  f.take_string(m.time);
  f.take_string(m.account);
  // This exchange is a field of the execution and is stored apart from m.contract.exchange, which
  // read_contract has already filled.
  f.take_string(m.exchange);
  f.take_string(m.side);
  m.shares = f.take_decimal();
  m.price = f.take_double();
  m.perm_id = f.take_long();
  m.client_id = f.take_int();
  m.liquidation = f.take_int();
  m.cum_qty = f.take_decimal();
  m.avg_price = f.take_double();
  f.take_string(m.order_ref);
  f.take_string(m.ev_rule);
  m.ev_multiplier = f.take_optional_double();
  f.take_string(m.model_code);
  m.last_liquidity = f.take_int();
  return f.status();
}

Expected<void> decode_managed_accts(FieldReader& f, IncomingMessage& out) {
  ManagedAccounts& m = out.emplace<ManagedAccounts>();
  f.pass(1);
  // The accounts are one comma-separated field, split here by shrinking a view of it. "A1,,A2,"
  // gives A1 and A2: the empty item is skipped, and after the last comma the empty rest ends the
  // loop.
  std::string_view list = f.take_field();
  while (!list.empty()) {
    const auto comma = list.find(',');
    // When no comma is left, comma is npos and substr takes the whole rest, so the last account
    // needs no case of its own.
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) m.accounts.emplace_back(item);
    // The break must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing
    // and repeat the last item for ever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return f.status();
}

Expected<void> decode_current_time(FieldReader& f, IncomingMessage& out) {
  CurrentTime& m = out.emplace<CurrentTime>();
  f.pass(1);
  m.time = f.take_long();
  return f.status();
}

// The report carries neither a request id nor an order id. The exec_id is its only link to the
// execution it belongs to.
template <class Out>
Expected<void> decode_commission_report(FieldReader& f, Out& out) {
  CommissionReport& m = out.template emplace<CommissionReport>();
  f.pass(1);
  f.take_string(m.exec_id);
  m.commission = f.take_double();
  f.take_string(m.currency);
  m.realized_pnl = f.take_optional_double();
  m.yield = f.take_optional_double();
  m.yield_redemption_date = f.take_int();
  return f.status();
}

template <class Out>
Expected<void> decode_position_data(FieldReader& f, Out& out) {
  PositionData& m = out.template emplace<PositionData>();
  // Here the version is read and not passed over, because it changes the layout: the trading class
  // needs version 2 and the average cost version 3. A version 1 message has neither, and expecting
  // them would shift the position or run past the end.
  const int version = f.take_int();
  f.take_string(m.account);
  read_contract(f, m.contract, version >= 2);
  m.position = f.take_decimal();
  // Below version 3 avg_cost is left as it was. That matters for decode_position, which fills the
  // caller's object without resetting it.
  if (version >= 3) m.avg_cost = f.take_double();
  return f.status();
}

Expected<void> decode_position_end(FieldReader& f, IncomingMessage& out) {
  out.emplace<PositionEnd>();
  f.pass(1);
  return f.status();
}

Expected<void> decode_account_summary(FieldReader& f, IncomingMessage& out) {
  AccountSummary& m = out.emplace<AccountSummary>();
  f.pass(1);
  m.req_id = f.take_int();
  f.take_string(m.account);
  f.take_string(m.tag);
  // The value stays text, since what it means depends on the tag.
  f.take_string(m.value);
  f.take_string(m.currency);
  return f.status();
}

Expected<void> decode_symbol_samples(FieldReader& f, IncomingMessage& out) {
  SymbolSamples& m = out.emplace<SymbolSamples>();
  m.req_id = f.take_int();
  // Eight is the least a description takes: five fields of the contract, the count of derivative
  // types and two closing texts. Derivative types only add to that, so a valid count is never
  // refused.
  const int n = read_count(f, 8);
  m.descriptions.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    ContractDescription d;
    Contract& c = d.contract;
    c.con_id = f.take_int();
    f.take_string(c.symbol);
    f.take_string(c.sec_type);
    f.take_string(c.primary_exchange);
    f.take_string(c.currency);
    // The inner count stands in the middle of the item, so the description and issuer id can be
    // reached only after every derivative type has been read.
    const int dn = read_count(f, 1);
    d.derivative_sec_types.reserve(static_cast<std::size_t>(dn));
    for (int j = 0; j < dn; ++j) {
      std::string t;
      f.take_string(t);
      d.derivative_sec_types.push_back(std::move(t));
    }
    f.take_string(c.description);
    f.take_string(c.issuer_id);
    // The description is moved because it owns several strings and a list; it is not used again in
    // this round.
    m.descriptions.push_back(std::move(d));
  }
  return f.status();
}

Expected<void> decode_pnl(FieldReader& f, IncomingMessage& out) {
  Pnl& m = out.emplace<Pnl>();
  m.req_id = f.take_int();
  // All three figures may be unset, which is kept apart from a profit of 0.
  m.daily_pnl = f.take_optional_double();
  m.unrealized_pnl = f.take_optional_double();
  m.realized_pnl = f.take_optional_double();
  return f.status();
}

// Market data. The version field of the tick messages is read and ignored: at 176 it is 6,
// and the size of TICK_PRICE is present whatever it says.

Expected<void> decode_tick_price(FieldReader& f, IncomingMessage& out) {
  TickPrice& m = out.emplace<TickPrice>();
  f.pass(1);  // version
  m.req_id = f.take_int();
  m.tick_type = f.take_int();
  m.price = f.take_double();
  m.size = f.take_optional_decimal();
  // The mask is stored whole; no bit of it is interpreted here.
  m.attr_mask = f.take_int();
  return f.status();
}

Expected<void> decode_tick_size(FieldReader& f, IncomingMessage& out) {
  TickSize& m = out.emplace<TickSize>();
  f.pass(1);  // version
  m.req_id = f.take_int();
  m.tick_type = f.take_int();
  m.size = f.take_optional_decimal();
  return f.status();
}

Expected<void> decode_tick_string(FieldReader& f, IncomingMessage& out) {
  TickString& m = out.emplace<TickString>();
  f.pass(1);  // version
  m.req_id = f.take_int();
  m.tick_type = f.take_int();
  f.take_string(m.value);
  return f.status();
}

Expected<void> decode_tick_req_params(FieldReader& f, IncomingMessage& out) {
  TickReqParams& m = out.emplace<TickReqParams>();  // no version field
  m.req_id = f.take_int();
  m.min_tick = f.take_double();
  f.take_string(m.bbo_exchange);
  m.snapshot_permissions = f.take_int();
  return f.status();
}

Expected<void> decode_market_data_type(FieldReader& f, IncomingMessage& out) {
  MarketDataType& m = out.emplace<MarketDataType>();
  f.pass(1);  // version
  m.req_id = f.take_int();
  m.market_data_type = f.take_int();
  return f.status();
}

// Message ids index the table directly, so each id entered below must be under 100. Because the
// table is built as a constant expression, a larger one would stop compilation rather than write
// outside it.
constexpr std::size_t kTableSize = 100;

// The braces set every entry to null first, so an id without a line below is reported by
// find_decoder as not handled. A new message needs a line here and an overload in message_id.
constexpr std::array<Decoder, kTableSize> make_table() {
  std::array<Decoder, kTableSize> t{};
  t[in::kOrderStatus] = decode_order_status<IncomingMessage>;
  t[in::kErrMsg] = decode_err_msg;
  t[in::kOpenOrder] = decode_open_order<IncomingMessage>;
  t[in::kNextValidId] = decode_next_valid_id;
  t[in::kContractData] = decode_contract_data;
  t[in::kExecutionData] = decode_execution_data<IncomingMessage>;
  t[in::kManagedAccts] = decode_managed_accts;
  t[in::kCurrentTime] = decode_current_time;
  t[in::kContractDataEnd] = decode_request_end<ContractDataEnd>;
  t[in::kOpenOrderEnd] = decode_open_order_end;
  t[in::kExecutionDataEnd] = decode_request_end<ExecutionDataEnd>;
  t[in::kCommissionReport] = decode_commission_report<IncomingMessage>;
  t[in::kPositionData] = decode_position_data<IncomingMessage>;
  t[in::kPositionEnd] = decode_position_end;
  t[in::kAccountSummary] = decode_account_summary;
  t[in::kAccountSummaryEnd] = decode_request_end<AccountSummaryEnd>;
  t[in::kSymbolSamples] = decode_symbol_samples;
  t[in::kPnl] = decode_pnl;
  t[in::kTickPrice] = decode_tick_price;
  t[in::kTickSize] = decode_tick_size;
  t[in::kTickString] = decode_tick_string;
  t[in::kTickReqParams] = decode_tick_req_params;
  t[in::kMarketDataType] = decode_market_data_type;
  return t;
}

constexpr std::array<Decoder, kTableSize> kDecoders = make_table();

}  // namespace

Decoder find_decoder(int id) noexcept {
  // The sign is tested before the cast. Ids come from the wire, so -1 or 100 must give null and
  // not an access outside the table; 99 is the last index.
  if (id < 0 || static_cast<std::size_t>(id) >= kTableSize) return nullptr;
  return kDecoders[static_cast<std::size_t>(id)];
}

namespace {

// What every decode does around its decoder: the decoder's failure named after the message,
// the strict check for left-over fields, and the notes about non-finite numbers.
template <class Out>
Expected<void> run_decoder(FieldReader& f, int id, Expected<void> (*decoder)(FieldReader&, Out&),
                           Out& out, const DecodeOptions& options) {
  const std::string_view name = incoming_message_name(id);
  // The decoder's failure is returned before the strict check, as a decoder that stopped early
  // would leave fields over and hide the real cause.
  if (auto decoded = decoder(f, out); !decoded) {
    return fail(ErrorKind::Decode,
                "decode " + std::string(name) + ": " + decoded.error().message());
  }
  // Without strict, extra fields at the end are ignored, so a message that has grown at its end
  // still decodes.
  if (options.strict && !f.at_end()) {
    return fail(ErrorKind::Decode,
                "decode " + std::string(name) + ": " + std::to_string(f.remaining()) +
                    " field(s) left over after field " + std::to_string(f.consumed()));
  }
  // Both tests are needed: the pointer may be null, and the function it points to may be empty.
  // Connection passes the address of its log callback whether or not one was set.
  if (options.note != nullptr && *options.note) {
    for (const std::size_t field : f.non_finite_fields()) {
      (*options.note)("[tws] " + std::string(name) + ": field " + std::to_string(field) +
                      " is not a finite number, read as unset");
    }
  }
  return {};
}

// A PositionData slot seen as the one message it can hold: the decoder writes straight into it.
struct PositionSlot {
  // The slot only refers to the caller's object, which must outlive the decoding.
  PositionData& item;
  template <class M>
  M& emplace() {
    // A decoder that tries to emplace another message type fails to compile. Unlike a variant's
    // emplace, this one constructs nothing, so the item keeps its old values until they are
    // overwritten.
    static_assert(std::is_same_v<M, PositionData>);
    return item;
  }
};

// Reads the message id of `payload`; a payload that is not `expected` fails as a decode error.
Expected<void> read_expected_id(FieldReader& f, int expected) {
  // This also moves the reader past field 1, which the decoders rely on: they begin at field 2.
  auto id = f.read_int();
  if (!id) return fail(ErrorKind::Decode, "decode message id: " + id.error().message());
  if (*id != expected) {
    return fail(ErrorKind::Decode, "decode message id: " + std::to_string(*id) + " is not " +
                                       std::string(incoming_message_name(expected)));
  }
  return {};
}

}  // namespace

// There are three outcomes: an error, a value with no message for an id that has no decoder, and a
// value holding the decoded message. Callers must test both levels before they use the message.
Expected<std::optional<IncomingMessage>> decode_message(std::string_view payload,
                                                        DecodeOptions options) {
  // Decoded in place, and every path returns `result` itself, so the compiler returns it in
  // place too: a message is never moved on its way out (moving an OPEN_ORDER moves forty
  // strings). It is built in steps that the compiler does not precede by clearing all 1.4 KB of
  // the variant, as it does for a default message, for no message and for a message
  // constructed in one go.
  Expected<std::optional<IncomingMessage>> result{std::unexpect};
  // This turns the error state into a value with no message, which is already the right answer for
  // an unknown id.
  result.emplace(std::nullopt);
  FieldReader f(payload);
  auto id = f.read_int();
  if (!id) {
    result = fail(ErrorKind::Decode, "decode message id: " + id.error().message());
    return result;
  }
  const Decoder decoder = find_decoder(*id);
  if (decoder == nullptr) return result;  // an id this client does not read: no message
  // The optional must hold a variant before **result can be passed on as a reference to fill. The
  // placeholder does not get out: the decoder replaces it, or a failure replaces the whole result.
  result->emplace(std::in_place_type<OpenOrderEnd>, OpenOrderEnd{});  // the decoder replaces it
  if (auto decoded = run_decoder(f, *id, decoder, **result, options); !decoded) {
    // This assignment also discards the half-filled message.
    result = unexpected<Error>(decoded.error());
  }
  return result;
}

bool is_order_update_id(int message_id) noexcept {
  // These are the same four ids as the cases of decode_order_update. The two lists must stay
  // equal, since Connection::handle_frame uses this one to choose which payloads go to the
  // registry undecoded.
  return message_id == in::kOpenOrder || message_id == in::kOrderStatus ||
         message_id == in::kExecutionData || message_id == in::kCommissionReport;
}

Expected<void> decode_order_update(std::string_view payload, int message_id, OrderUpdate& out,
                                   DecodeOptions options) {
  FieldReader f(payload);
  // The payload is checked against the id the caller gave, so a wrong pairing fails here instead
  // of being read with another message's layout.
  if (auto id = read_expected_id(f, message_id); !id) return id;
  switch (message_id) {
    case in::kOpenOrder:
      // The decoder is named directly, not looked up, because the table holds only the versions
      // that write to an IncomingMessage.
      return run_decoder(f, message_id, &decode_open_order<OrderUpdate>, out, options);
    case in::kOrderStatus:
      return run_decoder(f, message_id, &decode_order_status<OrderUpdate>, out, options);
    case in::kExecutionData:
      return run_decoder(f, message_id, &decode_execution_data<OrderUpdate>, out, options);
    case in::kCommissionReport:
      return run_decoder(f, message_id, &decode_commission_report<OrderUpdate>, out, options);
    default:
      // Reached only when the payload does carry message_id but that id is not one of the four
      // above.
      return fail(ErrorKind::Decode,
                  "decode message id: " + std::to_string(message_id) + " is not an order message");
  }
}

// On failure `out` may be partly overwritten. It is not cleared at the start either, so fields
// that an older message version omits keep their previous values.
Expected<void> decode_position(std::string_view payload, PositionData& out, DecodeOptions options) {
  FieldReader f(payload);
  if (auto id = read_expected_id(f, in::kPositionData); !id) return id;
  PositionSlot slot{out};
  return run_decoder(f, in::kPositionData, &decode_position_data<PositionSlot>, slot, options);
}

// The reply to the handshake has no message id: its first field is the server version. Failures
// are therefore of kind Handshake and not Decode. Whether the version is one this client supports
// is decided by Connection::handle_hello.
Expected<ServerHello> decode_server_hello(std::string_view payload) {
  FieldReader f(payload);
  ServerHello h;
  auto v = f.read_field();
  if (!v || v->empty()) {
    return fail(ErrorKind::Handshake, "handshake: empty server version in the gateway's reply");
  }
  auto n = parse_int64(*v);
  // The upper bound refuses absurd numbers and also ensures that the cast to int below loses
  // nothing.
  if (!n || *n < 0 || *n > 100000) {
    return fail(ErrorKind::Handshake,
                "handshake: bad server version \"" + std::string(v->substr(0, 40)) + "\"");
  }
  h.server_version = static_cast<int>(*n);
  // The connection time is optional; without it the version alone makes a valid hello.
  if (!f.at_end()) f.take_string(h.connection_time);
  return h;
}

int message_id(const IncomingMessage& message) noexcept {
  // One overload for each message type, so std::visit does not compile when a new alternative has
  // none. The ids must agree with make_table, which maps them the other way.
  struct V {
    int operator()(const NextValidId&) const { return in::kNextValidId; }
    int operator()(const ManagedAccounts&) const { return in::kManagedAccts; }
    int operator()(const ErrorMessage&) const { return in::kErrMsg; }
    int operator()(const OrderStatus&) const { return in::kOrderStatus; }
    int operator()(const OpenOrder&) const { return in::kOpenOrder; }
    int operator()(const OpenOrderEnd&) const { return in::kOpenOrderEnd; }
    int operator()(const ExecutionData&) const { return in::kExecutionData; }
    int operator()(const ExecutionDataEnd&) const { return in::kExecutionDataEnd; }
    int operator()(const CommissionReport&) const { return in::kCommissionReport; }
    int operator()(const PositionData&) const { return in::kPositionData; }
    int operator()(const PositionEnd&) const { return in::kPositionEnd; }
    int operator()(const AccountSummary&) const { return in::kAccountSummary; }
    int operator()(const AccountSummaryEnd&) const { return in::kAccountSummaryEnd; }
    int operator()(const Pnl&) const { return in::kPnl; }
    int operator()(const SymbolSamples&) const { return in::kSymbolSamples; }
    int operator()(const ContractData&) const { return in::kContractData; }
    int operator()(const ContractDataEnd&) const { return in::kContractDataEnd; }
    int operator()(const CurrentTime&) const { return in::kCurrentTime; }
    int operator()(const TickPrice&) const { return in::kTickPrice; }
    int operator()(const TickSize&) const { return in::kTickSize; }
    int operator()(const TickString&) const { return in::kTickString; }
    int operator()(const TickReqParams&) const { return in::kTickReqParams; }
    int operator()(const MarketDataType&) const { return in::kMarketDataType; }
  };
  return std::visit(V{}, message);
}

bool is_warning_code(int code) noexcept {
  // The whole range counts as warnings, both ends included: 2100 and 2199 are in, 2200 is not.
  // Codes outside it must be listed one by one.
  if (code >= 2100 && code <= 2199) return true;
  switch (code) {
    case 399:
    case 10167:
    case 10090:  // part of the market data not subscribed: the rest still comes
    case 165:
    case 404:
    case 434:
    case 492:
      return true;
    default:
      return false;
  }
}

bool is_system_code(int code) noexcept {
  // None of these four is also a warning by is_warning_code, so the order in which a caller asks
  // the two does not matter.
  return code == 1100 || code == 1101 || code == 1102 || code == 1300;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returns -1 for a character that is not a hex digit, which no digit value from 0 to 15 can be
  // mistaken for.
  return -1;
}

// Reads XXXX after "\u" at text[pos]; -1 when not 4 hex digits.
long read_u_escape(std::string_view text, std::size_t pos) {
  // The length is tested first, so the indexing after it stays inside the text. It also lets the
  // caller ask at a position where the text has already ended. Six is the backslash, the u and
  // four digits.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The number of bytes follows from the size of the code point, and every byte after the first
// carries six bits. 0xE9 takes two: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates are not
// checked here; decode_unicode_escapes replaces them beforehand.
void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Only surrogate pairs lead here. The largest pair gives 0x10FFFF, the highest code point
    // UTF-8 may hold.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string decode_unicode_escapes(std::string_view text) {
  // Text without any escape, including text already in UTF-8, is copied unchanged.
  if (text.find("\\u") == std::string_view::npos) return std::string(text);
  std::string out;
  // The result is never longer than the input: six characters become at most three bytes and a
  // pair of twelve becomes four, so one reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const long cp = read_u_escape(text, i);
    if (cp < 0) {
      // An incomplete or malformed escape is not an error. Its backslash is copied as it stands,
      // and the characters after it follow in the next rounds.
      out.push_back(text[i++]);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A first surrogate means something only together with the second, which must be the very
      // next escape. At the end of the text this gives -1 and the range test below fails.
      const long lo = read_u_escape(text, i + 6);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<unsigned long>(cp) - 0xD800) << 10) +
                             (static_cast<unsigned long>(lo) - 0xDC00));
        i += 12;
        continue;
      }
      // Only this escape is consumed, through the i += 6 below. Whatever follows was merely looked
      // at and is decoded on its own in the next round.
      append_utf8(out, 0xFFFD);  // lone surrogate
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A second surrogate seen here had no first one before it, as a proper pair is consumed
      // whole above. The replacement character keeps the output valid UTF-8 at this place.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, static_cast<unsigned long>(cp));
    }
    i += 6;
  }
  return out;
}

}  // namespace tws
