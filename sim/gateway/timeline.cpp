#include "timeline.h"

#include <tws/field_reader.h>

#include <algorithm>
#include <sstream>

#include "records.h"

namespace velmo::sim {
namespace {

std::string decimal_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

const PositionSpec& book_fill(std::vector<PositionSpec>& positions, const OrderSpec& order) {
  const double quantity = tws::parse_double(order.quantity).value_or(0);
  const double signed_quantity = order.action == "BUY" ? quantity : -quantity;
  const auto held = std::find_if(positions.begin(), positions.end(), [&](const PositionSpec& p) {
    return p.account == order.account && p.contract.symbol == order.contract.symbol;
  });
  if (held == positions.end()) {
    return positions.emplace_back(PositionSpec{
        order.account, order.contract, decimal_text(signed_quantity), order.avg_fill_price});
  }
  const double before = tws::parse_double(held->position).value_or(0);
  const double after = before + signed_quantity;
  // Adding to the position moves its average cost; reducing it leaves the average as it was.
  if (before * signed_quantity > 0 && after != 0) {
    held->avg_cost = (before * held->avg_cost + signed_quantity * order.avg_fill_price) / after;
  } else if (before == 0) {
    held->avg_cost = order.avg_fill_price;
  }
  held->position = decimal_text(after);
  return *held;
}

std::vector<tws::IncomingMessage> apply_timeline_step(GatewayCore& core, const TimelineStep& step) {
  if (step.action == "place") return core.orders.place_working(*step.order);
  if (step.action == "notice") return {records::error(-1, step.code, step.text)};
  const auto target = core.orders.open_order(step.target);
  if (!target) return {};
  if (step.action == "cancel") return core.orders.cancel(*target);
  OrderSpec filled;
  auto out = core.orders.fill_open(*target, filled);
  out.push_back(records::position(book_fill(core.positions, filled)));
  core.positions_changed();
  return out;
}

}  // namespace velmo::sim
