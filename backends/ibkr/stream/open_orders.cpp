#include "ibkr/stream/open_orders.h"

#include <algorithm>

namespace velmo::ibkr {

namespace {

/// Normalized statuses of orders that are done: TWS stops listing them as open.
bool is_done(const Order& order) { return order.status == "FILLED" || order.status == "CANCELLED"; }

}  // namespace

OpenOrders::OpenOrders(std::vector<Order> snapshot) : orders_(std::move(snapshot)) {}

void OpenOrders::update(Order order) {
  const auto same = std::find_if(orders_.begin(), orders_.end(),
                                 [&](const Order& o) { return o.orderId == order.orderId; });
  if (is_done(order)) {
    if (same != orders_.end()) orders_.erase(same);
  } else if (same != orders_.end()) {
    *same = std::move(order);
  } else {
    orders_.push_back(std::move(order));
  }
}

}  // namespace velmo::ibkr
