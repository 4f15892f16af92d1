/*
 * Keeps two parallel vectors, orders and their keys, in step as order messages arrive. Each
 * message is matched to a slot by a linear search over the keys, then goes through put, the one
 * place that replaces, appends or erases after construction. Status and execution messages change
 * a copy of a listed order and never add one.
 */
#include "ibkr/stream/open_orders.h"

#include <algorithm>
#include <cstddef>

#include "ibkr/decode/convert.h"

namespace velmo::ibkr {

namespace {

/// Normalized statuses of orders that are done: TWS stops listing them as open.
bool is_done(const Order& order) { return order.status == "FILLED" || order.status == "CANCELLED"; }

}  // namespace

OpenOrders::OpenOrders(std::vector<Order> snapshot, std::vector<OrderKey> keys)
    : orders_(std::move(snapshot)), keys_(std::move(keys)) {
  keys_.resize(orders_.size());  // an order without a key is matched by nothing
}

std::size_t OpenOrders::find(const OrderKey& key) const {
  std::size_t at = 0;
  while (at < keys_.size() && !same_order(keys_[at], key)) ++at;
  // A miss gives the list's length, which put takes as the slot for appending.
  return at;
}

std::optional<OpenOrdersChange> OpenOrders::put(std::size_t at, const OrderKey& key, Order order) {
  const bool listed = at < orders_.size();
  if (is_done(order)) {
    if (!listed) return std::nullopt;
    orders_.erase(orders_.begin() + static_cast<std::ptrdiff_t>(at));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    // Later orders move down one slot: erasing slot 1 of 3 turns slot 2 into slot 1, so changes
    // must be replayed in order.
    return OpenOrdersChange{OrderListChange::erase, at};
  }
  if (listed) {
    orders_[at] = std::move(order);
    if (keys_[at].perm_id == 0) keys_[at].perm_id = key.perm_id;  // learnt late
  } else {
    orders_.push_back(std::move(order));
    keys_.push_back(key);
  }
  return OpenOrdersChange{OrderListChange::put, at};
}

std::optional<OpenOrdersChange> OpenOrders::update(const OrderKey& key, Order order) {
  return put(find(key), key, std::move(order));
}

std::optional<OpenOrdersChange> OpenOrders::apply_status(const tws::OrderStatus& status) {
  const OrderKey key = order_key(status);
  const std::size_t at = find(key);
  if (at == orders_.size()) return std::nullopt;
  Order order = orders_[at];
  apply_order_status(order, status);
  return put(at, key, std::move(order));
}

std::optional<OpenOrdersChange> OpenOrders::apply_execution(const tws::ExecutionData& execution) {
  const OrderKey key = order_key(execution);
  const std::size_t at = find(key);
  if (at == orders_.size()) return std::nullopt;
  Order order = orders_[at];
  // The fill never goes backwards: with 70 of 100 filled, a late execution reporting 50 keeps 70,
  // leaving 30.
  const double filled = std::max(order.filledQuantity.value_or(0), execution.cum_qty);
  order.filledQuantity = filled;
  if (execution.avg_price > 0) order.averagePrice = execution.avg_price;
  if (order.quantity) {
    order.remainingQuantity = std::max(0.0, *order.quantity - filled);
    // Set before put, which decides by status whether the order leaves the list. An order without
    // a quantity keeps its status.
    if (*order.remainingQuantity <= 0) order.status = normalize_order_status("Filled");
  }
  return put(at, key, std::move(order));
}

}  // namespace velmo::ibkr
