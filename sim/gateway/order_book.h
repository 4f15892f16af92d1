// The gateway's orders: those of the scenario plus those placed since start, shared by every
// connection. Placing and cancelling produce the answers a gateway sends for them (status
// sequences, fills, 10147 for an unknown order id). Used on the server thread only.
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

  /// Answers to a PLACE_ORDER (fields as received, message id first) from `client_id`.
  std::vector<tws::IncomingMessage> place(const std::vector<std::string>& request, int client_id);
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
  /// `order` as a new working order under the next valid id: PreSubmitted, then Submitted.
  std::vector<tws::IncomingMessage> place_working(OrderSpec order);
  /// The open order fills whole; the filled order is put in `filled`.
  std::vector<tws::IncomingMessage> fill_open(int order_id, OrderSpec& filled);

  /// The answer to REQ_EXECUTIONS: every execution of the session's life for `account` (all
  /// accounts when empty) under `req_id`, each with its COMMISSION_REPORT, then the end.
  std::vector<tws::IncomingMessage> executions(int req_id, const std::string& account) const;

 private:
  ContractSpec contract_for(const std::vector<std::string>& request) const;
  double fill_price(const OrderSpec& order) const;
  std::vector<tws::IncomingMessage> fill(OrderSpec& order);

  const Scenario& scenario_;
  std::map<int, OrderSpec> orders_;
  std::vector<int> listed_;  // open orders in the order the gateway lists them
  int next_valid_id_;
  std::int64_t next_perm_id_ = 1376585100;
  int next_exec_ = 1;
  /// Every fill's EXECUTION_DATA and COMMISSION_REPORT, in the order they were sent.
  std::vector<std::pair<tws::ExecutionData, tws::CommissionReport>> fills_;
  /// open_order_frames(); reset by every change of the orders.
  mutable std::shared_ptr<const std::string> open_order_frames_;
};

}  // namespace velmo::sim
