#pragma once
/// The account's open orders as the order stream knows them. The state replaces its whole
/// order list with the list an OrdersUpdated carries, so the stream cannot send one changed
/// order: it keeps the list the snapshot of connect showed, updates it with every order
/// message, and sends all of it.

#include <vector>

#include "velmo/types.h"

namespace velmo::ibkr {

class OpenOrders {
 public:
  /// Starts from the orders of the snapshot, in the snapshot's order.
  explicit OpenOrders(std::vector<Order> snapshot);

  /// Puts `order` in place of the order with the same order id, or appends it when it is new.
  /// A filled or cancelled order leaves the list: the gateway no longer lists it among the
  /// open orders.
  void update(Order order);

  const std::vector<Order>& orders() const noexcept { return orders_; }

 private:
  std::vector<Order> orders_;
};

}  // namespace velmo::ibkr
