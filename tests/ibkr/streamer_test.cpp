// The background threads against the simulated gateway, with a short position-poll tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_session.h"
#include "velmo/ibkr/connect.h"
#include "velmo/ibkr/handle.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;

constexpr StreamTiming kFastTiming{std::chrono::milliseconds(5), 10, std::chrono::milliseconds(5)};

/// A connected session whose streamer has been started.
struct StartedSession {
  std::unique_ptr<sim::SimGateway> gateway;
  std::shared_ptr<IbkrHandle> handle;
  std::optional<EventReceiver> receiver;
  StreamThread supervisor;
};

StartedSession start_session(const std::filesystem::path& scenario,
                             StreamTiming timing = kFastTiming) {
  StartedSession s;
  s.gateway = start_gateway(scenario);
  if (!s.gateway) return s;
  auto session = connect(ibkr_config(s.gateway->port()), timing);
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return s;
  }
  s.handle = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
  auto started = std::move(*session->streamer).start();
  if (!started) {
    ADD_FAILURE() << started.error().to_string();
    return s;
  }
  s.receiver.emplace(std::move(started->receiver));
  s.supervisor = std::move(started->thread);
  return s;
}

/// The next event for which `match` holds (others are skipped), or nothing by the deadline.
template <class Event>
std::optional<Event> next_event(EventReceiver& receiver,
                                const std::function<bool(const Event&)>& match = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto [event, why] = receiver.recv_until(deadline);
    if (!event) return std::nullopt;
    if (auto* wanted = std::get_if<Event>(&*event); wanted && (!match || match(*wanted))) {
      return std::move(*wanted);
    }
  }
}

/// True once the channel reports every sender gone (every stream thread has ended).
bool wait_until_closed(EventReceiver& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto [event, why] = receiver.recv_until(deadline);
    if (!event) return why == RecvError::Disconnected;
  }
}

/// Waits until nothing but `handle` itself holds the handle: every stream thread let go.
bool wait_until_sole_owner(const std::shared_ptr<IbkrHandle>& handle) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (handle.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// The orders of `order_id` sent until one has `final_status`; every event must be labelled
/// with `account_id` and carry exactly one order.
std::vector<Order> orders_for(EventReceiver& receiver, const std::string& order_id,
                              const std::string& final_status,
                              const std::string& account_id = "DU1234567") {
  std::vector<Order> seen;
  while (auto event = next_event<OrdersUpdated>(receiver)) {
    EXPECT_EQ(event->account_id, account_id);
    EXPECT_EQ(event->orders.size(), 1u);
    if (event->orders.empty() || event->orders[0].orderId != order_id) continue;
    seen.push_back(event->orders[0]);
    if (seen.back().status == final_status) break;
  }
  return seen;
}

TEST(IbkrStreamer, PollsPositionsOfTheCurrentAccountEveryTenthTick) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  auto first = next_event<PositionsUpdated>(*s.receiver);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->account_id, "DU1234567");
  ASSERT_EQ(first->positions.size(), 2u);
  EXPECT_EQ(first->positions[1].quantity, -100.0);

  // After a switch the poller and the order stream use the new account, P&L keeps the old one.
  ASSERT_TRUE(s.handle->switch_account("DU7654321"));
  auto switched = next_event<PositionsUpdated>(
      *s.receiver, [](const PositionsUpdated& e) { return e.account_id == "DU7654321"; });
  ASSERT_TRUE(switched);
  ASSERT_EQ(switched->positions.size(), 1u);
  EXPECT_EQ(switched->positions[0].symbol, "SPY");
  auto pnl = next_event<MetricsUpdated>(*s.receiver);
  ASSERT_TRUE(pnl);
  EXPECT_EQ(pnl->account_id, "DU1234567");
  // Order events are labelled with the current account, whichever account the order is of.
  ASSERT_EQ(s.handle->cancel_order("", "11"), "Order 11 cancelled");
  const auto cancelled = orders_for(*s.receiver, "11", "CANCELLED", "DU7654321");
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back().account, "DU1234567");
  s.handle->disconnect();
}

TEST(IbkrStreamer, FirstPositionsEventComesEvenWhenTheAccountHasNone) {
  auto s = start_session(test_scenario("empty_account.json"));
  ASSERT_TRUE(s.receiver);
  auto first = next_event<PositionsUpdated>(*s.receiver);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->account_id, "DU5550001");
  EXPECT_TRUE(first->positions.empty());
  s.handle->disconnect();
}

TEST(IbkrStreamer, PnlTicksCombineWithTheSummary) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  // The first tick has no realized P&L: dayClosedPl is 0, not absent.
  auto first = next_event<MetricsUpdated>(*s.receiver);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->account_id, "DU1234567");
  EXPECT_EQ(first->metrics.dayNetPl, 250.5);
  EXPECT_EQ(first->metrics.openPl, 1499.9);
  EXPECT_EQ(first->metrics.dayClosedPl, 0.0);
  EXPECT_EQ(first->metrics.netLiquidation, 125430.55);
  EXPECT_EQ(first->metrics.equity, 125310.20);
  EXPECT_EQ(first->metrics.settledFunds, std::nullopt);
  EXPECT_EQ(first->metrics.dayOpenPl, std::nullopt);
  auto second = next_event<MetricsUpdated>(*s.receiver);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->metrics.dayClosedPl, -12.5);
  EXPECT_EQ(second->metrics.openPl, 1512.75);
  s.handle->disconnect();
}

TEST(IbkrStreamer, PnlTickWithoutSummaryStillCarriesTheFigures) {
  auto s = start_session(test_scenario("empty_account.json"));
  ASSERT_TRUE(s.receiver);
  auto tick = next_event<MetricsUpdated>(*s.receiver);
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->metrics,
            (AccountMetrics{.openPl = std::nullopt, .dayClosedPl = 0.0, .dayNetPl = 1.5}));
  s.handle->disconnect();
}

TEST(IbkrStreamer, OrderStatusBeforeItsOpenOrderIsKeptForIt) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  // Cancelling order 11 makes the gateway send a PendingCancel status (no open-order data seen
  // yet on this stream: no event), then the open-order data (event with the stored
  // PendingCancel status, not the order state's word) and the Cancelled status.
  ASSERT_EQ(s.handle->cancel_order("", "11"), "Order 11 cancelled");
  const auto seen = orders_for(*s.receiver, "11", "CANCELLED");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, "PENDINGCANCEL");
  EXPECT_EQ(seen[0].remainingQuantity, 10.0);
  EXPECT_EQ(seen[1].status, "CANCELLED");
  s.handle->disconnect();
}

TEST(IbkrStreamer, PlacedOrderIsFollowedOnTheOrderStream) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  auto placed = s.handle->place_order("MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
  ASSERT_EQ(placed, "Order 101 submitted");
  const auto seen = orders_for(*s.receiver, "101", "FILLED");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().status, "FILLED");
  EXPECT_EQ(seen.back().averagePrice, 420.0);
  EXPECT_EQ(seen.back().filledQuantity, 3.0);
  EXPECT_EQ(seen.back().account, "DU1234567");
  s.handle->disconnect();
}

TEST(IbkrStreamer, DisconnectRightAfterStartEndsEveryThread) {
  // Product pace: the poller must notice the flag at its next one-second tick.
  auto s = start_session(paper_scenario(), StreamTiming{});
  ASSERT_TRUE(s.receiver);
  ::testing::internal::CaptureStderr();
  s.handle->disconnect();
  s.supervisor.join();  // the poller ends at its next tick
  // The order stream ends at its next turn, the P&L thread when the closed connection ends its
  // subscription; then no sending end is left. Each thread says so before letting go.
  const bool closed = wait_until_closed(*s.receiver);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closed);
  for (const char* line :
       {"[ibkr] disconnect: setting shutdown flag\n",
        "[ibkr] disconnect: client dropped, subscriptions will unblock\n",
        "[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
        "[ibkr] P&L stream thread exited\n"}) {
    EXPECT_THAT(lines, ::testing::HasSubstr(line));
  }
  EXPECT_TRUE(s.gateway->wait_for_open_connections(0, kWait));
  EXPECT_TRUE(wait_until_sole_owner(s.handle));
  EXPECT_EQ(s.handle->get_positions().error().message(), "IBKR client disconnected");
}

TEST(IbkrStreamer, DroppingTheReceiverEndsEachThreadAtItsNextSend) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  s.receiver.reset();
  // The poller ends at its next poll and the P&L thread at its next tick; the order stream at
  // its next event, which this order causes.
  ASSERT_TRUE(s.handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                    std::nullopt));
  s.supervisor.join();
  EXPECT_TRUE(wait_until_sole_owner(s.handle));
  EXPECT_FALSE(s.handle->shutdown_flag()->load());
  s.handle->disconnect();
}

}  // namespace
}  // namespace velmo::ibkr
