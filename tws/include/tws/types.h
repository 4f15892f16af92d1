// Plain records of the TWS API as this client delivers and accepts them. These are the
// protocol's own shapes (field names follow the wire field names), not velmo's model: the
// Interactive Brokers back end converts them. Wire sentinels never appear here: an unset double-max
// / int-max field is std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tws {

/// A contract as carried by requests and answers.
struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type;  ///< STK, OPT, FUT, CASH, ...
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;  ///< text, often empty for stocks
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string sec_id_type;
  std::string sec_id;
  bool include_expired = false;
  std::string issuer_id;
  /// Contract description: filled from SYMBOL_SAMPLES; CONTRACT_DATA has no such field at
  /// server version 176, so it is empty in ContractDetails (use long_name there).
  std::string description;

  /// A stock contract: sec_type STK, exchange SMART, currency USD.
  static Contract stock(std::string symbol) {
    Contract c;
    c.symbol = std::move(symbol);
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
  }

  friend bool operator==(const Contract&, const Contract&) = default;
};

/// An order: what submit_order sends (only the fields listed as settable there) and what
/// OPEN_ORDER reports (the fields below; the rest of the 128 wire fields are read and
/// dropped).
struct Order {
  std::string action;  ///< BUY, SELL (OPEN_ORDER may also say SSHORT, SLONG)
  double total_quantity = 0;
  std::string order_type;  ///< MKT, LMT, STP, STP LMT, TRAIL, ...
  /// Absent when unset (empty or max-double). Gateways report 0.0, not unset, for orders that
  /// have no limit price (market orders).
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  ///< DAY, GTC, IOC, GTD, OPG, FOK, DTC, AUC
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  int client_id = 0;
  std::int64_t perm_id = 0;
  bool outside_rth = false;
  bool hidden = false;
  bool transmit = true;
  int parent_id = 0;
  std::string good_after_time;
  std::string good_till_date;
  std::string model_code;
  std::optional<double> trail_stop_price;
  std::optional<double> trailing_percent;
  std::optional<double> cash_qty;

  friend bool operator==(const Order&, const Order&) = default;
};

/// The order state part of OPEN_ORDER. The margin figures are the gateway's text, empty when
/// unset (the gateway sends the unset double sentinel unless the order is a what-if).
struct OrderState {
  std::string status;  ///< ApiPending, PendingSubmit, PreSubmitted, Submitted, Filled, ...
  std::string init_margin_before;
  std::string maint_margin_before;
  std::string equity_with_loan_before;
  std::string init_margin_change;
  std::string maint_margin_change;
  std::string equity_with_loan_change;
  std::string init_margin_after;
  std::string maint_margin_after;
  std::string equity_with_loan_after;
  std::optional<double> commission;
  std::optional<double> min_commission;
  std::optional<double> max_commission;
  std::string commission_currency;
  std::string warning_text;

  friend bool operator==(const OrderState&, const OrderState&) = default;
};

/// One contract description of a SYMBOL_SAMPLES answer.
struct ContractDescription {
  Contract
      contract;  ///< con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
  std::vector<std::string> derivative_sec_types;

  friend bool operator==(const ContractDescription&, const ContractDescription&) = default;
};

/// One CONTRACT_DATA record.
struct ContractDetails {
  Contract contract;  ///< with con_id, symbol, sec_type, currency, multiplier, ...
  std::string market_name;
  double min_tick = 0;
  std::string order_types;
  std::string valid_exchanges;
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;  ///< \uXXXX escapes decoded
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  ///< raw text, sessions separated by ';'
  std::string liquid_hours;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::vector<std::pair<std::string, std::string>> sec_id_list;
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;

  friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

}  // namespace tws
