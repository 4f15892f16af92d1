/*
 * Remembers the latest data and the latest status of each order, and builds a model order from the
 * two when a message changes either. A message's key leads through the index to a slot number, and
 * the slot to the entry, so an order known first by its order id and later by its permanent id
 * stays one entry. Open-order data and statuses can come through on_update, while executions must
 * be handed to on_execution directly. joined and data_of only look up and add no entry. An entry
 * stays until forget removes it.
 */
#include "ibkr/decode/order_join.h"

#include <algorithm>
#include <variant>

#include "ibkr/decode/convert.h"

namespace velmo::ibkr {

OrderKey order_key(const tws::OpenOrder& data) { return {data.order_id, data.order.perm_id}; }
OrderKey order_key(const tws::OrderStatus& status) { return {status.order_id, status.perm_id}; }
OrderKey order_key(const tws::ExecutionData& execution) {
  return {execution.order_id, execution.perm_id};
}

// {5, 0} and {5, 900} match by order id, while {5, 900} and {5, 901} differ despite the shared
// order id. {0, 0} matches nothing, not even itself.
bool same_order(const OrderKey& a, const OrderKey& b) {
  if (a.perm_id != 0 && b.perm_id != 0) return a.perm_id == b.perm_id;
  return a.order_id != 0 && a.order_id == b.order_id;
}

std::optional<std::size_t> OrderIndex::find(const OrderKey& key) const {
  if (key.perm_id != 0) {
    if (const auto it = by_perm_id_.find(key.perm_id); it != by_perm_id_.end()) return it->second;
  }
  if (key.order_id == 0) return std::nullopt;
  const auto it = by_order_id_.find(key.order_id);
  if (it == by_order_id_.end()) return std::nullopt;
  const auto [perm_id, slot] = it->second;
  // Order ids repeat across clients, so a hit by order id alone is checked again. If id 7 was
  // stored with permanent id 111, the key {7, 222} finds nothing and is treated as a new order.
  if (!same_order(key, OrderKey{key.order_id, perm_id})) return std::nullopt;
  return slot;
}

// The latest add wins: when an order id comes back with another permanent id, it leads to the new
// slot, and the older order is still found by its permanent id.
void OrderIndex::add(const OrderKey& key, std::size_t slot) {
  if (key.perm_id != 0) by_perm_id_.insert_or_assign(key.perm_id, slot);
  if (key.order_id != 0) by_order_id_.insert_or_assign(key.order_id, std::pair{key.perm_id, slot});
}

void OrderIndex::remove(const OrderKey& key, std::size_t slot) {
  if (key.perm_id != 0) {
    // The slot is compared because the id may have been given to another order since, whose index
    // entry must survive.
    if (const auto it = by_perm_id_.find(key.perm_id);
        it != by_perm_id_.end() && it->second == slot) {
      by_perm_id_.erase(it);
    }
  }
  if (key.order_id != 0) {
    if (const auto it = by_order_id_.find(key.order_id);
        it != by_order_id_.end() && it->second.second == slot) {
      by_order_id_.erase(it);
    }
  }
}

// The returned reference outlives later insertions, since unordered_map does not move its
// elements, but not a forget of the same order.
OrderJoin::Entry& OrderJoin::entry(const OrderKey& key) {
  if (const auto slot = index_.find(key)) {
    index_.add(key, *slot);  // a permanent id learnt late finds the entry too
    Entry& found = entries_.at(*slot);
    // Only a missing half is filled in; an id already known is not overwritten.
    if (found.key.perm_id == 0) found.key.perm_id = key.perm_id;
    if (found.key.order_id == 0) found.key.order_id = key.order_id;
    return found;
  }
  // The counter only goes up, so a forgotten order's slot is not handed to another order.
  const std::size_t slot = next_slot_++;
  index_.add(key, slot);
  Entry& added = entries_[slot];
  added.key = key;
  return added;
}

void OrderJoin::forget(const OrderKey& key) {
  const auto slot = index_.find(key);
  if (!slot) return;
  const auto it = entries_.find(*slot);
  if (it == entries_.end()) return;
  // Both keys are taken out, as the caller's may hold an id that the entry's lacks. The entry is
  // erased last because its key is read here.
  index_.remove(it->second.key, *slot);
  index_.remove(key, *slot);
  entries_.erase(it);
}

Order OrderJoin::on_open_order(const tws::OpenOrder& data) {
  Entry& e = entry(order_key(data));
  // A repeated message is copied into the record already allocated.
  if (e.data) {
    *e.data = data;
  } else {
    e.data = std::make_unique<tws::OpenOrder>(data);
  }
  return join(data, e.status ? &*e.status : nullptr);
}

Order OrderJoin::joined(const tws::OpenOrder& data) const {
  const auto slot = index_.find(order_key(data));
  const auto it = slot ? entries_.find(*slot) : entries_.end();
  const LatestStatus* status =
      it != entries_.end() && it->second.status ? &*it->second.status : nullptr;
  return join(data, status);
}

Order OrderJoin::join(const tws::OpenOrder& data, const LatestStatus* latest) {
  if (latest == nullptr) return order_from_ibkr(data, std::nullopt);
  // The converter reads these fields of a status and no other (a test holds the two to that).
  tws::OrderStatus status;
  status.order_id = data.order_id;
  status.status = latest->status;
  status.filled = latest->filled;
  status.remaining = latest->remaining;
  status.avg_fill_price = latest->avg_fill_price;
  return order_from_ibkr(data, status);
}

std::optional<Order> OrderJoin::on_status(const tws::OrderStatus& status) {
  Entry& e = entry(order_key(status));
  // The status replaces the remembered one whole, including figures that on_execution worked out.
  e.status = LatestStatus{status.status, status.filled, status.remaining, status.avg_fill_price};
  if (!e.data) return std::nullopt;
  return order_from_ibkr(*e.data, status);
}

std::optional<Order> OrderJoin::on_execution(const tws::ExecutionData& execution) {
  Entry& e = entry(order_key(execution));
  // Without the order's data nor a status there is no total to count the rest from: the
  // status that comes with the fill tells all.
  if (!e.data && !e.status) return std::nullopt;
  LatestStatus latest = e.status.value_or(LatestStatus{});
  if (latest.status.empty() && e.data) latest.status = e.data->state.status;
  // A late execution cannot lower the figure: with 60 known, a cumulative 40 leaves 60.
  latest.filled = std::max(latest.filled, execution.cum_qty);
  latest.avg_fill_price = execution.avg_price;
  if (e.data) {
    // With a total of 100 and 60 filled, 40 remain; at 100 filled, 0 remain and the word becomes
    // "Filled". The lower bound of 0 holds when more than the total is filled.
    latest.remaining = std::max(0.0, e.data->order.total_quantity - latest.filled);
    if (latest.remaining <= 0) latest.status = "Filled";
  }
  e.status = latest;
  if (!e.data) return std::nullopt;
  return join(*e.data, &*e.status);
}

std::optional<Order> OrderJoin::on_update(const tws::OrderUpdate& update) {
  if (const auto* status = std::get_if<tws::OrderStatus>(&update)) return on_status(*status);
  if (const auto* data = std::get_if<tws::OpenOrder>(&update)) return on_open_order(*data);
  return std::nullopt;
}

// The join owns the record: the pointer is good until the order is forgotten, and later data for
// the order overwrites what it points to.
const tws::OpenOrder* OrderJoin::data_of(const OrderKey& key) const {
  const auto slot = index_.find(key);
  const auto it = slot ? entries_.find(*slot) : entries_.end();
  if (it == entries_.end() || !it->second.data) return nullptr;
  return it->second.data.get();
}

}  // namespace velmo::ibkr
