#include "desk/order_plan.h"

#include "trading/ticket.h"

namespace velmo::tui {

std::string plan_ticket(const Plan& plan) {
  if (const auto* order = std::get_if<PlannedOrder>(&plan))
    return cli::trading::ticket_text(order->request, order->tick);
  const auto& close = std::get<PlannedClose>(plan);
  return "CLOSE " + std::string(to_text(close.side)) + " " +
         cli::trading::quantity_text(close.quantity) + " " + close.symbol;
}

double price_increment(const PlanInput& input) {
  if (input.instrument != nullptr && input.instrument->priceIncrement &&
      *input.instrument->priceIncrement > 0)
    return *input.instrument->priceIncrement;
  if (const auto quote = input.state.quotes.find(input.symbol);
      quote != input.state.quotes.end() && quote->second.min_tick && *quote->second.min_tick > 0)
    return *quote->second.min_tick;
  return 0.01;
}

std::expected<Plan, std::string> plan_hotkey(const Hotkey&, const PlanInput&) {
  return std::unexpected(std::string("not yet"));
}

}  // namespace velmo::tui
