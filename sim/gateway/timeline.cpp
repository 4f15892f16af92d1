/*
 * Turns one timeline step into a change of the gateway's orders and positions plus the messages
 * that report it. A fill runs through both: the orders produce the executions, and these are then
 * booked into the positions, whose new state is appended to the same answer.
 */
#include "timeline.h"

#include <tws/field_reader.h>
#include <tws/field_writer.h>

#include <algorithm>
#include <variant>

#include "records.h"

namespace velmo::sim {
namespace {

const PositionSpec& book_fill(std::vector<PositionSpec>& positions, const OrderSpec& order,
                              const tws::ExecutionData& execution) {
  const double signed_quantity = execution.side == "BOT" ? execution.shares : -execution.shares;
  const auto held = std::find_if(positions.begin(), positions.end(), [&](const PositionSpec& p) {
    return p.account == order.account && p.contract.symbol == order.contract.symbol;
  });
  if (held == positions.end()) {
    return positions.emplace_back(PositionSpec{
        order.account, order.contract, tws::format_double(signed_quantity), execution.price});
  }
  const double before = tws::parse_double(held->position).value_or(0);
  const double after = before + signed_quantity;
  // Adding to the position moves its average cost; reducing it leaves the average as it was.
  if (before * signed_quantity > 0 && after != 0) {
    // Both quantities carry their sign, so shorts work too. Long 100 at 10 plus 50 at 13 gives
    // 1650 / 150 = 11; short 100 at 20 plus 100 at 22 gives -4200 / -200 = 21.
    held->avg_cost = (before * held->avg_cost + signed_quantity * execution.price) / after;
  } else if (before == 0) {
    held->avg_cost = execution.price;
  }
  // A position closed out stays in the list with quantity 0, so the closing is reported and a
  // later fill finds it again.
  held->position = tws::format_double(after);
  return *held;
}

}  // namespace

std::vector<tws::IncomingMessage> book_fills(GatewayCore& core,
                                             const std::vector<tws::IncomingMessage>& messages) {
  std::vector<tws::IncomingMessage> changes;
  for (const auto& message : messages) {
    const auto* execution = std::get_if<tws::ExecutionData>(&message);
    if (execution == nullptr) continue;
    const OrderSpec* order = core.orders.order_of(*execution);
    if (order == nullptr) continue;
    // Turned into a message at once: the reference points into core.positions, and a later fill
    // that opens a position may move its elements.
    changes.push_back(records::position(book_fill(core.positions, *order, *execution)));
  }
  if (!changes.empty()) core.positions_changed();
  return changes;
}

std::vector<tws::IncomingMessage> apply_timeline_step(GatewayCore& core, const TimelineStep& step) {
  if (step.action == "place") return core.orders.place_working(*step.order);
  if (step.action == "notice") return {records::error(-1, step.code, step.text)};
  const auto target = core.orders.open_order(step.target);
  if (!target) return {};
  if (step.action == "cancel") return core.orders.cancel(*target);
  auto out = core.orders.fill_open(*target);
  const auto changes = book_fills(core, out);
  out.insert(out.end(), changes.begin(), changes.end());
  return out;
}

}  // namespace velmo::sim
