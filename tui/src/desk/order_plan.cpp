// What a hotkey sends (see order_plan.h).
#include "desk/order_plan.h"

#include <fmt/format.h>

#include <cmath>

#include "trading/close_command.h"
#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::tui {

namespace {

using cli::trading::quantity_text;

/// A price that crosses the spread, put on the tick away from the trader's side of it: a buy
/// rounded up, a sell rounded down, so the order stays marketable. A price on the tick but for
/// binary noise stays where it is.
std::expected<double, std::string> marketable_on_tick(double price, double tick, OrderSide side) {
  if (!std::isfinite(price) || !(price > 0)) {
    return std::unexpected(
        fmt::format("the limit price {} is not above 0", cli::trading::price_text(price, tick)));
  }
  // fit_to_tick rounds toward the trader's safety (a buy down, a sell up); a marketable limit
  // rounds the other way, which is its rounding for the opposite side.
  const OrderSide opposite = side == OrderSide::buy ? OrderSide::sell : OrderSide::buy;
  return cli::trading::fit_to_tick(price, tick, opposite, true);
}

/// The side of the quote a marketable order of `side` is priced from, fresh enough to price
/// from, or why there is none.
std::expected<double, std::string> quote_price(const PlanInput& input, OrderSide side) {
  const std::string symbol = printable(input.symbol);
  const auto found = input.state.quotes.find(input.symbol);
  if (!input.quote_received || found == input.state.quotes.end())
    return std::unexpected(fmt::format("no quote for {} yet", symbol));
  const auto age = input.now - *input.quote_received;
  if (age > kQuoteMaxAge) {
    // The whole seconds the quote line shows for it.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(age).count();
    return std::unexpected(
        fmt::format("the quote for {} is more than {} s old (no update for {} s)", symbol,
                    kQuoteMaxAge.count(), seconds));
  }
  // Delayed data is fresh on arrival and minutes old in the market: never priced from.
  if (found->second.delayed)
    return std::unexpected(fmt::format("the quote for {} is delayed", symbol));
  const auto& price = side == OrderSide::buy ? found->second.ask : found->second.bid;
  if (!price) {
    return std::unexpected(
        fmt::format("the quote for {} has no {}", symbol, side == OrderSide::buy ? "ask" : "bid"));
  }
  return *price;
}

/// DXtrade takes quantities in the instrument's increments: one off them is refused, never
/// rounded (a hotkey's quantity is what the trader configured).
std::expected<void, std::string> fits_quantity_increment(const PlanInput& input, double quantity) {
  if (input.broker == "ibkr" || input.instrument == nullptr) return {};
  const auto& increment = input.instrument->quantityIncrement;
  if (!increment || !(*increment > 0)) return {};
  const double fitted = cli::trading::floor_to_increment(quantity, *increment);
  if (std::abs(fitted - quantity) <= 1e-9 * std::max(1.0, std::abs(quantity))) return {};
  return std::unexpected(
      fmt::format("the quantity {} is not a whole multiple of {}'s quantity "
                  "increment {}",
                  quantity_text(quantity), printable(input.symbol), quantity_text(*increment)));
}

/// A limit of `side` at the quote plus (buy) or minus (sell) `offset`, on the tick.
std::expected<PlannedOrder, std::string> priced_order(const PlanInput& input, OrderSide side,
                                                      double quantity, double offset) {
  const auto price = quote_price(input, side);
  if (!price) return std::unexpected(price.error());
  const double tick = price_increment(input);
  const auto limit =
      marketable_on_tick(side == OrderSide::buy ? *price + offset : *price - offset, tick, side);
  if (!limit) return std::unexpected(limit.error());
  PlannedOrder planned;
  planned.request.symbol = input.symbol;
  planned.request.side = side;
  planned.request.quantity = quantity;
  planned.request.type = OrderType::limit;
  planned.request.limit_price = *limit;
  planned.tick = tick;
  planned.quote_received = input.quote_received;
  return planned;
}

/// The closing order of `quantity` of a position (signed `held`): at market, or with an offset a
/// marketable limit.
std::expected<Plan, std::string> closing_order(const Hotkey& hotkey, const PlanInput& input,
                                               double held, double quantity) {
  const OrderSide side = held < 0 ? OrderSide::buy : OrderSide::sell;
  PlannedOrder planned;
  if (hotkey.binding.price_offset) {
    auto priced = priced_order(input, side, quantity, *hotkey.binding.price_offset);
    if (!priced) return std::unexpected(priced.error());
    planned = std::move(*priced);
  } else {
    planned.request.symbol = input.symbol;
    planned.request.side = side;
    planned.request.quantity = quantity;
    planned.request.type = OrderType::market;
  }
  if (input.broker != "ibkr") planned.request.position_effect = "CLOSING";
  planned.closing = true;
  return planned;
}

std::expected<Plan, std::string> plan_close(const Hotkey& hotkey, const PlanInput& input) {
  const Position* position = cli::trading::find_position(input.state, input.symbol);
  if (position == nullptr)
    return std::unexpected(fmt::format("no position in {} to close", printable(input.symbol)));
  const double held = position->quantity.value_or(0);
  const bool ibkr = input.broker == "ibkr";
  const bool half = hotkey.action == HotkeyAction::close_half;
  // Interactive Brokers trades whole shares here; DXtrade in the instrument's increments.
  double increment = 1;
  if (!ibkr && input.instrument != nullptr && input.instrument->quantityIncrement)
    increment = *input.instrument->quantityIncrement;
  auto size = cli::trading::close_size(held, half, std::nullopt, increment, std::nullopt);
  if (!size) return std::unexpected(size.error());
  if (!ibkr && !half && !hotkey.binding.price_offset) {
    const auto code = position->positionKey ? position->positionKey->positionCode : std::nullopt;
    if (!code || code->empty()) {
      return std::unexpected(
          fmt::format("the position in {} has no position code to close", printable(input.symbol)));
    }
    return PlannedClose{.position_code = *code,
                        .symbol = input.symbol,
                        .side = held < 0 ? OrderSide::buy : OrderSide::sell,
                        .quantity = *size};
  }
  return closing_order(hotkey, input, held, *size);
}

}  // namespace

std::string plan_ticket(const Plan& plan) {
  if (const auto* order = std::get_if<PlannedOrder>(&plan))
    return cli::trading::ticket_text(order->request, order->tick);
  const auto& close = std::get<PlannedClose>(plan);
  return fmt::format("CLOSE {} {} {}", to_text(close.side), quantity_text(close.quantity),
                     printable(close.symbol));
}

std::optional<std::string> stale_price(const Plan& plan,
                                       std::chrono::steady_clock::time_point now) {
  const auto* order = std::get_if<PlannedOrder>(&plan);
  if (order == nullptr || !order->quote_received) return std::nullopt;
  const auto age = now - *order->quote_received;
  if (age <= kQuoteMaxAge) return std::nullopt;
  return fmt::format("the quote that priced this ticket is {} s old: press the key again",
                     std::chrono::floor<std::chrono::seconds>(age).count());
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

std::expected<Plan, std::string> plan_hotkey(const Hotkey& hotkey, const PlanInput& input) {
  // The caller names the hotkey; the reason says what is missing.
  const auto refuse = [](const std::string& why) {
    return std::unexpected(fmt::format("{}: nothing sent", why));
  };
  if (hotkey.action == HotkeyAction::unknown) return refuse("unknown action");
  if (input.symbol.empty()) return refuse("no active instrument (Enter on a row, or / to search)");

  std::expected<Plan, std::string> plan = std::unexpected(std::string());
  switch (hotkey.action) {
    case HotkeyAction::limit_buy:
    case HotkeyAction::limit_sell: {
      if (!hotkey.binding.quantity) return refuse("no quantity");
      if (auto fits = fits_quantity_increment(input, *hotkey.binding.quantity); !fits)
        return refuse(fits.error());
      const OrderSide side =
          hotkey.action == HotkeyAction::limit_buy ? OrderSide::buy : OrderSide::sell;
      auto priced = priced_order(input, side, *hotkey.binding.quantity,
                                 hotkey.binding.price_offset.value_or(0));
      if (!priced) return refuse(priced.error());
      plan = std::move(*priced);
      break;
    }
    case HotkeyAction::close_half:
    case HotkeyAction::close_position:
      plan = plan_close(hotkey, input);
      break;
    case HotkeyAction::unknown:
      break;
  }
  if (!plan) return refuse(plan.error());
  if (auto* order = std::get_if<PlannedOrder>(&*plan); order != nullptr && input.broker != "ibkr" &&
                                                       input.instrument != nullptr &&
                                                       input.instrument->id) {
    order->request.instrument_id = input.instrument->id;
  }
  return plan;
}

}  // namespace velmo::tui
