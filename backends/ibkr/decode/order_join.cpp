#include "ibkr/decode/order_join.h"

#include <variant>

#include "ibkr/decode/convert.h"

namespace velmo::ibkr {

Order OrderJoin::on_open_order(const tws::OpenOrder& data) {
  open_orders_.insert_or_assign(data.order_id, data);
  return joined(data);
}

Order OrderJoin::joined(const tws::OpenOrder& data) const {
  const auto status = statuses_.find(data.order_id);
  return join(data, status == statuses_.end() ? nullptr : &status->second);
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
  statuses_.insert_or_assign(
      status.order_id,
      LatestStatus{status.status, status.filled, status.remaining, status.avg_fill_price});
  const auto data = open_orders_.find(status.order_id);
  if (data == open_orders_.end()) return std::nullopt;
  return order_from_ibkr(data->second, status);
}

std::optional<Order> OrderJoin::on_update(const tws::OrderUpdate& update) {
  if (const auto* status = std::get_if<tws::OrderStatus>(&update)) return on_status(*status);
  if (const auto* data = std::get_if<tws::OpenOrder>(&update)) return on_open_order(*data);
  return std::nullopt;
}

}  // namespace velmo::ibkr
