// Decoders for the incoming messages of server version 176.
// Each reads strictly in wire order; the OPEN_ORDER decoder walks every conditional block
// because they shift the position of the fields after them (including the status).
#include <tws/decoder.h>
#include <tws/message_ids.h>

#include <array>
#include <string>
#include <utility>

// Reads one value into `dst` or returns the error from the enclosing decoder.
#define TWS_READ(dst, expr)                                                        \
  do {                                                                             \
    auto tws_read_result_ = (expr);                                                \
    if (!tws_read_result_)                                                         \
      return ::tws::unexpected<::tws::Error>(std::move(tws_read_result_).error()); \
    dst = std::move(*tws_read_result_);                                            \
  } while (0)
// Runs a step returning Expected<void> or returns its error from the enclosing decoder.
#define TWS_CHECK(expr)                                                             \
  do {                                                                              \
    auto tws_check_result_ = (expr);                                                \
    if (!tws_check_result_)                                                         \
      return ::tws::unexpected<::tws::Error>(std::move(tws_check_result_).error()); \
  } while (0)
#define TWS_SKIP(f, n) TWS_CHECK((f).skip(n))

namespace tws {

namespace {

Error bad_count(const FieldReader& f, int n) {
  return Error(ErrorKind::Decode,
               "field " + std::to_string(f.consumed()) + ": bad count " + std::to_string(n));
}

// Counts precede repeated groups; a count larger than the fields left cannot be honest, so it
// is refused before any allocation (keeps fuzzed input from reserving gigabytes).
Expected<int> read_count(FieldReader& f, std::size_t fields_per_item) {
  int n = 0;
  TWS_READ(n, f.read_int());
  if (n < 0 || static_cast<std::size_t>(n) * fields_per_item > f.remaining_bytes()) {
    return unexpected<Error>(bad_count(f, n));
  }
  return n;
}

// The contract fields shared by OPEN_ORDER, EXECUTION_DATA and POSITION_DATA, in wire order:
// conId, symbol, secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange,
// currency, localSymbol and (when present) tradingClass.
Expected<void> read_contract(FieldReader& f, Contract& c, bool with_trading_class) {
  TWS_READ(c.con_id, f.read_int());
  TWS_CHECK(f.read_string(c.symbol));
  TWS_CHECK(f.read_string(c.sec_type));
  TWS_CHECK(f.read_string(c.last_trade_date_or_contract_month));
  TWS_READ(c.strike, f.read_double());
  TWS_CHECK(f.read_string(c.right));
  TWS_CHECK(f.read_string(c.multiplier));
  TWS_CHECK(f.read_string(c.exchange));
  TWS_CHECK(f.read_string(c.currency));
  TWS_CHECK(f.read_string(c.local_symbol));
  if (with_trading_class) TWS_CHECK(f.read_string(c.trading_class));
  return {};
}

// Messages that are a version and a request id (the END markers).
template <class M>
Expected<void> decode_request_end(FieldReader& f, IncomingMessage& out) {
  M& m = out.emplace<M>();
  TWS_SKIP(f, 1);
  TWS_READ(m.req_id, f.read_int());
  return {};
}

Expected<void> decode_order_status(FieldReader& f, IncomingMessage& out) {
  OrderStatus& m = out.emplace<OrderStatus>();
  TWS_READ(m.order_id, f.read_int());
  TWS_CHECK(f.read_string(m.status));
  TWS_READ(m.filled, f.read_decimal());
  TWS_READ(m.remaining, f.read_decimal());
  TWS_READ(m.avg_fill_price, f.read_double());
  TWS_READ(m.perm_id, f.read_long());
  TWS_READ(m.parent_id, f.read_int());
  TWS_READ(m.last_fill_price, f.read_double());
  TWS_READ(m.client_id, f.read_int());
  TWS_CHECK(f.read_string(m.why_held));
  TWS_READ(m.mkt_cap_price, f.read_double());
  return {};
}

Expected<void> decode_err_msg(FieldReader& f, IncomingMessage& out) {
  ErrorMessage& m = out.emplace<ErrorMessage>();
  TWS_SKIP(f, 1);  // version
  TWS_READ(m.id, f.read_int());
  TWS_READ(m.code, f.read_int());
  std::string text;
  TWS_CHECK(f.read_string(text));
  m.message = decode_unicode_escapes(text);
  if (!f.at_end()) TWS_CHECK(f.read_string(m.advanced_order_reject_json));
  return {};
}

// Order condition: type, conjunction, then fields by type. Read and dropped.
Expected<void> skip_condition(FieldReader& f) {
  int type = 0;
  TWS_READ(type, f.read_int());
  TWS_SKIP(f, 1);  // conjunction
  [[maybe_unused]] bool b = false;
  [[maybe_unused]] double d = 0;
  [[maybe_unused]] int i = 0;
  switch (type) {
    case 1:  // Price: isMore, price, conId, exchange, triggerMethod
      TWS_READ(b, f.read_bool());
      TWS_READ(d, f.read_double());
      TWS_READ(i, f.read_int());
      TWS_SKIP(f, 1);
      TWS_READ(i, f.read_int());
      break;
    case 3:  // Time: isMore, time
      TWS_READ(b, f.read_bool());
      TWS_SKIP(f, 1);
      break;
    case 4:  // Margin: isMore, percent
      TWS_READ(b, f.read_bool());
      TWS_READ(i, f.read_int());
      break;
    case 5:  // Execution: secType, exchange, symbol
      TWS_SKIP(f, 3);
      break;
    case 6:  // Volume: isMore, volume, conId, exchange
      TWS_READ(b, f.read_bool());
      TWS_READ(i, f.read_int());
      TWS_READ(i, f.read_int());
      TWS_SKIP(f, 1);
      break;
    case 7:  // PercentChange: isMore, changePercent, conId, exchange
      TWS_READ(b, f.read_bool());
      TWS_READ(d, f.read_double());
      TWS_READ(i, f.read_int());
      TWS_SKIP(f, 1);
      break;
    default:
      return fail(ErrorKind::Decode, "field " + std::to_string(f.consumed()) +
                                         ": unknown order condition type " + std::to_string(type));
  }
  return {};
}

Expected<void> decode_open_order(FieldReader& f, IncomingMessage& out) {
  OpenOrder& m = out.emplace<OpenOrder>();
  Contract& c = m.contract;
  Order& o = m.order;
  OrderState& s = m.state;
  [[maybe_unused]] bool b = false;
  [[maybe_unused]] int i = 0;
  std::optional<int> oi;
  std::optional<double> od;
  [[maybe_unused]] double d = 0;
  std::string t;

  TWS_READ(m.order_id, f.read_int());               // 2
  TWS_CHECK(read_contract(f, c, true));             // 3-13
  TWS_CHECK(f.read_string(o.action));               // 14
  TWS_READ(o.total_quantity, f.read_decimal());     // 15
  TWS_CHECK(f.read_string(o.order_type));           // 16
  TWS_READ(o.lmt_price, f.read_optional_double());  // 17
  TWS_READ(o.aux_price, f.read_optional_double());  // 18
  TWS_CHECK(f.read_string(o.tif));                  // 19
  TWS_CHECK(f.read_string(o.oca_group));            // 20
  TWS_CHECK(f.read_string(o.account));              // 21
  TWS_CHECK(f.read_string(o.open_close));           // 22
  TWS_READ(o.origin, f.read_int());                 // 23
  TWS_CHECK(f.read_string(o.order_ref));            // 24
  TWS_READ(o.client_id, f.read_int());              // 25
  TWS_READ(o.perm_id, f.read_long());               // 26
  TWS_READ(o.outside_rth, f.read_bool());           // 27
  TWS_READ(o.hidden, f.read_bool());                // 28
  TWS_READ(d, f.read_double());                     // 29 discretionaryAmt
  TWS_CHECK(f.read_string(o.good_after_time));      // 30
  TWS_SKIP(f, 5);                          // 31 sharesAllocation, 32-35 fa group/method/pct/profile
  TWS_CHECK(f.read_string(o.model_code));  // 36
  TWS_CHECK(f.read_string(o.good_till_date));                          // 37
  TWS_SKIP(f, 1);                                                      // 38 rule80A
  TWS_READ(od, f.read_optional_double());                              // 39 percentOffset
  TWS_SKIP(f, 1);                                                      // 40 settlingFirm
  TWS_READ(i, f.read_int());                                           // 41 shortSaleSlot
  TWS_SKIP(f, 1);                                                      // 42 designatedLocation
  TWS_READ(i, f.read_int());                                           // 43 exemptCode
  TWS_READ(i, f.read_int());                                           // 44 auctionStrategy
  for (int k = 0; k < 5; ++k) TWS_READ(od, f.read_optional_double());  // 45-49
  TWS_READ(oi, f.read_optional_int());                                 // 50 displaySize
  TWS_READ(b, f.read_bool());                                          // 51 blockOrder
  TWS_READ(b, f.read_bool());                                          // 52 sweepToFill
  TWS_READ(b, f.read_bool());                                          // 53 allOrNone
  TWS_READ(oi, f.read_optional_int());                                 // 54 minQty
  TWS_READ(i, f.read_int());                                           // 55 ocaType
  TWS_READ(b, f.read_bool());                                          // 56 eTradeOnly
  TWS_READ(b, f.read_bool());                                          // 57 firmQuoteOnly
  TWS_READ(od, f.read_optional_double());                              // 58 nbboPriceCap
  TWS_READ(o.parent_id, f.read_int());                                 // 59
  TWS_READ(i, f.read_int());                                           // 60 triggerMethod
  TWS_READ(od, f.read_optional_double());                              // 61 volatility
  TWS_READ(oi, f.read_optional_int());                                 // 62 volatilityType
  std::string delta_neutral_order_type;
  TWS_CHECK(f.read_string(delta_neutral_order_type));  // 63
  TWS_READ(od, f.read_optional_double());              // 64
  if (!delta_neutral_order_type.empty()) {             // block A
    TWS_READ(i, f.read_int());
    TWS_SKIP(f, 4);
    TWS_READ(b, f.read_bool());
    TWS_READ(i, f.read_int());
    TWS_SKIP(f, 1);
  }
  TWS_READ(i, f.read_int());                               // 65 continuousUpdate
  TWS_READ(oi, f.read_optional_int());                     // 66 referencePriceType
  TWS_READ(o.trail_stop_price, f.read_optional_double());  // 67
  TWS_READ(o.trailing_percent, f.read_optional_double());  // 68
  TWS_READ(od, f.read_optional_double());                  // 69 basisPoints
  TWS_READ(oi, f.read_optional_int());                     // 70 basisPointsType
  TWS_SKIP(f, 1);                                          // 71 comboLegsDescrip
  int n = 0;
  TWS_READ(n, read_count(f, 8));  // 72
  for (int k = 0; k < n; ++k) {   // block B
    TWS_READ(i, f.read_int());
    TWS_READ(i, f.read_int());
    TWS_SKIP(f, 2);
    TWS_READ(i, f.read_int());
    TWS_READ(i, f.read_int());
    TWS_SKIP(f, 1);
    TWS_READ(i, f.read_int());
  }
  TWS_READ(n, read_count(f, 1));                                       // 73
  for (int k = 0; k < n; ++k) TWS_READ(od, f.read_optional_double());  // block C
  TWS_READ(n, read_count(f, 2));                                       // 74
  TWS_SKIP(f, static_cast<std::size_t>(n) * 2);                        // block D
  TWS_READ(oi, f.read_optional_int());                                 // 75
  TWS_READ(oi, f.read_optional_int());                                 // 76
  std::optional<double> scale_price_increment;
  TWS_READ(scale_price_increment, f.read_optional_double());  // 77
  if (scale_price_increment && *scale_price_increment > 0) {  // block E
    TWS_READ(od, f.read_optional_double());
    TWS_READ(oi, f.read_optional_int());
    TWS_READ(od, f.read_optional_double());
    TWS_READ(b, f.read_bool());
    TWS_READ(oi, f.read_optional_int());
    TWS_READ(oi, f.read_optional_int());
    TWS_READ(b, f.read_bool());
  }
  std::string hedge_type;
  TWS_CHECK(f.read_string(hedge_type));     // 78
  if (!hedge_type.empty()) TWS_SKIP(f, 1);  // block F
  TWS_READ(b, f.read_bool());               // 79 optOutSmartRouting
  TWS_SKIP(f, 2);                           // 80-81 clearing
  TWS_READ(b, f.read_bool());               // 82 notHeld
  bool delta_neutral_contract = false;
  TWS_READ(delta_neutral_contract, f.read_bool());  // 83
  if (delta_neutral_contract) {                     // block G
    TWS_READ(i, f.read_int());
    TWS_READ(d, f.read_double());
    TWS_READ(d, f.read_double());
  }
  std::string algo_strategy;
  TWS_CHECK(f.read_string(algo_strategy));  // 84
  if (!algo_strategy.empty()) {             // block H
    TWS_READ(n, read_count(f, 2));
    TWS_SKIP(f, static_cast<std::size_t>(n) * 2);
  }
  TWS_READ(b, f.read_bool());                            // 85 solicited
  TWS_READ(b, f.read_bool());                            // 86 whatIf
  TWS_CHECK(f.read_string(s.status));                    // 87
  TWS_CHECK(f.read_string(s.init_margin_before));        // 88
  TWS_CHECK(f.read_string(s.maint_margin_before));       // 89
  TWS_CHECK(f.read_string(s.equity_with_loan_before));   // 90
  TWS_CHECK(f.read_string(s.init_margin_change));        // 91
  TWS_CHECK(f.read_string(s.maint_margin_change));       // 92
  TWS_CHECK(f.read_string(s.equity_with_loan_change));   // 93
  TWS_CHECK(f.read_string(s.init_margin_after));         // 94
  TWS_CHECK(f.read_string(s.maint_margin_after));        // 95
  TWS_CHECK(f.read_string(s.equity_with_loan_after));    // 96
  TWS_READ(s.commission, f.read_optional_double());      // 97
  TWS_READ(s.min_commission, f.read_optional_double());  // 98
  TWS_READ(s.max_commission, f.read_optional_double());  // 99
  TWS_CHECK(f.read_string(s.commission_currency));       // 100
  TWS_CHECK(f.read_string(s.warning_text));              // 101
  TWS_READ(b, f.read_bool());                            // 102 randomizeSize
  TWS_READ(b, f.read_bool());                            // 103 randomizePrice
  if (o.order_type == "PEG BENCH") {                     // block I
    TWS_READ(i, f.read_int());
    TWS_READ(b, f.read_bool());
    TWS_READ(d, f.read_double());
    TWS_READ(d, f.read_double());
    TWS_SKIP(f, 1);
  }
  TWS_READ(n, read_count(f, 2));  // 104 conditions
  if (n > 0) {                    // block J
    for (int k = 0; k < n; ++k) TWS_CHECK(skip_condition(f));
    TWS_READ(b, f.read_bool());
    TWS_READ(b, f.read_bool());
  }
  TWS_SKIP(f, 1);                                                      // 105 adjustedOrderType
  for (int k = 0; k < 6; ++k) TWS_READ(od, f.read_optional_double());  // 106-111
  TWS_READ(i, f.read_int());                                           // 112 adjustableTrailingUnit
  TWS_SKIP(f, 3);                                                      // 113-115 softDollarTier
  TWS_READ(o.cash_qty, f.read_optional_double());                      // 116
  TWS_READ(b, f.read_bool());                                          // 117
  TWS_READ(b, f.read_bool());                                          // 118
  TWS_READ(b, f.read_bool());                                          // 119
  TWS_READ(b, f.read_bool());                                          // 120 usePriceMgmtAlgo
  TWS_READ(oi, f.read_optional_int());                                 // 121 duration
  TWS_READ(oi, f.read_optional_int());                                 // 122 postToAts
  TWS_READ(b, f.read_bool());                                          // 123 autoCancelParent
  TWS_READ(oi, f.read_optional_int());                                 // 124 minTradeQty
  TWS_READ(oi, f.read_optional_int());                                 // 125 minCompeteSize
  for (int k = 0; k < 3; ++k) TWS_READ(od, f.read_optional_double());  // 126-128
  (void)b;
  (void)d;
  return {};
}

Expected<void> decode_open_order_end(FieldReader& f, IncomingMessage& out) {
  out.emplace<OpenOrderEnd>();
  TWS_SKIP(f, 1);
  return {};
}

Expected<void> decode_next_valid_id(FieldReader& f, IncomingMessage& out) {
  NextValidId& m = out.emplace<NextValidId>();
  TWS_SKIP(f, 1);
  TWS_READ(m.order_id, f.read_int());
  return {};
}

Expected<void> decode_contract_data(FieldReader& f, IncomingMessage& out) {
  ContractData& m = out.emplace<ContractData>();
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  TWS_READ(m.req_id, f.read_int());
  TWS_CHECK(f.read_string(c.symbol));
  TWS_CHECK(f.read_string(c.sec_type));
  TWS_CHECK(f.read_string(c.last_trade_date_or_contract_month));
  TWS_READ(c.strike, f.read_double());
  TWS_CHECK(f.read_string(c.right));
  TWS_CHECK(f.read_string(c.exchange));
  TWS_CHECK(f.read_string(c.currency));
  TWS_CHECK(f.read_string(c.local_symbol));
  TWS_CHECK(f.read_string(d.market_name));
  TWS_CHECK(f.read_string(c.trading_class));
  TWS_READ(c.con_id, f.read_int());
  TWS_READ(d.min_tick, f.read_double());
  TWS_CHECK(f.read_string(c.multiplier));
  TWS_CHECK(f.read_string(d.order_types));
  TWS_CHECK(f.read_string(d.valid_exchanges));
  TWS_READ(d.price_magnifier, f.read_int());
  TWS_READ(d.under_con_id, f.read_int());
  std::string long_name;
  TWS_CHECK(f.read_string(long_name));
  d.long_name = decode_unicode_escapes(long_name);
  TWS_CHECK(f.read_string(c.primary_exchange));
  TWS_CHECK(f.read_string(d.contract_month));
  TWS_CHECK(f.read_string(d.industry));
  TWS_CHECK(f.read_string(d.category));
  TWS_CHECK(f.read_string(d.subcategory));
  TWS_CHECK(f.read_string(d.time_zone_id));
  TWS_CHECK(f.read_string(d.trading_hours));
  TWS_CHECK(f.read_string(d.liquid_hours));
  TWS_CHECK(f.read_string(d.ev_rule));
  TWS_READ(d.ev_multiplier, f.read_optional_double());
  int n = 0;
  TWS_READ(n, read_count(f, 2));
  d.sec_id_list.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    std::pair<std::string, std::string> tv;
    TWS_CHECK(f.read_string(tv.first));
    TWS_CHECK(f.read_string(tv.second));
    d.sec_id_list.push_back(std::move(tv));
  }
  TWS_READ(d.agg_group, f.read_int());
  TWS_CHECK(f.read_string(d.under_symbol));
  TWS_CHECK(f.read_string(d.under_sec_type));
  TWS_CHECK(f.read_string(d.market_rule_ids));
  TWS_CHECK(f.read_string(d.real_expiration_date));
  TWS_CHECK(f.read_string(d.stock_type));
  TWS_READ(d.min_size, f.read_optional_decimal());
  TWS_READ(d.size_increment, f.read_optional_decimal());
  TWS_READ(d.suggested_size_increment, f.read_optional_decimal());
  return {};
}

Expected<void> decode_execution_data(FieldReader& f, IncomingMessage& out) {
  ExecutionData& m = out.emplace<ExecutionData>();
  TWS_READ(m.req_id, f.read_int());
  TWS_READ(m.order_id, f.read_int());
  TWS_CHECK(read_contract(f, m.contract, true));
  TWS_CHECK(f.read_string(m.exec_id));
  TWS_CHECK(f.read_string(m.time));
  TWS_CHECK(f.read_string(m.account));
  TWS_CHECK(f.read_string(m.exchange));
  TWS_CHECK(f.read_string(m.side));
  TWS_READ(m.shares, f.read_decimal());
  TWS_READ(m.price, f.read_double());
  TWS_READ(m.perm_id, f.read_long());
  TWS_READ(m.client_id, f.read_int());
  TWS_READ(m.liquidation, f.read_int());
  TWS_READ(m.cum_qty, f.read_decimal());
  TWS_READ(m.avg_price, f.read_double());
  TWS_CHECK(f.read_string(m.order_ref));
  TWS_CHECK(f.read_string(m.ev_rule));
  TWS_READ(m.ev_multiplier, f.read_optional_double());
  TWS_CHECK(f.read_string(m.model_code));
  TWS_READ(m.last_liquidity, f.read_int());
  return {};
}

Expected<void> decode_managed_accts(FieldReader& f, IncomingMessage& out) {
  ManagedAccounts& m = out.emplace<ManagedAccounts>();
  TWS_SKIP(f, 1);
  std::string_view list;
  TWS_READ(list, f.read_field());
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) m.accounts.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return {};
}

Expected<void> decode_current_time(FieldReader& f, IncomingMessage& out) {
  CurrentTime& m = out.emplace<CurrentTime>();
  TWS_SKIP(f, 1);
  TWS_READ(m.time, f.read_long());
  return {};
}

Expected<void> decode_commission_report(FieldReader& f, IncomingMessage& out) {
  CommissionReport& m = out.emplace<CommissionReport>();
  TWS_SKIP(f, 1);
  TWS_CHECK(f.read_string(m.exec_id));
  TWS_READ(m.commission, f.read_double());
  TWS_CHECK(f.read_string(m.currency));
  TWS_READ(m.realized_pnl, f.read_optional_double());
  TWS_READ(m.yield, f.read_optional_double());
  TWS_READ(m.yield_redemption_date, f.read_int());
  return {};
}

Expected<void> decode_position_data(FieldReader& f, IncomingMessage& out) {
  PositionData& m = out.emplace<PositionData>();
  int version = 0;
  TWS_READ(version, f.read_int());
  TWS_CHECK(f.read_string(m.account));
  TWS_CHECK(read_contract(f, m.contract, version >= 2));
  TWS_READ(m.position, f.read_decimal());
  if (version >= 3) TWS_READ(m.avg_cost, f.read_double());
  return {};
}

Expected<void> decode_position_end(FieldReader& f, IncomingMessage& out) {
  out.emplace<PositionEnd>();
  TWS_SKIP(f, 1);
  return {};
}

Expected<void> decode_account_summary(FieldReader& f, IncomingMessage& out) {
  AccountSummary& m = out.emplace<AccountSummary>();
  TWS_SKIP(f, 1);
  TWS_READ(m.req_id, f.read_int());
  TWS_CHECK(f.read_string(m.account));
  TWS_CHECK(f.read_string(m.tag));
  TWS_CHECK(f.read_string(m.value));
  TWS_CHECK(f.read_string(m.currency));
  return {};
}

Expected<void> decode_symbol_samples(FieldReader& f, IncomingMessage& out) {
  SymbolSamples& m = out.emplace<SymbolSamples>();
  TWS_READ(m.req_id, f.read_int());
  int n = 0;
  TWS_READ(n, read_count(f, 8));
  m.descriptions.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    ContractDescription d;
    Contract& c = d.contract;
    TWS_READ(c.con_id, f.read_int());
    TWS_CHECK(f.read_string(c.symbol));
    TWS_CHECK(f.read_string(c.sec_type));
    TWS_CHECK(f.read_string(c.primary_exchange));
    TWS_CHECK(f.read_string(c.currency));
    int dn = 0;
    TWS_READ(dn, read_count(f, 1));
    d.derivative_sec_types.reserve(static_cast<std::size_t>(dn));
    for (int j = 0; j < dn; ++j) {
      std::string t;
      TWS_CHECK(f.read_string(t));
      d.derivative_sec_types.push_back(std::move(t));
    }
    TWS_CHECK(f.read_string(c.description));
    TWS_CHECK(f.read_string(c.issuer_id));
    m.descriptions.push_back(std::move(d));
  }
  return {};
}

Expected<void> decode_pnl(FieldReader& f, IncomingMessage& out) {
  Pnl& m = out.emplace<Pnl>();
  TWS_READ(m.req_id, f.read_int());
  TWS_READ(m.daily_pnl, f.read_optional_double());
  TWS_READ(m.unrealized_pnl, f.read_optional_double());
  TWS_READ(m.realized_pnl, f.read_optional_double());
  return {};
}

constexpr std::size_t kTableSize = 100;

constexpr std::array<Decoder, kTableSize> make_table() {
  std::array<Decoder, kTableSize> t{};
  t[in::kOrderStatus] = decode_order_status;
  t[in::kErrMsg] = decode_err_msg;
  t[in::kOpenOrder] = decode_open_order;
  t[in::kNextValidId] = decode_next_valid_id;
  t[in::kContractData] = decode_contract_data;
  t[in::kExecutionData] = decode_execution_data;
  t[in::kManagedAccts] = decode_managed_accts;
  t[in::kCurrentTime] = decode_current_time;
  t[in::kContractDataEnd] = decode_request_end<ContractDataEnd>;
  t[in::kOpenOrderEnd] = decode_open_order_end;
  t[in::kExecutionDataEnd] = decode_request_end<ExecutionDataEnd>;
  t[in::kCommissionReport] = decode_commission_report;
  t[in::kPositionData] = decode_position_data;
  t[in::kPositionEnd] = decode_position_end;
  t[in::kAccountSummary] = decode_account_summary;
  t[in::kAccountSummaryEnd] = decode_request_end<AccountSummaryEnd>;
  t[in::kSymbolSamples] = decode_symbol_samples;
  t[in::kPnl] = decode_pnl;
  return t;
}

constexpr std::array<Decoder, kTableSize> kDecoders = make_table();

}  // namespace

Decoder find_decoder(int id) noexcept {
  if (id < 0 || static_cast<std::size_t>(id) >= kTableSize) return nullptr;
  return kDecoders[static_cast<std::size_t>(id)];
}

Expected<std::optional<IncomingMessage>> decode_message(std::string_view payload,
                                                        DecodeOptions options) {
  FieldReader f(payload);
  auto id = f.read_int();
  if (!id) {
    return fail(ErrorKind::Decode, "decode message id: " + id.error().message());
  }
  const Decoder decoder = find_decoder(*id);
  if (decoder == nullptr) return std::optional<IncomingMessage>{};
  const std::string_view name = incoming_message_name(*id);
  // Decoded in place: a message is never moved on its way out.
  Expected<std::optional<IncomingMessage>> result{std::in_place, std::in_place};
  if (auto decoded = decoder(f, **result); !decoded) {
    return fail(ErrorKind::Decode,
                "decode " + std::string(name) + ": " + decoded.error().message());
  }
  if (options.strict && !f.at_end()) {
    return fail(ErrorKind::Decode,
                "decode " + std::string(name) + ": " + std::to_string(f.remaining()) +
                    " field(s) left over after field " + std::to_string(f.consumed()));
  }
  if (options.note != nullptr && *options.note) {
    for (const std::size_t field : f.non_finite_fields()) {
      (*options.note)("[tws] " + std::string(name) + ": field " + std::to_string(field) +
                      " is not a finite number, read as unset");
    }
  }
  return result;
}

Expected<ServerHello> decode_server_hello(std::string_view payload) {
  FieldReader f(payload);
  ServerHello h;
  auto v = f.read_field();
  if (!v || v->empty()) {
    return fail(ErrorKind::Handshake, "handshake: empty server version in the gateway's reply");
  }
  auto n = parse_int64(*v);
  if (!n || *n < 0 || *n > 100000) {
    return fail(ErrorKind::Handshake,
                "handshake: bad server version \"" + std::string(v->substr(0, 40)) + "\"");
  }
  h.server_version = static_cast<int>(*n);
  if (!f.at_end()) TWS_CHECK(f.read_string(h.connection_time));
  return h;
}

int message_id(const IncomingMessage& message) noexcept {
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
  };
  return std::visit(V{}, message);
}

bool is_warning_code(int code) noexcept {
  if (code >= 2100 && code <= 2199) return true;
  switch (code) {
    case 399:
    case 10167:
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
  return code == 1100 || code == 1101 || code == 1102 || code == 1300;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads XXXX after "\u" at text[pos]; -1 when not 4 hex digits.
long read_u_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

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
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string decode_unicode_escapes(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const long cp = read_u_escape(text, i);
    if (cp < 0) {
      out.push_back(text[i++]);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const long lo = read_u_escape(text, i + 6);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<unsigned long>(cp) - 0xD800) << 10) +
                             (static_cast<unsigned long>(lo) - 0xDC00));
        i += 12;
        continue;
      }
      append_utf8(out, 0xFFFD);  // lone surrogate
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, static_cast<unsigned long>(cp));
    }
    i += 6;
  }
  return out;
}

}  // namespace tws
