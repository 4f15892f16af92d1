#pragma once
/// The account's open orders as the order stream knows them: the list the snapshot of connect
/// showed, updated with every order message. Each update says what it changed in the list, so
/// that the stream sends that change alone (the state holds the same list and makes the same
/// change to it).
#include <tws/messages.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "ibkr/decode/order_join.h"
#include "velmo/events.h"
#include "velmo/types.h"

namespace velmo::ibkr {

/// What one update did to the list: put an order at `slot` (`slot` is the list's length before
/// an order joins its end) or took the order at `slot` out of it.
struct OpenOrdersChange {
  OrderListChange change = OrderListChange::put;
  std::size_t slot = 0;
};

class OpenOrders {
 public:
  /// Starts from the orders of the snapshot, in the snapshot's order, with the key of each
  /// (`keys` as long as `snapshot`).
  OpenOrders(std::vector<Order> snapshot, std::vector<OrderKey> keys);

  /// Puts `order` in place of the order `key` names, or appends it when it is new. A filled or
  /// cancelled order leaves the list: the gateway no longer lists it among the open orders.
  /// Nothing when the list stays as it was (a finished order it did not hold).
  std::optional<OpenOrdersChange> update(const OrderKey& key, Order order);
  /// Applies a status to the listed order it is about (one known from the snapshot only, whose
  /// data the stream has not seen: TWS reports a cancel or a fill of it by status alone).
  /// Nothing when no listed order is the status's.
  std::optional<OpenOrdersChange> apply_status(const tws::OrderStatus& status);

  /// Applies an execution's cumulative fill to the listed order it is about, as
  /// OrderJoin::on_execution does; nothing when no listed order is the execution's.
  std::optional<OpenOrdersChange> apply_execution(const tws::ExecutionData& execution);

  const std::vector<Order>& orders() const noexcept { return orders_; }

 private:
  /// The listed order `key` names, or orders_.size().
  std::size_t find(const OrderKey& key) const;
  std::optional<OpenOrdersChange> put(std::size_t at, const OrderKey& key, Order order);

  std::vector<Order> orders_;
  std::vector<OrderKey> keys_;  // the key of each of orders_
};

}  // namespace velmo::ibkr
