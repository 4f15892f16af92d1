// The fat-finger limits (see limits.h).
#include "trading/limits.h"

#include <fmt/format.h>

#include <cmath>

#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

/// The price a market order's notional is taken at: what the order would pay or receive.
std::optional<double> market_price(const OrderRequest& request,
                                   const std::optional<PriceQuote>& quote) {
  if (!quote) return std::nullopt;
  // The side that is needed may be missing from a quote that exists; the result is then empty and
  // check_limits refuses the order.
  return request.side == OrderSide::buy ? quote->ask : quote->bid;
}

/// The last trade, else the middle of bid and ask.
std::optional<double> reference_price(const std::optional<PriceQuote>& quote) {
  if (!quote) return std::nullopt;
  // A last price of zero or below is ignored in favour of the middle: bid 10 and ask 10.2 give
  // 10.1. usable_for in order_command.cpp applies the same conditions and must change together
  // with this.
  if (quote->last && *quote->last > 0) return quote->last;
  if (quote->bid && quote->ask) return (*quote->bid + *quote->ask) / 2;
  return std::nullopt;
}

}  // namespace

bool limits_need_quote(const TradingConfig& limits, const OrderRequest& request) {
  // A limit order's notional comes from its own price, and a market order has no limit price to
  // compare, so in those cases the caller can skip waiting for a quote.
  if (request.type == OrderType::market) return limits.max_order_notional.has_value();
  return limits.max_price_deviation.has_value();
}

std::optional<std::string> check_limits(const TradingConfig& limits, const OrderRequest& request,
                                        const std::optional<PriceQuote>& quote) {
  // Goes first because it needs no price: an excessive quantity is refused even when no quote
  // arrived.
  if (limits.max_order_quantity && request.quantity > *limits.max_order_quantity) {
    return fmt::format("The quantity {} is above max_order_quantity {}",
                       quantity_text(request.quantity), quantity_text(*limits.max_order_quantity));
  }
  const bool market = request.type == OrderType::market;
  if (limits.max_order_notional) {
    const std::optional<double> price = market ? market_price(request, quote) : request.limit_price;
    if (!price) {
      return fmt::format(
          "No {} for {} within 2 s: the order's notional cannot be checked against "
          "max_order_notional",
          request.side == OrderSide::buy ? "ask" : "bid", printable(request.symbol));
    }
    // Buying 100 at an ask of 50.25 gives 5025, which a limit of 5000 refuses.
    const double notional = request.quantity * *price;
    // A notional equal to the limit but for binary noise (3 x 0.1) passes.
    if (notional > *limits.max_order_notional * (1 + 1e-12)) {
      return fmt::format("The notional {} ({} x {}) is above max_order_notional {}",
                         price_text(notional), quantity_text(request.quantity), price_text(*price),
                         price_text(*limits.max_order_notional));
    }
  }
  if (limits.max_price_deviation && !market && request.limit_price) {
    const std::optional<double> reference = reference_price(quote);
    if (!reference) {
      return "No quote within 2 s: the limit price cannot be checked against "
             "max_price_deviation";
    }
    // The deviation is a fraction of the reference, in either direction, and the limit is one too:
    // a price of 106 against 100 gives 0.06, refused by a limit of 0.05. The message shows 6.00 %
    // for the deviation but prints the limit as the fraction 0.05.
    const double deviation = std::abs(*request.limit_price - *reference) / *reference;
    // A deviation equal to the limit but for binary noise passes.
    if (deviation > *limits.max_price_deviation + 1e-12) {
      return fmt::format(
          "The limit price {} is {:.2f} % away from the last price {}: above "
          "max_price_deviation {}",
          price_text(*request.limit_price), deviation * 100, price_text(*reference),
          quantity_text(*limits.max_price_deviation));
    }
  }
  return std::nullopt;
}

}  // namespace velmo::cli::trading
