// The fat-finger limits of the [trading] table: inclusive edges, and no quote means no order.
#include "trading/limits.h"

#include <gtest/gtest.h>

namespace velmo::cli::trading {
namespace {

// Feeds check_limits a table of orders and limits, and limits_need_quote a few single-limit
// configurations. Two builders supply the inputs: one makes an AAPL quote with whichever of bid,
// ask and last a case wants present, the other makes an order. A table row joins a configuration,
// an order and an optional quote to the expected verdict. check_limits answers with an optional: a
// value is a refusal, an empty one a pass. No handle, state or channel is involved, so rows do not
// affect one another.
PriceQuote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  return q;
}

// The type follows from the limit: a price makes a limit order, std::nullopt a market order, so a
// case cannot pair the wrong type with its price.
OrderRequest order(OrderSide side, double quantity, std::optional<double> limit) {
  return OrderRequest{.symbol = "AAPL",
                      .side = side,
                      .quantity = quantity,
                      .type = limit ? OrderType::limit : OrderType::market,
                      .limit_price = limit};
}

struct LimitCase {
  const char* name;
  TradingConfig limits;
  OrderRequest request;
  std::optional<PriceQuote> quote;
  bool refused;
};

TEST(TradingLimits, InclusiveAndCheckedAgainstTheRightPrice) {
  const TradingConfig quantity_100{.max_order_quantity = 100};
  const TradingConfig notional_1000{.max_order_notional = 1000};
  const TradingConfig deviation_5{.max_price_deviation = 0.05};
  // Bid, ask and last differ so that a check against the wrong price changes a verdict: 10 shares
  // are 1010 at the ask and 990 at the bid, on either side of the 1000 limit.
  const auto q = quote(99, 101, 100);
  // In binary 3 x 0.1 comes out slightly above 0.3, yet that row must pass. In the mid-price row
  // (190 + 210) / 2 = 200, and 210 is exactly 5% above it.
  const LimitCase cases[] = {
      {"no limits", TradingConfig{}, order(OrderSide::buy, 1e9, std::nullopt), std::nullopt, false},
      {"quantity at the limit", quantity_100, order(OrderSide::buy, 100, 1.0), std::nullopt, false},
      {"quantity above", quantity_100, order(OrderSide::buy, 100.5, 1.0), std::nullopt, true},
      {"limit notional at the limit", notional_1000, order(OrderSide::buy, 10, 100.0), std::nullopt,
       false},
      {"limit notional of noise at the limit", TradingConfig{.max_order_notional = 0.3},
       order(OrderSide::buy, 3, 0.1), std::nullopt, false},
      {"limit notional above", notional_1000, order(OrderSide::buy, 10, 100.01), std::nullopt,
       true},
      // Market orders: a buy at the ask (10 x 101), a sell at the bid (10 x 99).
      {"market buy at the ask, above", notional_1000, order(OrderSide::buy, 10, std::nullopt), q,
       true},
      {"market sell at the bid, within", notional_1000, order(OrderSide::sell, 10, std::nullopt), q,
       false},
      {"market buy at the ask, exactly", TradingConfig{.max_order_notional = 1010},
       order(OrderSide::buy, 10, std::nullopt), q, false},
      {"market without a quote", notional_1000, order(OrderSide::buy, 1, std::nullopt),
       std::nullopt, true},
      {"market buy with a bid only", notional_1000, order(OrderSide::buy, 1, std::nullopt),
       quote(99, std::nullopt, 100), true},
      // Deviation from the last trade, else from the mid-price.
      {"deviation at the limit", deviation_5, order(OrderSide::buy, 1, 105.0), q, false},
      {"deviation above", deviation_5, order(OrderSide::buy, 1, 105.01), q, true},
      {"deviation below the last", deviation_5, order(OrderSide::sell, 1, 94.99), q, true},
      {"deviation from the mid", deviation_5, order(OrderSide::buy, 1, 210.0),
       quote(190, 210, std::nullopt), false},
      {"deviation without a quote", deviation_5, order(OrderSide::buy, 1, 100.0), std::nullopt,
       true},
      {"deviation does not apply to market orders", deviation_5,
       order(OrderSide::buy, 1, std::nullopt), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto refused = check_limits(c.limits, c.request, c.quote);
    EXPECT_EQ(refused.has_value(), c.refused) << c.name << ": " << refused.value_or("passed");
  }
}

TEST(TradingLimits, AQuoteIsWaitedForOnlyWhenALimitNeedsOne) {
  // A market order brings no price, so its notional cannot be worked out without a quote; the
  // limit order in the next check brings 5.0.
  EXPECT_TRUE(limits_need_quote({.max_order_notional = 1}, order(OrderSide::buy, 1, std::nullopt)));
  EXPECT_FALSE(limits_need_quote({.max_order_notional = 1}, order(OrderSide::buy, 1, 5.0)));
  // A deviation is measured against the market, so here even a limit order needs the quote.
  EXPECT_TRUE(limits_need_quote({.max_price_deviation = 0.1}, order(OrderSide::buy, 1, 5.0)));
  EXPECT_FALSE(
      limits_need_quote({.max_order_quantity = 1}, order(OrderSide::buy, 1, std::nullopt)));
}

}  // namespace
}  // namespace velmo::cli::trading
