// The order ticket's text and the checks an order's input passes before any contact.
#include "trading/ticket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trading/trade_options.h"

namespace velmo::cli::trading {
namespace {

// Checks what is done with an order's text and numbers before anything is sent: the ticket line,
// the input checks, the fit to the price increment and the rules per action and broker. The cases
// are plain values, with no handle, state or channel. The results read in opposite ways:
// check_order_input and check_before_connecting return a value when they refuse, while fit_to_tick
// returns one when it accepts and an error text when it refuses.
TEST(TicketText, ReadsAsTheTraderTypedIt) {
  OrderRequest limit{.symbol = "AAPL",
                     .side = OrderSide::buy,
                     .quantity = 10,
                     .type = OrderType::limit,
                     .limit_price = 150.25};
  EXPECT_EQ(ticket_text(limit), "BUY 10 AAPL LMT 150.25 DAY");
  OrderRequest market{
      .symbol = "MSFT", .side = OrderSide::sell, .quantity = 5, .time_in_force = TimeInForce::gtc};
  EXPECT_EQ(ticket_text(market), "SELL 5 MSFT MKT GTC");
  // A whole price keeps two decimals; a finer tick shows its own.
  limit.limit_price = 150;
  limit.quantity = 12.5;
  EXPECT_EQ(ticket_text(limit), "BUY 12.5 AAPL LMT 150.00 DAY");
  limit.limit_price = 0.0125;
  EXPECT_EQ(ticket_text(limit, 0.0001), "BUY 12.5 AAPL LMT 0.0125 DAY");
  // A symbol from the trader is printed harmless.
  market.symbol = "X\x1b[2J";
  EXPECT_EQ(ticket_text(market).find('\x1b'), std::string::npos);
}

struct InputCase {
  const char* name;
  std::string symbol;
  double quantity;
  std::optional<double> limit;
  bool refused;
};

TEST(OrderInput, RefusesWhatCannotBeAnOrder) {
  // Infinity and NaN get rows of their own because a plain range check can miss them: NaN <= 0 is
  // false, and infinity is greater than 0.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  // Control bytes and broken UTF-8 are refused in a symbol, a space is not. In "\x1bPL" and
  // "\xffPL" the P is no hex digit, so it ends the escape.
  const InputCase cases[] = {
      {"market order", "AAPL", 10, std::nullopt, false},
      {"limit order", "AAPL", 0.5, 150.25, false},
      {"zero quantity", "AAPL", 0, std::nullopt, true},
      {"negative quantity", "AAPL", -5, std::nullopt, true},
      {"infinite quantity", "AAPL", inf, std::nullopt, true},
      {"nan quantity", "AAPL", nan, std::nullopt, true},
      {"zero limit", "AAPL", 1, 0.0, true},
      {"negative limit", "AAPL", 1, -1.0, true},
      {"nan limit", "AAPL", 1, nan, true},
      {"infinite limit", "AAPL", 1, inf, true},
      {"empty symbol", "", 1, std::nullopt, true},
      {"symbol with an escape", "AA\x1bPL", 1, std::nullopt, true},
      {"symbol with a newline", "AAPL\n", 1, std::nullopt, true},
      {"symbol not UTF-8", "AA\xffPL", 1, std::nullopt, true},
      {"symbol with a space", "BRK B", 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_order_input(c.symbol, c.quantity, c.limit).has_value(), c.refused) << c.name;
  }
}

struct TickCase {
  const char* name;
  double limit;
  // 0 stands for an unknown increment, and the price then passes unchanged, as 150.253 does in the
  // last row.
  double increment;
  OrderSide side;
  bool round;
  std::optional<double> price;  // nothing: refused
};

TEST(PriceIncrement, OffTickIsRefusedOrRoundedTowardSafety) {
  // With a tick of 0.25, 10.3 is 41.2 ticks: a buy takes 41 (10.25), a sell 42 (10.5). A buy at
  // 0.004 falls to 0 ticks, which is no price, so it is refused even with rounding on. In binary
  // 0.3 / 0.1 comes out just below 3, and that must still count as on the tick.
  const TickCase cases[] = {
      {"on the tick", 150.25, 0.01, OrderSide::buy, false, 150.25},
      {"on the tick but for binary noise", 0.3, 0.1, OrderSide::sell, false, 0.3},
      {"off the tick, refused", 150.253, 0.01, OrderSide::buy, false, std::nullopt},
      {"buy rounds down", 150.257, 0.01, OrderSide::buy, true, 150.25},
      {"sell rounds up", 150.251, 0.01, OrderSide::sell, true, 150.26},
      {"quarter tick buy", 10.3, 0.25, OrderSide::buy, true, 10.25},
      {"quarter tick sell", 10.3, 0.25, OrderSide::sell, true, 10.5},
      {"buy that rounds to 0", 0.004, 0.01, OrderSide::buy, true, std::nullopt},
      {"no increment known", 150.253, 0, OrderSide::buy, false, 150.253},
  };
  for (const auto& c : cases) {
    const auto fitted = fit_to_tick(c.limit, c.increment, c.side, c.round);
    // Asserted, so that the comparison below does not read a price that is not there.
    ASSERT_EQ(fitted.has_value(), c.price.has_value()) << c.name;
    if (c.price) {
      EXPECT_DOUBLE_EQ(*fitted, *c.price) << c.name;
    }
  }
}

TEST(PriceIncrement, RefusalNamesTheNearestValidPrices) {
  // 150.253 lies between two ticks, and the refusal has to name both, whichever side the order is
  // on.
  const auto fitted = fit_to_tick(150.253, 0.01, OrderSide::buy, false);
  ASSERT_FALSE(fitted.has_value());
  EXPECT_NE(fitted.error().find("150.25 or 150.26"), std::string::npos) << fitted.error();
  EXPECT_NE(fitted.error().find("--round"), std::string::npos) << fitted.error();
}

TEST(BeforeConnecting, LocateNeedsDxtradeAndAWholeQuantity) {
  TradeOptions locate{.action = TradeAction::locate, .symbol = "AAPL", .quantity = 100};
  // The quantity is a valid 100, so the broker type is what causes this refusal.
  EXPECT_EQ(check_before_connecting(locate, BrokerType::Ibkr),
            std::optional<std::string>("short locates are a DXtrade service"));
  EXPECT_EQ(check_before_connecting(locate, BrokerType::Dxtrade), std::nullopt);
  // A locate goes to the handle as a std::int64_t, which cannot carry half a share.
  locate.quantity = 2.5;
  EXPECT_TRUE(check_before_connecting(locate, BrokerType::Dxtrade).has_value());
  TradeOptions close{.action = TradeAction::close, .symbol = "AAPL"};
  // A close has a quantity field of its own, and 0 is refused there before any connection is made.
  close.close_quantity = 0;
  EXPECT_TRUE(check_before_connecting(close, BrokerType::Ibkr).has_value());
}

}  // namespace
}  // namespace velmo::cli::trading
