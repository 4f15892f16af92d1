// The order ticket's text and the checks an order's input passes (see ticket.h).
#include "trading/ticket.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "text/number.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

constexpr int kMaxDecimals = 8;

/// The fewest decimals (at most eight) that write `value` without loss.
int decimals_of(double value) {
  for (int d = 0; d < kMaxDecimals; ++d) {
    const double scaled = value * std::pow(10.0, d);
    // The tolerance grows with the value, so binary noise does not count as another decimal. For
    // 0.25 the scaled values are 0.25, 2.5 and 25; only the last is whole, which gives 2.
    if (std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::abs(scaled))) {
      return d;
    }
  }
  return kMaxDecimals;
}

// Takes binary noise off a product: 3 * 0.1 is 0.30000000000000004, and rounded to one decimal it
// is 0.3 again.
double round_to_decimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char holding a non-ASCII byte can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string quantity_text(double quantity) { return fmt::format("{}", quantity); }

std::string price_text(double price, std::optional<double> tick) {
  int decimals = 2;
  if (tick && *tick > 0) {
    // Two decimals are the floor: a tick of 1 or 0.05 gives two, a tick of 0.0001 gives four.
    decimals = std::max(decimals, decimals_of(*tick));
  } else {
    decimals = std::max(decimals, decimals_of(price));
  }
  return fmt::format("{:.{}f}", price, decimals);
}

// `tick` shapes the limit price only. A limit order without a price shows "-" in its place, so the
// ticket can be written for an incomplete request too.
std::string ticket_text(const OrderRequest& request, std::optional<double> tick) {
  const std::string price =
      request.type == OrderType::market
          ? std::string("MKT")
          : "LMT " + (request.limit_price ? price_text(*request.limit_price, tick) : "-");
  return fmt::format("{} {} {} {} {}", to_text(request.side), quantity_text(request.quantity),
                     printable(request.symbol), price, to_text(request.time_in_force));
}

std::optional<double> parse_decimal(std::string_view text) {
  return velmo::text::parse_number<double>(text);
}

std::optional<std::string> check_symbol(std::string_view symbol) {
  if (symbol.empty()) return "The symbol must not be empty";
  // Any difference between the symbol and its printable form means it holds something unprintable.
  // The message shows the escaped form, so the refusal itself cannot act on the terminal.
  if (printable(symbol) != symbol) {
    return fmt::format("The symbol {:?} holds characters that cannot be printed",
                       printable(symbol, Unsafe::kEscape));
  }
  return std::nullopt;
}

std::optional<std::string> check_order_input(std::string_view symbol, double quantity,
                                             std::optional<double> limit_price) {
  if (auto refused = check_symbol(symbol)) return refused;
  if (!std::isfinite(quantity) || !(quantity > 0)) {
    return fmt::format("The quantity must be a finite number above 0, not {}", quantity);
  }
  // No limit price is fine here: that is a market order.
  if (limit_price && (!std::isfinite(*limit_price) || !(*limit_price > 0))) {
    return fmt::format("The limit price must be a finite number above 0, not {}", *limit_price);
  }
  return std::nullopt;
}

std::expected<double, std::string> fit_to_tick(double limit_price, double increment, OrderSide side,
                                               bool round) {
  // Without a usable increment there is no grid to check against, so the price passes unchanged.
  // Written as a negation, the test also catches NaN.
  if (!(increment > 0) || !std::isfinite(increment)) return limit_price;
  const int decimals = std::max(decimals_of(increment), decimals_of(limit_price));
  const double steps = limit_price / increment;
  const double nearest = std::round(steps);
  // The division is seldom exact: 0.3 / 0.1 gives 2.9999999999999996, which must count as 3 steps.
  // The price is then rebuilt from the whole step count, which gives 0.3.
  if (std::abs(steps - nearest) <= 1e-9 * std::max(1.0, std::abs(steps))) {
    return round_to_decimals(nearest * increment, decimals);
  }
  const int tick_decimals = decimals_of(increment);
  // 150.27 on an increment of 0.05 is 3005.4 steps, so `below` is 3005 steps or 150.25 and `above`
  // is 3006 steps or 150.30.
  const double below = round_to_decimals(std::floor(steps) * increment, tick_decimals);
  const double above = round_to_decimals(std::ceil(steps) * increment, tick_decimals);
  if (round) {
    const double rounded = side == OrderSide::buy ? below : above;
    // A buy at 0.03 on an increment of 0.05 rounds down to 0, which is no valid limit price, so it
    // is refused even with `round`.
    if (rounded > 0) return rounded;
    return std::unexpected(fmt::format("The limit price {} rounds to 0 on the price increment {}",
                                       quantity_text(limit_price), quantity_text(increment)));
  }
  // A lower neighbour of 0 is left out of the message, since it could not be used as a price.
  std::string nearest_prices = below > 0 ? fmt::format("{} or {}", price_text(below, increment),
                                                       price_text(above, increment))
                                         : price_text(above, increment);
  return std::unexpected(
      fmt::format("The limit price {} is off the price increment {}: nearest valid prices {} "
                  "(or pass --round)",
                  quantity_text(limit_price), quantity_text(increment), nearest_prices));
}

// 10.7 in steps of 1 gives 10. A quantity smaller than one increment gives 0, so callers have to
// expect a result that cannot be ordered.
double floor_to_increment(double quantity, double increment) {
  if (!(increment > 0) || !std::isfinite(increment)) increment = 1;
  const double steps = quantity / increment;
  // A quantity that is a whole number of increments but for binary noise stays whole.
  const double whole = std::floor(steps + 1e-9);
  return round_to_decimals(whole * increment, decimals_of(increment));
}

}  // namespace velmo::cli::trading
