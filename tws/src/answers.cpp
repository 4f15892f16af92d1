// Gateway -> client messages of server version 176 (see tws/answers.h). Field numbers in the
// comments count the message id as field 1, as decoder.cpp does.
#include <tws/answers.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tws {

namespace {

static_assert(kServerVersion >= kMinServerVerBondIssuerId &&
                  kServerVersion < kMinServerVerRemoveFaProfile,
              "the OPEN_ORDER layout below is that of server version 176");

// Unset sentinels, as texts for the fixed fields below.
constexpr std::string_view kMax = kUnsetDoubleText;
constexpr std::string_view kMaxInt = "2147483647";

/// Fields written as they are, in order.
void add_fixed(FieldWriter& w, std::initializer_list<std::string_view> fields) {
  for (const std::string_view field : fields) w.add(field);
}

/// A double in the gateway's form, or the unset text.
void add_optional_java_double(FieldWriter& w, const std::optional<double>& v) {
  if (v) {
    w.add_java_double(*v);
  } else {
    w.add_max_double();
  }
}

/// A decimal in plain form, or the unset text.
void add_optional_decimal(FieldWriter& w, const std::optional<double>& v) {
  if (v) {
    w.add_double(*v);
  } else {
    w.add_max_double();
  }
}

/// evMultiplier: empty when the contract has none.
void add_ev_multiplier(FieldWriter& w, const std::optional<double>& v) {
  if (v) {
    w.add_java_double(*v);
  } else {
    w.add_unset();
  }
}

/// The contract as OPEN_ORDER, EXECUTION_DATA and POSITION_DATA carry it: conId, symbol,
/// secType, lastTradeDateOrContractMonth, strike, right, multiplier, exchange, currency,
/// localSymbol, tradingClass (no primary exchange).
void add_contract(FieldWriter& w, const Contract& c) {
  w.add_int(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date_or_contract_month)
      .add_java_double(c.strike)
      .add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class);
}

// --- OPEN_ORDER, group by group ------------------------------------------------------------

/// 14-30: what the order is and whose it is.
void add_order_terms(FieldWriter& w, const Order& o) {
  w.add(o.action).add_double(o.total_quantity).add(o.order_type);
  // Gateways report lmtPrice/auxPrice 0.0 rather than unset for orders without them.
  w.add_java_double(o.lmt_price.value_or(0)).add_java_double(o.aux_price.value_or(0));
  w.add(o.tif)
      .add(o.oca_group)
      .add(o.account)
      .add(o.open_close)
      .add_int(o.origin)
      .add(o.order_ref)
      .add_int(o.client_id)
      .add_int(o.perm_id)
      .add_bool(o.outside_rth)
      .add_bool(o.hidden);
  w.add_java_double(0);  // discretionaryAmt
  w.add(o.good_after_time);
}

/// 31-37: financial-advisor allocation (none), model code, good-till date.
void add_allocation(FieldWriter& w, const Order& o) {
  // sharesAllocation, faGroup, faMethod, faPercentage, faProfile.
  add_fixed(w, {"", "", "", "", ""});
  w.add(o.model_code).add(o.good_till_date);
}

/// 38-60: institutional, auction and box-order fields (unused), then the OCA and parent links.
void add_order_handling(FieldWriter& w, const Order& o) {
  // rule80A, percentOffset, settlingFirm, shortSaleSlot, designatedLocation, exemptCode,
  // auctionStrategy, startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper.
  add_fixed(w, {"", kMax, "", "0", "", "-1", "0", kMax, kMax, kMax, kMax, kMax});
  // displaySize, blockOrder, sweepToFill, allOrNone, minQty, ocaType, eTradeOnly,
  // firmQuoteOnly, nbboPriceCap.
  add_fixed(w, {"0", "0", "0", "0", kMaxInt, "3", "0", "0", kMax});
  w.add_int(o.parent_id);
  w.add_int(0);  // triggerMethod
}

/// A count, then each pair's tag and value.
void add_tag_values(FieldWriter& w, const std::vector<std::pair<std::string, std::string>>& pairs) {
  w.add_int(static_cast<std::int64_t>(pairs.size()));
  for (const auto& [tag, value] : pairs) w.add(tag).add(value);
}

/// 61-78: volatility, trailing, combo and scale fields. The delta-neutral order type with its
/// block (A), the combo legs (B), their prices (C) and the smart-combo routing parameters (D)
/// are those of `b`; the other blocks are absent: no scale price increment (E), no hedge
/// type (F).
void add_volatility_to_hedge(FieldWriter& w, const Order& o, const OpenOrderBlocks& b) {
  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice.
  add_fixed(w, {kMax, "0"});
  w.add(b.delta_neutral_order_type).add(kMax);
  if (!b.delta_neutral_order_type.empty()) {
    // Block A as a gateway fills it for an order without a delta-neutral leg: conId,
    // settlingFirm, clearingAccount, clearingIntent, openClose, shortSale, shortSaleSlot,
    // designatedLocation.
    add_fixed(w, {"0", "", "", "", "?", "0", "0", ""});
  }
  add_fixed(w, {"0", "0"});  // continuousUpdate, referencePriceType
  add_optional_java_double(w, o.trail_stop_price);
  add_optional_java_double(w, o.trailing_percent);
  add_fixed(w, {kMax, kMaxInt});  // basisPoints, basisPointsType
  w.add(b.combo_legs_description).add_int(static_cast<std::int64_t>(b.combo_legs.size()));
  for (const ComboLegSpec& leg : b.combo_legs) {
    w.add_int(leg.con_id)
        .add_int(leg.ratio)
        .add(leg.action)
        .add(leg.exchange)
        .add_int(leg.open_close)
        .add_int(leg.short_sale_slot)
        .add(leg.designated_location)
        .add_int(leg.exempt_code);
  }
  w.add_int(static_cast<std::int64_t>(b.leg_prices.size()));
  for (const auto& price : b.leg_prices) add_optional_java_double(w, price);
  add_tag_values(w, b.smart_combo_routing_params);
  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement, hedgeType.
  add_fixed(w, {kMaxInt, kMaxInt, kMax, ""});
}

/// 79-86: routing flags; no delta-neutral contract (G); the algo strategy and its parameters
/// (H) of `b`.
void add_routing_flags(FieldWriter& w, const OpenOrderBlocks& b) {
  // optOutSmartRouting, clearingAccount, clearingIntent, notHeld, deltaNeutralContract.
  add_fixed(w, {"0", "", "", "0", "0"});
  w.add(b.algo_strategy);
  if (!b.algo_strategy.empty()) add_tag_values(w, b.algo_params);
  add_fixed(w, {"0", "0"});  // solicited, whatIf
}

/// 87-103: the order state (margins as text, commissions unset when unknown).
void add_order_state(FieldWriter& w, const OrderState& s) {
  w.add(s.status)
      .add(s.init_margin_before)
      .add(s.maint_margin_before)
      .add(s.equity_with_loan_before)
      .add(s.init_margin_change)
      .add(s.maint_margin_change)
      .add(s.equity_with_loan_change)
      .add(s.init_margin_after)
      .add(s.maint_margin_after)
      .add(s.equity_with_loan_after);
  add_optional_java_double(w, s.commission);
  add_optional_java_double(w, s.min_commission);
  add_optional_java_double(w, s.max_commission);
  w.add(s.commission_currency).add(s.warning_text);
  add_fixed(w, {"0", "0"});  // randomizeSize, randomizePrice (not PEG BENCH: no block I)
}

/// 104-128: the conditions of `b` (J), the adjusted-order and soft-dollar fields, cash
/// quantity, and the fields of the later server versions.
void add_conditions_to_end(FieldWriter& w, const Order& o, const OpenOrderBlocks& b) {
  w.add_int(static_cast<std::int64_t>(b.conditions.size()));
  if (!b.conditions.empty()) {
    for (const OrderConditionSpec& c : b.conditions) {
      w.add_int(c.type).add(c.conjunction);
      for (const std::string& field : c.fields) w.add(field);
    }
    w.add_bool(b.conditions_ignore_rth).add_bool(b.conditions_cancel_order);
  }
  // adjustedOrderType, triggerPrice, trailStopPrice, lmtPriceOffset, adjustedStopPrice,
  // adjustedStopLimitPrice, adjustedTrailingAmount, adjustableTrailingUnit, softDollarTier
  // name, value and display name.
  add_fixed(w, {"None", kMax, kMax, kMax, kMax, kMax, kMax, "0", "", "", ""});
  add_optional_java_double(w, o.cash_qty);
  // dontUseAutoPriceForHedge, isOmsContainer, discretionaryUpToLimitPrice, usePriceMgmtAlgo,
  // duration, postToAts, autoCancelParent, minTradeQty, minCompeteSize,
  // competeAgainstBestOffset, midOffsetAtWhole, midOffsetAtHalf.
  add_fixed(w, {"0", "0", "0", "0", kMaxInt, kMaxInt, "0", kMaxInt, kMaxInt, kMax, kMax, kMax});
}

void add_managed_accounts(FieldWriter& w, const ManagedAccounts& m, bool trailing_comma) {
  std::string list;
  for (std::size_t i = 0; i < m.accounts.size(); ++i) {
    if (i > 0) list += ',';
    list += m.accounts[i];
  }
  if (trailing_comma && !m.accounts.empty()) list += ',';
  w.add_int(in::kManagedAccts).add_int(1).add(list);
}

/// One OPEN_ORDER, id first.
void add_open_order(FieldWriter& w, const OpenOrder& m, const OpenOrderBlocks& b) {
  w.add_int(in::kOpenOrder).add_int(m.order_id);
  add_contract(w, m.contract);
  add_order_terms(w, m.order);
  add_allocation(w, m.order);
  add_order_handling(w, m.order);
  add_volatility_to_hedge(w, m.order, b);
  add_routing_flags(w, b);
  add_order_state(w, m.state);
  add_conditions_to_end(w, m.order, b);
}

/// Writes one message, id first, into the writer it holds.
struct Encoder {
  FieldWriter& w;

  void operator()(const NextValidId& m) const {
    w.add_int(in::kNextValidId).add_int(1).add_int(m.order_id);
  }
  void operator()(const ManagedAccounts& m) const { add_managed_accounts(w, m, false); }
  void operator()(const ErrorMessage& m) const {
    w.add_int(in::kErrMsg).add_int(2).add_int(m.id).add_int(m.code);
    w.add(m.message).add(m.advanced_order_reject_json);
  }
  void operator()(const OrderStatus& m) const {
    w.add_int(in::kOrderStatus)
        .add_int(m.order_id)
        .add(m.status)
        .add_double(m.filled)
        .add_double(m.remaining)
        .add_java_double(m.avg_fill_price)
        .add_int(m.perm_id)
        .add_int(m.parent_id)
        .add_java_double(m.last_fill_price)
        .add_int(m.client_id)
        .add(m.why_held)
        .add_java_double(m.mkt_cap_price);
  }
  void operator()(const OpenOrder& m) const {
    static const OpenOrderBlocks kNone;
    add_open_order(w, m, kNone);
  }
  void operator()(const OpenOrderEnd&) const { w.add_int(in::kOpenOrderEnd).add_int(1); }
  void operator()(const ExecutionData& m) const {
    w.add_int(in::kExecutionData).add_int(m.req_id).add_int(m.order_id);
    add_contract(w, m.contract);
    w.add(m.exec_id)
        .add(m.time)
        .add(m.account)
        .add(m.exchange)
        .add(m.side)
        .add_double(m.shares)
        .add_java_double(m.price)
        .add_int(m.perm_id)
        .add_int(m.client_id)
        .add_int(m.liquidation)
        .add_double(m.cum_qty)
        .add_java_double(m.avg_price)
        .add(m.order_ref)
        .add(m.ev_rule);
    add_ev_multiplier(w, m.ev_multiplier);
    w.add(m.model_code).add_int(m.last_liquidity);
  }
  void operator()(const ExecutionDataEnd& m) const {
    w.add_int(in::kExecutionDataEnd).add_int(1).add_int(m.req_id);
  }
  void operator()(const CommissionReport& m) const {
    w.add_int(in::kCommissionReport).add_int(1);
    w.add(m.exec_id).add_java_double(m.commission).add(m.currency);
    add_optional_java_double(w, m.realized_pnl);
    add_optional_java_double(w, m.yield);
    w.add_int(m.yield_redemption_date);
  }
  void operator()(const PositionData& m) const {
    w.add_int(in::kPositionData).add_int(3).add(m.account);
    add_contract(w, m.contract);
    w.add_double(m.position).add_java_double(m.avg_cost);
  }
  void operator()(const PositionEnd&) const { w.add_int(in::kPositionEnd).add_int(1); }
  void operator()(const AccountSummary& m) const {
    w.add_int(in::kAccountSummary).add_int(1).add_int(m.req_id);
    w.add(m.account).add(m.tag).add(m.value).add(m.currency);
  }
  void operator()(const AccountSummaryEnd& m) const {
    w.add_int(in::kAccountSummaryEnd).add_int(1).add_int(m.req_id);
  }
  void operator()(const Pnl& m) const {
    w.add_int(in::kPnl).add_int(m.req_id);
    add_optional_java_double(w, m.daily_pnl);
    add_optional_java_double(w, m.unrealized_pnl);
    add_optional_java_double(w, m.realized_pnl);
  }
  void operator()(const SymbolSamples& m) const {
    w.add_int(in::kSymbolSamples)
        .add_int(m.req_id)
        .add_int(static_cast<std::int64_t>(m.descriptions.size()));
    for (const auto& d : m.descriptions) {
      const Contract& c = d.contract;
      w.add_int(c.con_id)
          .add(c.symbol)
          .add(c.sec_type)
          .add(c.primary_exchange)
          .add(c.currency)
          .add_int(static_cast<std::int64_t>(d.derivative_sec_types.size()));
      for (const auto& t : d.derivative_sec_types) w.add(t);
      w.add(c.description).add(c.issuer_id);
    }
  }
  void operator()(const ContractData& m) const {
    const ContractDetails& d = m.details;
    const Contract& c = d.contract;
    w.add_int(in::kContractData)
        .add_int(m.req_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date_or_contract_month)
        .add_java_double(c.strike)
        .add(c.right)
        .add(c.exchange)
        .add(c.currency)
        .add(c.local_symbol)
        .add(d.market_name)
        .add(c.trading_class)
        .add_int(c.con_id)
        .add_java_double(d.min_tick)
        .add(c.multiplier)
        .add(d.order_types)
        .add(d.valid_exchanges)
        .add_int(d.price_magnifier)
        .add_int(d.under_con_id)
        .add(d.long_name)
        .add(c.primary_exchange)
        .add(d.contract_month)
        .add(d.industry)
        .add(d.category)
        .add(d.subcategory)
        .add(d.time_zone_id)
        .add(d.trading_hours)
        .add(d.liquid_hours)
        .add(d.ev_rule);
    add_ev_multiplier(w, d.ev_multiplier);
    w.add_int(static_cast<std::int64_t>(d.sec_id_list.size()));
    for (const auto& [tag, value] : d.sec_id_list) w.add(tag).add(value);
    w.add_int(d.agg_group)
        .add(d.under_symbol)
        .add(d.under_sec_type)
        .add(d.market_rule_ids)
        .add(d.real_expiration_date)
        .add(d.stock_type);
    add_optional_decimal(w, d.min_size);
    add_optional_decimal(w, d.size_increment);
    add_optional_decimal(w, d.suggested_size_increment);
  }
  void operator()(const TickPrice& m) const {
    w.add_int(in::kTickPrice).add_int(6).add_int(m.req_id).add_int(m.tick_type);
    w.add_java_double(m.price).add_optional_double(m.size).add_int(m.attr_mask);
  }
  void operator()(const TickSize& m) const {
    w.add_int(in::kTickSize).add_int(6).add_int(m.req_id).add_int(m.tick_type);
    w.add_optional_double(m.size);
  }
  void operator()(const TickString& m) const {
    w.add_int(in::kTickString).add_int(6).add_int(m.req_id).add_int(m.tick_type).add(m.value);
  }
  void operator()(const TickReqParams& m) const {
    w.add_int(in::kTickReqParams).add_int(m.req_id).add_double(m.min_tick);
    w.add(m.bbo_exchange).add_int(m.snapshot_permissions);
  }
  void operator()(const MarketDataType& m) const {
    w.add_int(in::kMarketDataType).add_int(1).add_int(m.req_id).add_int(m.market_data_type);
  }
  void operator()(const ContractDataEnd& m) const {
    w.add_int(in::kContractDataEnd).add_int(1).add_int(m.req_id);
  }
  void operator()(const CurrentTime& m) const {
    w.add_int(in::kCurrentTime).add_int(1).add_int(m.time);
  }
};

/// The writer append_message_frame reuses, so that a long answer costs no allocation per
/// message once it has grown to the longest one.
FieldWriter& scratch_writer() {
  thread_local FieldWriter writer;
  writer.clear();
  return writer;
}

}  // namespace

std::string encode_message(const IncomingMessage& message) {
  FieldWriter w;
  std::visit(Encoder{w}, message);
  return std::move(w).payload();
}

std::string encode_open_order(const OpenOrder& message, const OpenOrderBlocks& blocks) {
  FieldWriter w;
  add_open_order(w, message, blocks);
  return std::move(w).payload();
}

void append_message_frame(std::string& out, const IncomingMessage& message) {
  FieldWriter& w = scratch_writer();
  std::visit(Encoder{w}, message);
  append_frame(out, w.payload());
}

std::string encode_server_hello(const ServerHello& hello) {
  FieldWriter w;
  w.add_int(hello.server_version).add(hello.connection_time);
  return std::move(w).payload();
}

std::string encode_managed_accounts(const ManagedAccounts& m, bool trailing_comma) {
  FieldWriter w;
  add_managed_accounts(w, m, trailing_comma);
  return std::move(w).payload();
}

}  // namespace tws
