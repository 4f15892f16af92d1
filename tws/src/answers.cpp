// Answer encoders, server side of server version 176 (see tws/answers.h). The field orders
// mirror decoder.cpp; the round-trip tests hold the two together.
#include <tws/answers.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>

#include <utility>

namespace tws {

namespace {

void add_opt_double(FieldWriter& w, const std::optional<double>& v) {
  if (v) {
    w.add_java_double(*v);
  } else {
    w.add_max_double();
  }
}

void add_opt_decimal(FieldWriter& w, const std::optional<double>& v) {
  if (v) {
    w.add_double(*v);
  } else {
    w.add_max_double();
  }
}

void add_unset_int(FieldWriter& w) { w.add_int(2147483647); }

struct Encoder {
  std::string operator()(const NextValidId& m) const {
    return std::move(FieldWriter(in::kNextValidId).add_int(1).add_int(m.order_id)).payload();
  }
  std::string operator()(const ManagedAccounts& m) const {
    return encode_managed_accounts(m, false);
  }
  std::string operator()(const ErrorMessage& m) const {
    FieldWriter w(in::kErrMsg);
    w.add_int(2).add_int(m.id).add_int(m.code).add(m.message).add(m.advanced_order_reject_json);
    return std::move(w).payload();
  }
  std::string operator()(const OrderStatus& m) const {
    FieldWriter w(in::kOrderStatus);
    w.add_int(m.order_id)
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
    return std::move(w).payload();
  }
  std::string operator()(const OpenOrder& m) const {
    const Contract& c = m.contract;
    const Order& o = m.order;
    const OrderState& s = m.state;
    FieldWriter w(in::kOpenOrder);
    w.add_int(m.order_id)
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)  // 2-5
        .add(c.last_trade_date_or_contract_month)
        .add_java_double(c.strike)  // 6-7
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.currency)  // 8-11
        .add(c.local_symbol)
        .add(c.trading_class)  // 12-13
        .add(o.action)
        .add_double(o.total_quantity)
        .add(o.order_type);  // 14-16
    // Gateways report lmtPrice/auxPrice 0.0 rather than unset for orders without them.
    w.add_java_double(o.lmt_price.value_or(0)).add_java_double(o.aux_price.value_or(0));  // 17-18
    w.add(o.tif)
        .add(o.oca_group)
        .add(o.account)
        .add(o.open_close)  // 19-22
        .add_int(o.origin)
        .add(o.order_ref)
        .add_int(o.client_id)  // 23-25
        .add_int(o.perm_id)
        .add_bool(o.outside_rth)
        .add_bool(o.hidden)  // 26-28
        .add_java_double(0)
        .add(o.good_after_time)  // 29-30
        .add_unset()
        .add_unset()
        .add_unset()
        .add_unset()
        .add_unset()  // 31-35
        .add(o.model_code)
        .add(o.good_till_date)
        .add_unset();  // 36-38
    w.add_max_double()
        .add_unset()
        .add_int(0)
        .add_unset()
        .add_int(-1)                                               // 39-43
        .add_int(0);                                               // 44
    for (int k = 0; k < 5; ++k) w.add_max_double();                // 45-49
    w.add_int(0).add_bool(false).add_bool(false).add_bool(false);  // 50-53
    add_unset_int(w);                                              // 54 minQty
    w.add_int(3)
        .add_bool(false)
        .add_bool(false)
        .add_max_double()  // 55-58
        .add_int(o.parent_id)
        .add_int(0)
        .add_max_double();  // 59-61
    add_unset_int(w);       // 62 volatilityType
    w.add_unset()
        .add_max_double()                            // 63-64
        .add_int(0);                                 // 65
    add_unset_int(w);                                // 66
    add_opt_double(w, o.trail_stop_price);           // 67
    add_opt_double(w, o.trailing_percent);           // 68
    w.add_max_double();                              // 69
    add_unset_int(w);                                // 70
    w.add_unset().add_int(0).add_int(0).add_int(0);  // 71-74
    add_unset_int(w);                                // 75
    add_unset_int(w);                                // 76
    w.add_max_double()                               // 77
        .add_unset()
        .add_bool(false)
        .add_unset()
        .add_unset()  // 78-81
        .add_bool(false)
        .add_bool(false)
        .add_unset()  // 82-84
        .add_bool(false)
        .add_bool(false)  // 85-86
        .add(s.status)
        .add(s.init_margin_before)
        .add(s.maint_margin_before)  // 87-89
        .add(s.equity_with_loan_before)
        .add(s.init_margin_change)  // 90-91
        .add(s.maint_margin_change)
        .add(s.equity_with_loan_change)  // 92-93
        .add(s.init_margin_after)
        .add(s.maint_margin_after)        // 94-95
        .add(s.equity_with_loan_after);   // 96
    add_opt_double(w, s.commission);      // 97
    add_opt_double(w, s.min_commission);  // 98
    add_opt_double(w, s.max_commission);  // 99
    w.add(s.commission_currency)
        .add(s.warning_text)  // 100-101
        .add_bool(false)
        .add_bool(false)                                                // 102-103
        .add_int(0)                                                     // 104 conditions
        .add_unset();                                                   // 105
    for (int k = 0; k < 6; ++k) w.add_max_double();                     // 106-111
    w.add_int(0).add_unset().add_unset().add_unset();                   // 112-115
    add_opt_double(w, o.cash_qty);                                      // 116
    w.add_bool(false).add_bool(false).add_bool(false).add_bool(false);  // 117-120
    add_unset_int(w);                                                   // 121
    add_unset_int(w);                                                   // 122
    w.add_bool(false);                                                  // 123
    add_unset_int(w);                                                   // 124
    add_unset_int(w);                                                   // 125
    for (int k = 0; k < 3; ++k) w.add_max_double();                     // 126-128
    return std::move(w).payload();
  }
  std::string operator()(const OpenOrderEnd&) const {
    return std::move(FieldWriter(in::kOpenOrderEnd).add_int(1)).payload();
  }
  std::string operator()(const ExecutionData& m) const {
    const Contract& c = m.contract;
    FieldWriter w(in::kExecutionData);
    w.add_int(m.req_id)
        .add_int(m.order_id)
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date_or_contract_month)
        .add_java_double(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.currency)
        .add(c.local_symbol)
        .add(c.trading_class)
        .add(m.exec_id)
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
    add_opt_double(w, m.ev_multiplier);
    w.add(m.model_code).add_int(m.last_liquidity);
    return std::move(w).payload();
  }
  std::string operator()(const ExecutionDataEnd& m) const {
    return std::move(FieldWriter(in::kExecutionDataEnd).add_int(1).add_int(m.req_id)).payload();
  }
  std::string operator()(const CommissionReport& m) const {
    FieldWriter w(in::kCommissionReport);
    w.add_int(1).add(m.exec_id).add_java_double(m.commission).add(m.currency);
    add_opt_double(w, m.realized_pnl);
    add_opt_double(w, m.yield);
    w.add_int(m.yield_redemption_date);
    return std::move(w).payload();
  }
  std::string operator()(const PositionData& m) const {
    const Contract& c = m.contract;
    FieldWriter w(in::kPositionData);
    w.add_int(3)
        .add(m.account)
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date_or_contract_month)
        .add_java_double(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.currency)
        .add(c.local_symbol)
        .add(c.trading_class)
        .add_double(m.position)
        .add_java_double(m.avg_cost);
    return std::move(w).payload();
  }
  std::string operator()(const PositionEnd&) const {
    return std::move(FieldWriter(in::kPositionEnd).add_int(1)).payload();
  }
  std::string operator()(const AccountSummary& m) const {
    FieldWriter w(in::kAccountSummary);
    w.add_int(1).add_int(m.req_id).add(m.account).add(m.tag).add(m.value).add(m.currency);
    return std::move(w).payload();
  }
  std::string operator()(const AccountSummaryEnd& m) const {
    return std::move(FieldWriter(in::kAccountSummaryEnd).add_int(1).add_int(m.req_id)).payload();
  }
  std::string operator()(const Pnl& m) const {
    FieldWriter w(in::kPnl);
    w.add_int(m.req_id);
    add_opt_double(w, m.daily_pnl);
    add_opt_double(w, m.unrealized_pnl);
    add_opt_double(w, m.realized_pnl);
    return std::move(w).payload();
  }
  std::string operator()(const SymbolSamples& m) const {
    FieldWriter w(in::kSymbolSamples);
    w.add_int(m.req_id).add_int(static_cast<std::int64_t>(m.descriptions.size()));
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
    return std::move(w).payload();
  }
  std::string operator()(const ContractData& m) const {
    const ContractDetails& d = m.details;
    const Contract& c = d.contract;
    FieldWriter w(in::kContractData);
    w.add_int(m.req_id)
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
    add_opt_double(w, d.ev_multiplier);
    w.add_int(static_cast<std::int64_t>(d.sec_id_list.size()));
    for (const auto& [tag, value] : d.sec_id_list) w.add(tag).add(value);
    w.add_int(d.agg_group)
        .add(d.under_symbol)
        .add(d.under_sec_type)
        .add(d.market_rule_ids)
        .add(d.real_expiration_date)
        .add(d.stock_type);
    add_opt_decimal(w, d.min_size);
    add_opt_decimal(w, d.size_increment);
    add_opt_decimal(w, d.suggested_size_increment);
    return std::move(w).payload();
  }
  std::string operator()(const ContractDataEnd& m) const {
    return std::move(FieldWriter(in::kContractDataEnd).add_int(1).add_int(m.req_id)).payload();
  }
  std::string operator()(const CurrentTime& m) const {
    return std::move(FieldWriter(in::kCurrentTime).add_int(1).add_int(m.time)).payload();
  }
};

}  // namespace

std::string encode_message(const IncomingMessage& message) {
  return std::visit(Encoder{}, message);
}

std::string encode_server_hello(const ServerHello& hello) {
  FieldWriter w;
  w.add_int(hello.server_version).add(hello.connection_time);
  return std::move(w).payload();
}

std::string encode_managed_accounts(const ManagedAccounts& m, bool trailing_comma) {
  std::string list;
  for (std::size_t i = 0; i < m.accounts.size(); ++i) {
    if (i > 0) list += ',';
    list += m.accounts[i];
  }
  if (trailing_comma && !m.accounts.empty()) list += ',';
  return std::move(FieldWriter(in::kManagedAccts).add_int(1).add(list)).payload();
}

}  // namespace tws
