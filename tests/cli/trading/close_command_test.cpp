// close: sizing from the position, the platform's close against an opposite order, and
// nothing sent when there is nothing to close.
#include "trading/close_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "trading_fixture.h"

namespace velmo::cli::trading {
namespace {

using test::report;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Tests the close command from the sizing arithmetic up to the orders it sends. A table drives
// close_size directly, and the fixture tests then give the handle positions and a scripted answer
// before calling run_close. IB closes go out as opposite orders, while a whole DXtrade close at
// market uses the platform's own close, and a partial or limit close becomes an order marked
// CLOSING. A refused close sends nothing but still leaves its pair of audit lines.
struct SizeCase {
  const char* name;
  // The sign gives the direction, negative for short; the resulting size is positive either way.
  double position;
  bool half;
  std::optional<double> quantity;
  // The step a half is rounded down to. A whole close ignores it: 12.5 shares stay 12.5 with a
  // step of 1.
  double half_increment;
  // The step for a quantity the trader asks for, so 45 with a step of 10 becomes 40.
  std::optional<double> quantity_increment;
  std::optional<double> size;  // nothing: refused
};

TEST(CloseSize, NeverMoreThanHeldAndNeverZero) {
  // Halves are rounded down after dividing: 101 gives 50.5 and then 50, 150 in lots of 10 gives 75
  // and then 70. When the result is 0, as with 15 in lots of 10 (7.5, then 0), the close is
  // refused.
  const SizeCase cases[] = {
      {"whole long", 100, false, std::nullopt, 1, std::nullopt, 100},
      {"whole short", -100, false, std::nullopt, 1, std::nullopt, 100},
      {"whole fractional", 12.5, false, std::nullopt, 1, std::nullopt, 12.5},
      {"half of an odd position, whole shares", 101, true, std::nullopt, 1, std::nullopt, 50},
      {"half of a short odd position", -7, true, std::nullopt, 1, std::nullopt, 3},
      {"half in lots of 10", 150, true, std::nullopt, 10, 10.0, 70},
      {"half in increments of 0.01", 0.05, true, std::nullopt, 0.01, 0.01, 0.02},
      {"half of one share rounds to 0", 1, true, std::nullopt, 1, std::nullopt, std::nullopt},
      {"half below one lot", 15, true, std::nullopt, 10, 10.0, std::nullopt},
      {"quantity within", 100, false, 40, 1, std::nullopt, 40},
      {"quantity equal", 100, false, 100, 1, std::nullopt, 100},
      {"quantity above is refused, not clamped", 100, false, 101, 1, std::nullopt, std::nullopt},
      {"quantity rounded down to the increment", 100, false, 45, 10, 10.0, 40},
      {"no position", 0, false, std::nullopt, 1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size =
        close_size(c.position, c.half, c.quantity, c.half_increment, c.quantity_increment);
    // This has to be an ASSERT, because the comparison below reads the size and must not run when
    // there is none.
    ASSERT_EQ(size.has_value(), c.size.has_value())
        << c.name << ": " << (size ? std::to_string(*size) : size.error());
    if (c.size) {
      EXPECT_DOUBLE_EQ(*size, *c.size) << c.name;
    }
  }
}

// The 30s is only an upper limit; a scripted answer ends the wait early.
TradeOptions close(std::string symbol) {
  return TradeOptions{.action = TradeAction::close, .symbol = std::move(symbol), .wait = 30s};
}

class CloseCommand : public test::TradingTest {};

TEST_F(CloseCommand, IbClosesWithAnOppositeOrderSizedFromThePosition) {
  hold({test::position("AAPL", 101), test::position("TSLA", -20)});
  answer_with(report("17", OrderProgress::working));
  TradeOptions half = close("AAPL");
  half.half = true;
  EXPECT_EQ(run_close(context(), half), kDone);
  ASSERT_EQ(handle.submitted.size(), 1u);
  EXPECT_EQ(handle.submitted[0].side, OrderSide::sell);
  // Half of 101 is 50.5, rounded down to 50 whole shares. Rounding up would close more than half.
  EXPECT_EQ(handle.submitted[0].quantity, 50);
  EXPECT_EQ(handle.submitted[0].type, OrderType::market);
  EXPECT_EQ(handle.submitted[0].position_effect, std::nullopt);
  EXPECT_TRUE(handle.closes.empty()) << "IB has no close of its own";

  EXPECT_EQ(run_close(context(), close("TSLA")), kDone);
  ASSERT_EQ(handle.submitted.size(), 2u);
  // The position is -20, so closing it means buying 20.
  EXPECT_EQ(handle.submitted[1].side, OrderSide::buy);
  EXPECT_EQ(handle.submitted[1].quantity, 20);
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "working", "intent", "working"));
}

TEST_F(CloseCommand, NothingToCloseSendsNothing) {
  hold({test::position("AAPL", 1)});
  TradeOptions half = close("AAPL");
  // Half of a single share rounds down to 0, which is refused and not raised to 1.
  half.half = true;
  EXPECT_EQ(run_close(context(), half), kRefused);
  EXPECT_EQ(run_close(context(), close("MSFT")), kRefused);
  TradeOptions above = close("AAPL");
  // Asking for 2 with 1 held is refused; reducing it to 1 would send an order the trader did not
  // ask for.
  above.close_quantity = 2;
  EXPECT_EQ(run_close(context(), above), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_TRUE(sink.has_line_starting("No position in MSFT to close"));
  // Each of the three refusals still writes its intent first, then the outcome.
  EXPECT_THAT(audit_outcomes(),
              ElementsAre("intent", "refused", "intent", "refused", "intent", "refused"));
}

TEST_F(CloseCommand, DxtradeWholeCloseIsThePlatformsCloseFollowedByItsReference) {
  handle.broker = "dxtrade";
  hold({test::position("AAPL", 100, "pos-1")});
  // The closing order carries the close's request id as its client order id.
  answer_with(report("9001", OrderProgress::filled, "close-req-1", "chain-3"));
  EXPECT_EQ(run_close(context(), close("AAPL")), kDone);
  // The platform is told the position id and symbol, and no quantity. The side and size in the
  // printed line describe the long position of 100 being sold.
  EXPECT_THAT(handle.closes, ElementsAre(std::pair<std::string, std::string>{"pos-1", "AAPL"}));
  EXPECT_TRUE(handle.submitted.empty());
  EXPECT_EQ(out.str(), "Order 9001 FILLED: SELL 100 AAPL MKT DAY, account DU1234567\n");
}

TEST_F(CloseCommand, DxtradeCloseEndsWhenThePositionLeaves) {
  handle.broker = "dxtrade";
  hold({test::position("AAPL", 100, "pos-1")});
  // An empty position list for the account means the holding is gone. That alone completes the
  // close as "filled", with no order report.
  answer_with(PositionsUpdated{"DU1234567", {}});
  EXPECT_EQ(run_close(context(), close("AAPL")), kDone);
  EXPECT_EQ(audit_outcomes().back(), "filled");
}

TEST_F(CloseCommand, DxtradePartOrLimitIsAClosingOrderInTheIncrement) {
  handle.broker = "dxtrade";
  // Half of 150 is 75, which the increment of 10 brings down to 70.
  handle.instrument.quantityIncrement = 10;
  handle.instrument.priceIncrement = 0.01;
  hold({test::position("AAPL", 150, "pos-1")});
  answer_with(report("17", OrderProgress::working));
  TradeOptions half = close("AAPL");
  half.half = true;
  EXPECT_EQ(run_close(context(), half), kDone);
  TradeOptions limit = close("AAPL");
  // No quantity is given, so the whole 150 is closed, but the limit price makes it an order
  // instead of the platform's close.
  limit.limit_price = 190.5;
  EXPECT_EQ(run_close(context(), limit), kDone);
  ASSERT_EQ(handle.submitted.size(), 2u);
  EXPECT_EQ(handle.submitted[0].quantity, 70);
  EXPECT_EQ(handle.submitted[0].position_effect, "CLOSING");
  EXPECT_EQ(handle.submitted[1].quantity, 150);
  EXPECT_EQ(handle.submitted[1].type, OrderType::limit);
  EXPECT_EQ(handle.submitted[1].position_effect, "CLOSING");
  EXPECT_TRUE(handle.closes.empty());
}

TEST_F(CloseCommand, WorkingOrdersThatCouldCloseFurtherAreNamed) {
  hold({test::position("AAPL", 100)});
  Order sell;
  sell.orderId = "12";
  sell.account = "DU1234567";
  sell.instrument = "AAPL";
  sell.side = "SELL";
  sell.quantity = 30;
  sell.status = "Submitted";
  // The copy differs only in id and side. A buy would add to the long position, while the sell
  // could reduce it.
  Order buy = sell;
  buy.orderId = "13";
  buy.side = "BUY";
  hold_orders({sell, buy});
  answer_with(report("17", OrderProgress::working));
  EXPECT_EQ(run_close(context(), close("AAPL")), kDone);
  // If the close sells 100 and order 12 then sells 30, the account ends up 30 short. The note only
  // warns: the close is still sent and ends with kDone.
  EXPECT_TRUE(sink.has_line_starting(
      "Note: working orders on AAPL could close the position further: order 12 SELL 30"))
      << ::testing::PrintToString(sink.lines());
}

}  // namespace
}  // namespace velmo::cli::trading
