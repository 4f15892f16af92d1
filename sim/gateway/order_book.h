// The gateway's orders: those of the scenario plus those placed since start, shared by every
// connection. Placing and cancelling produce the answers a gateway sends for them (status
// sequences, fills at the quote, partial fills, rejections, 10147 for an unknown order id).
// Used on the server thread only.
#pragma once

#include <tws/messages.h>
#include <velmo/sim/scenario.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sim {

class OrderBook {
 public:
  explicit OrderBook(const Scenario& scenario);

  /// The id NEXT_VALID_ID announces: above every order id seen so far.
  int next_valid_id() const noexcept { return next_valid_id_; }

  /// Answers to a PLACE_ORDER (fields as received, message id first) from `client_id`;
  /// `positions` are the gateway's, for what the order would open (the funds it needs).
  std::vector<tws::IncomingMessage> place(const std::vector<std::string>& request, int client_id,
                                          const std::vector<PositionSpec>& positions);
  /// The rest of the open order `order_id` fills at its average price so far: nothing when it
  /// is no longer open or has filled nothing yet.
  std::vector<tws::IncomingMessage> fill_rest(int order_id);
  /// Whether the order is open with a part of it filled.
  bool partly_filled(int order_id) const;
  /// A quote of `symbol` went out: later fills of the symbol are at it. Absent members keep
  /// their value.
  void note_quote(const std::string& symbol, const QuoteTick& tick);
  /// Answers to a CANCEL_ORDER for `order_id`.
  std::vector<tws::IncomingMessage> cancel(int order_id);
  /// OPEN_ORDER / ORDER_STATUS pairs of every open order (without OPEN_ORDER_END).
  std::vector<tws::IncomingMessage> open_orders() const;
  /// The same framed, in one buffer: encoded once, and again only after the orders change.
  std::shared_ptr<const std::string> open_order_frames() const;

  // Changes made elsewhere (the timeline): the answers go to every connection.
  /// The open order `target` names: an order id, "oldest" or "newest". Orders placed in TWS
  /// itself (order id 0) have a key of their own below 0, which "oldest" and "newest" give too.
  std::optional<int> open_order(const std::string& target) const;
  /// OPEN_ORDER and ORDER_STATUS of the order under `key` (an open_order() answer).
  std::vector<tws::IncomingMessage> state_of(int key) const;
  /// The order `key` names (an order id, or the key of an order placed in TWS).
  const OrderSpec& order(int key) const { return orders_.at(key); }
  /// The order an execution is of (by permanent id), if the gateway knows it.
  const OrderSpec* order_of(const tws::ExecutionData& execution) const;
  /// `order` as a new working order under the next valid id: PreSubmitted, then Submitted.
  std::vector<tws::IncomingMessage> place_working(OrderSpec order);
  /// The open order fills whole (what remains of it).
  std::vector<tws::IncomingMessage> fill_open(int order_id);

  /// The answer to REQ_EXECUTIONS: every execution of the session's life for `account` (all
  /// accounts when empty) under `req_id`, each with its COMMISSION_REPORT, then the end.
  std::vector<tws::IncomingMessage> executions(int req_id, const std::string& account) const;

 private:
  /// The scenario's listing of the symbol and security type, if any.
  const ContractDetailsSpec* listing(const std::string& symbol, const std::string& sec_type) const;
  /// The contract's last price, else the order handling's default.
  double last_price(const OrderSpec& order) const;
  /// Where a timeline fill executes: the limit price, else the last price.
  double fill_price(const OrderSpec& order) const;
  /// The side of the quote a marketable order takes: the ask for a buy, the bid for a sell.
  std::optional<double> quote_price(const OrderSpec& order) const;
  /// Where a placed order fills now, if it does.
  std::optional<double> placed_fill_price(const OrderSpec& order) const;
  /// ERR_MSG 201 when the order's value exceeds the account's available funds (or the knob
  /// says it always does).
  std::optional<tws::ErrorMessage> funds_refusal(const OrderSpec& order, double price,
                                                 const std::vector<PositionSpec>& positions) const;
  /// `shares` of `order` execute at `price`: EXECUTION_DATA, the order's new state,
  /// COMMISSION_REPORT.
  void execute(OrderSpec& order, double shares, double price,
               std::vector<tws::IncomingMessage>& out);

  const Scenario& scenario_;
  std::map<int, OrderSpec> orders_;
  std::vector<int> listed_;                  // open orders in the order the gateway lists them
  std::map<std::string, QuoteTick> quotes_;  // the last quote of each symbol
  int next_valid_id_;
  std::int64_t next_perm_id_ = 1376585100;
  int next_exec_ = 1;
  /// Every fill's EXECUTION_DATA and COMMISSION_REPORT, in the order they were sent.
  std::vector<std::pair<tws::ExecutionData, tws::CommissionReport>> fills_;
  /// open_order_frames(); reset by every change of the orders.
  mutable std::shared_ptr<const std::string> open_order_frames_;
};

}  // namespace velmo::sim
