#pragma once
/// The account's open orders as the order stream knows them. The state replaces its whole
/// order list with the list an OrdersUpdated carries, so the stream cannot send one changed
/// order: it keeps the list the snapshot of connect showed, updates it with every order
/// message, and sends all of it.

#include <tws/messages.h>

#include <vector>

#include "ibkr/decode/order_join.h"
#include "velmo/types.h"

namespace velmo::ibkr {

class OpenOrders {
 public:
  /// Starts from the orders of the snapshot, in the snapshot's order, with the key of each
  /// (`keys` as long as `snapshot`).
  OpenOrders(std::vector<Order> snapshot, std::vector<OrderKey> keys);

  /// Puts `order` in place of the order `key` names, or appends it when it is new. A filled or
  /// cancelled order leaves the list: the gateway no longer lists it among the open orders.
  void update(const OrderKey& key, Order order);
  /// Applies a status to the listed order it is about (one known from the snapshot only, whose
  /// data the stream has not seen: TWS reports a cancel or a fill of it by status alone).
  /// False when no listed order is the status's.
  bool apply_status(const tws::OrderStatus& status);

  /// Applies an execution's cumulative fill to the listed order it is about, as
  /// OrderJoin::on_execution does; false when no listed order is the execution's.
  bool apply_execution(const tws::ExecutionData& execution);

  const std::vector<Order>& orders() const noexcept { return orders_; }

 private:
  /// The listed order `key` names, or orders_.size().
  std::size_t find(const OrderKey& key) const;
  void put(std::size_t at, const OrderKey& key, Order order);

  std::vector<Order> orders_;
  std::vector<OrderKey> keys_;  // the key of each of orders_
};

}  // namespace velmo::ibkr
