// Following one order on the event stream: each way it ends, the bound, and which reports are
// the order's.
#include "trading/outcome_follower.h"

#include <gtest/gtest.h>

#include <atomic>

#include "trading_fixture.h"

namespace velmo::cli::trading {
namespace {

using test::report;
using namespace std::chrono_literals;

/// A deadline no test run reaches unless the follower fails to stop.
auto far() { return std::chrono::steady_clock::now() + 30s; }

struct EndCase {
  const char* name;
  OrderProgress progress;
  // What is being waited for. The same progress can end one goal's wait and not the other's, so a
  // row needs both.
  FollowGoal goal;
  bool ends;
};

// Tests the decision alone, without a channel. Working answers a new order, but it tells a cancel
// nothing yet; filled ends both waits, since a filled order can no longer be cancelled.
TEST(OrderFollower, EachProgressEndsTheWaitOrNot) {
  const EndCase cases[] = {
      {"pending is no acknowledgement", OrderProgress::pending, FollowGoal::acknowledgement, false},
      {"working", OrderProgress::working, FollowGoal::acknowledgement, true},
      {"partially filled", OrderProgress::partially_filled, FollowGoal::acknowledgement, true},
      {"filled", OrderProgress::filled, FollowGoal::acknowledgement, true},
      {"rejected", OrderProgress::rejected, FollowGoal::acknowledgement, true},
      {"cancelled", OrderProgress::cancelled, FollowGoal::acknowledgement, true},
      {"a cancel waits past working", OrderProgress::working, FollowGoal::cancellation, false},
      {"a cancel ends on cancelled", OrderProgress::cancelled, FollowGoal::cancellation, true},
      {"a cancel ends on filled", OrderProgress::filled, FollowGoal::cancellation, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_wait(c.progress, c.goal), c.ends) << c.name;
}

// Each test gets its own state and channel. Reports are queued before follow_order is called, so
// it reads them in a fixed order and no second thread is needed.
class Follow : public test::TradingTest {};

TEST_F(Follow, IgnoresOtherOrdersAndPendingThenTakesTheAnswer) {
  push(report("99", OrderProgress::rejected));         // another order
  push(report("", OrderProgress::filled, "velmo-x"));  // another order's reference
  push(report("17", OrderProgress::pending));          // not an answer yet
  // Order 99 was rejected as well, so the progress alone would not show whose report came back;
  // the order id in the match and the reason text do.
  auto answer = report("17", OrderProgress::rejected);
  answer.reason = "Order rejected - reason: no funds";
  push(answer);
  const auto result =
      follow_order(channel.second, state, OrderMatch{.order_id = "17", .order_ref = "velmo-a"},
                   FollowGoal::acknowledgement, far());
  ASSERT_EQ(result.end, FollowEnd::answered);
  ASSERT_TRUE(result.report.has_value());
  EXPECT_EQ(result.report->progress, OrderProgress::rejected);
  EXPECT_EQ(result.report->reason, "Order rejected - reason: no funds");
}

struct MatchCase {
  const char* name;
  // Members a row leaves out keep their defaults. An empty order_id stands for an id that is not
  // known yet.
  OrderMatch match;
  OrderStatusReported report;
};

TEST_F(Follow, MatchesByIdByReferenceOrByChainId) {
  // In the last three rows the report's id is 555, which no match names, so the reference or the
  // chain id must have found it. The third row passes a chain id in order_id and still has to
  // match.
  const MatchCase cases[] = {
      {"order id", {.order_id = "17"}, report("17", OrderProgress::working)},
      {"reference when the id is unknown",
       {.order_id = "", .order_ref = "req-1"},
       report("555", OrderProgress::working, "req-1")},
      {"chain id named as the id",
       {.order_id = "chain-9"},
       report("555", OrderProgress::cancelled, std::nullopt, "chain-9")},
      {"chain id",
       {.order_id = "", .order_chain_id = "chain-9"},
       report("555", OrderProgress::filled, std::nullopt, "chain-9")},
  };
  for (const auto& c : cases) {
    // Matches none of the rows but would end the wait by its progress, so a follower that takes
    // whatever comes first returns "other" and fails the id check.
    push(report("other", OrderProgress::working, "other-ref", "other-chain"));
    push(c.report);
    const auto result =
        follow_order(channel.second, state, c.match, FollowGoal::acknowledgement, far());
    ASSERT_EQ(result.end, FollowEnd::answered) << c.name;
    ASSERT_TRUE(result.report.has_value()) << c.name;
    EXPECT_EQ(result.report->order_id, c.report.order_id) << c.name;
  }
}

TEST_F(Follow, AReportThatMatchedTeachesTheIdsOfLaterOnes) {
  // DXtrade: the answer had no order id; the first push names it by reference, later ones by id.
  push(report("555", OrderProgress::pending, "req-1"));
  // Carries the id but no reference, so it matches only if the follower kept 555 from the pending
  // report before it. Otherwise the wait would run to the deadline.
  push(report("555", OrderProgress::working));
  const auto result = follow_order(channel.second, state, {.order_id = "", .order_ref = "req-1"},
                                   FollowGoal::acknowledgement, far());
  ASSERT_EQ(result.end, FollowEnd::answered);
  EXPECT_EQ(result.report->progress, OrderProgress::working);
}

TEST_F(Follow, EndsAtTheDeadlineOrWhenTheStreamEnds) {
  // Matches the order without ending the wait, which leaves the 50 ms deadline to end it.
  push(report("17", OrderProgress::pending));
  const auto timed =
      follow_order(channel.second, state, {.order_id = "17"}, FollowGoal::acknowledgement,
                   std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(timed.end, FollowEnd::timed_out);
  ASSERT_TRUE(timed.report.has_value()) << "the last report is kept";
  EXPECT_EQ(timed.report->progress, OrderProgress::pending);

  // Passed by pointer to the second follow_order call, which hands the text back in stream_end.
  StreamEndReason why;
  why.set("the push channel closed");
  {
    // Moving the sender into a local destroys it at the closing brace, and with the sender gone
    // the stream ends. Nothing can be pushed through channel.first after this.
    auto gone = std::move(channel.first);
  }
  const auto ended = follow_order(channel.second, state, {.order_id = "17"},
                                  FollowGoal::acknowledgement, far(), &why);
  EXPECT_EQ(ended.end, FollowEnd::stream_ended);
  EXPECT_EQ(ended.stream_end, "the push channel closed");
}

TEST_F(Follow, AnInterruptionEndsTheWaitAtOnce) {
  // Set before the wait begins. The report is only pending and the deadline is 30 s off, so
  // neither of them can be what ends it.
  std::atomic<bool> stop{true};
  push(report("17", OrderProgress::pending));
  const auto result = follow_order(channel.second, state, {.order_id = "17"},
                                   FollowGoal::acknowledgement, far(), nullptr, &stop);
  EXPECT_EQ(result.end, FollowEnd::interrupted);
}

TEST_F(Follow, AClosedPositionEndsAClose) {
  // Goes straight into the state, not through the channel, so the account holds AAPL before the
  // follow starts.
  hold({test::position("AAPL", 100), test::position("MSFT", 5)});
  // AAPL is missing from this update, which means the position is gone. The match has no order id,
  // and no order report is queued: the update alone ends the wait.
  push(PositionsUpdated{"DU1234567", {test::position("MSFT", 5)}});
  const auto result =
      follow_order(channel.second, state, {.order_id = "", .closing_symbol = "AAPL"},
                   FollowGoal::acknowledgement, far());
  EXPECT_EQ(result.end, FollowEnd::position_closed);
}

}  // namespace
}  // namespace velmo::cli::trading

namespace velmo::cli::trading {
namespace {

// A marketable order is acknowledged and filled in one burst: the trader sees the fill, not
// "WORKING"; an order that only rests is still answered WORKING, and a late pending echo is no
// step back.
TEST_F(Follow, AnAcknowledgementTakesTheFillThatFollowsIt) {
  struct Case {
    const char* name;
    // Reports for order 17, queued together before the follow starts, so that the later ones are
    // already waiting when the first is read.
    std::vector<OrderProgress> burst;
    OrderProgress shown;
  };
  const Case cases[] = {
      {"working then filled",
       {OrderProgress::working, OrderProgress::working, OrderProgress::filled},
       OrderProgress::filled},
      {"working then rejected",
       {OrderProgress::working, OrderProgress::rejected},
       OrderProgress::rejected},
      {"working only", {OrderProgress::working}, OrderProgress::working},
      {"working then a pending echo",
       {OrderProgress::working, OrderProgress::pending},
       OrderProgress::working},
      {"partially filled then another order filled",
       {OrderProgress::partially_filled},
       OrderProgress::partially_filled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (OrderProgress p : c.burst) push(report("17", p));
    // Comes after each burst. The follower looks past the acknowledgement for a better answer, and
    // this fill of order 18 must not be taken for one: the partially filled row still has to show
    // partially_filled.
    push(report("18", OrderProgress::filled));
    const auto result = follow_order(channel.second, state, OrderMatch{.order_id = "17"},
                                     FollowGoal::acknowledgement, far());
    ASSERT_EQ(result.end, FollowEnd::answered);
    ASSERT_TRUE(result.report.has_value());
    EXPECT_EQ(result.report->progress, c.shown);
    // Order 18's report may still be unread, and the next row must start with its own burst. The
    // loop stops once try_recv has nothing to hand over.
    while (channel.second.try_recv().first) {
    }
  }
}

}  // namespace
}  // namespace velmo::cli::trading
