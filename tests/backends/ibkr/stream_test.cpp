// The background threads against the simulated gateway, with a short position-poll tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "ibkr/api/handle.h"
#include "sim_session.h"
#include "velmo/ibkr/connect.h"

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
  std::shared_ptr<StreamEndReason> end_reason;
  AppState state;  // the first snapshot
  /// The open orders as the order events so far show them (see `fold`).
  std::vector<Order> listed;
};

StartedSession start_session(std::unique_ptr<sim::SimGateway> gateway,
                             StreamTiming timing = kFastTiming, const SnapshotLimits& limits = {}) {
  StartedSession s;
  s.gateway = std::move(gateway);
  if (!s.gateway) return s;
  auto session = connect(ibkr_config(s.gateway->port()), timing, limits);
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return s;
  }
  s.handle = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
  s.state = std::move(session->state);
  s.listed = s.state.orders;
  if (!s.handle || !session->streamer) {
    ADD_FAILURE() << "the session has no IBKR handle or no streamer";
    return s;
  }
  auto started = std::move(*session->streamer).start();
  if (!started) {
    ADD_FAILURE() << started.error().to_string();
    return s;
  }
  s.receiver.emplace(std::move(started->receiver));
  s.supervisor = std::move(started->thread);
  s.end_reason = started->end_reason;
  return s;
}

StartedSession start_session(const std::filesystem::path& scenario,
                             StreamTiming timing = kFastTiming) {
  return start_session(start_gateway(scenario), timing);
}

/// Applies what the stream sends to `state`, as a front end does, until `done` holds for it.
bool apply_until(EventReceiver& receiver, AppState& state,
                 const std::function<bool(const AppState&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done(state)) {
    auto [event, why] = receiver.recv_until(deadline);
    if (!event) return false;
    state.apply(std::move(*event));
  }
  return true;
}

bool lists(const AppState& state, const std::string& instrument) {
  return std::any_of(state.orders.begin(), state.orders.end(),
                     [&](const Order& o) { return o.instrument == instrument; });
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
  return velmo::test::holds_within([&] { return handle.use_count() == 1; }, kWait);
}

/// What the order lists the stream sends show of one order: its versions, until a list no
/// longer holds it (filled or cancelled). Every event must be labelled with `account_id`.
struct OrderHistory {
  std::vector<Order> versions;
  bool left = false;
};

/// What a state holding `list` holds after `event`, whichever account the event names: an
/// event is one change or the whole list.
void fold(std::vector<Order>& list, OrdersUpdated event) {
  AppState state;
  state.apply(OrdersUpdated{"", std::move(list)});
  event.account_id.clear();
  state.apply(std::move(event));
  list = state.orders;
}

OrderHistory follow_order(StartedSession& s, const std::string& order_id,
                          const std::string& account_id = "DU1234567") {
  OrderHistory history;
  while (auto event = next_event<OrdersUpdated>(*s.receiver)) {
    EXPECT_EQ(event->account_id, account_id);
    fold(s.listed, std::move(*event));
    const auto it = std::find_if(s.listed.begin(), s.listed.end(),
                                 [&](const Order& o) { return o.orderId == order_id; });
    if (it != s.listed.end()) {
      history.versions.push_back(*it);
    } else if (!history.versions.empty()) {
      history.left = true;
      break;
    }
  }
  return history;
}

/// What a snapshot and the stream both say about an order. (The snapshot joins an order with
/// the statuses that came before its data only, so fill figures may differ.)
struct OrderView {
  std::optional<std::string> orderId, account, instrument, side, type, status;
  std::optional<double> quantity, limitPrice;
  friend bool operator==(const OrderView&, const OrderView&) = default;
  friend std::ostream& operator<<(std::ostream& out, const OrderView& o) {
    return out << o.orderId.value_or("-") << " " << o.instrument.value_or("-") << " "
               << o.status.value_or("-");
  }
};

std::vector<OrderView> view(const std::vector<Order>& orders) {
  std::vector<OrderView> out;
  for (const Order& o : orders) {
    out.push_back(
        {o.orderId, o.account, o.instrument, o.side, o.type, o.status, o.quantity, o.limitPrice});
  }
  return out;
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
  const auto cancelled = follow_order(s, "11", "DU7654321");
  ASSERT_FALSE(cancelled.versions.empty());
  EXPECT_EQ(cancelled.versions.back().account, "DU1234567");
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
  // yet on this stream: it changes the snapshot's order), then the open-order data (event with
  // the stored PendingCancel status, not the order state's word) and the Cancelled status,
  // which takes the order out of the list.
  ASSERT_EQ(s.handle->cancel_order("", "11"), "Order 11 cancelled");
  const auto seen = follow_order(s, "11");
  ASSERT_EQ(seen.versions.size(), 2u);
  for (const Order& version : seen.versions) {
    EXPECT_EQ(version.status, "PENDINGCANCEL");
    EXPECT_EQ(version.remainingQuantity, 10.0);
  }
  EXPECT_TRUE(seen.left);
  s.handle->disconnect();
}

TEST(IbkrStreamer, AStatusAloneChangesAnOrderKnownOnlyFromTheSnapshot) {
  // TWS reports these changes of orders it listed at connect by ORDER_STATUS alone: a cancel of
  // order 11, a fill of order 12 and a cancel of the NVDA order placed in TWS itself (order id
  // 0, like the AMD one, which must stay).
  auto s = start_session(start_gateway(with_tws_placed_orders(), sim::Fault::status_only_changes));
  ASSERT_TRUE(s.receiver);
  AppState& state = s.state;
  ASSERT_EQ(state.orders.size(), 5u);
  for (const char* target : {"11", "12", "-1"}) {  // -1: the first order placed in TWS
    s.gateway->play(sim::TimelineStep{.action = target == std::string("12") ? "fill" : "cancel",
                                      .target = target});
  }
  ASSERT_TRUE(apply_until(*s.receiver, state,
                          [](const AppState& st) {
                            return lists(st, "TSLA") && !lists(st, "NVDA") && !lists(st, "MSFT") &&
                                   std::none_of(st.orders.begin(), st.orders.end(),
                                                [](const Order& o) { return o.orderId == "11"; });
                          }))
      << "the status-only changes did not reach the state: "
      << testing::PrintToString(view(state.orders));
  auto snapshot = s.handle->get_orders();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(view(state.orders), view(*snapshot));
  EXPECT_TRUE(lists(state, "AMD"));
  s.handle->disconnect();
}

TEST(IbkrStreamer, PlacedOrderIsFollowedOnTheOrderStream) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  auto placed = s.handle->place_order("MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
  ASSERT_EQ(placed, "Order 101 submitted");
  // PreSubmitted, then filled at once: the order joins the open orders and leaves them.
  const auto seen = follow_order(s, "101");
  ASSERT_FALSE(seen.versions.empty());
  EXPECT_EQ(seen.versions.front().status, "PENDING");
  EXPECT_EQ(seen.versions.front().account, "DU1234567");
  EXPECT_EQ(seen.versions.front().quantity, 3.0);
  EXPECT_TRUE(seen.left);
  s.handle->disconnect();
}

// A fill reaches the state as a fill with its commission, the filled order leaves the open
// orders with the fill (not only with the ORDER_STATUS after it, and never comes back with the
// OPEN_ORDER in between), and the positions are polled again at once.
TEST(IbkrStreamer, AFillReachesTheStateAndRefreshesThePositions) {
  // A poll only every millionth tick: any positions event after the fill is the refresh.
  auto s = start_session(
      start_gateway(paper_scenario()),
      StreamTiming{std::chrono::milliseconds(5), 1'000'000, std::chrono::milliseconds(5)});
  ASSERT_TRUE(s.receiver);
  auto placed = s.handle->place_order("MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
  ASSERT_EQ(placed, "Order 101 submitted");
  AppState& state = s.state;
  const auto lists_placed = [](const AppState& st) {
    return std::any_of(st.orders.begin(), st.orders.end(),
                       [](const Order& o) { return o.orderId == "101"; });
  };
  bool filled = false;
  bool listed_after_fill = false;
  std::optional<double> msft_position;
  ASSERT_TRUE(apply_until(*s.receiver, state,
                          [&](const AppState& st) {
                            if (filled && lists_placed(st)) listed_after_fill = true;
                            filled = !st.fills.empty();
                            for (const Position& p : st.positions) {
                              if (p.symbol == "MSFT") msft_position = p.quantity;
                            }
                            return filled && st.fills[0].commission && msft_position;
                          }))
      << "fills: " << state.fills.size() << ", MSFT position seen: " << msft_position.has_value();
  ASSERT_EQ(state.fills.size(), 1u);
  const Fill& fill = state.fills[0];
  EXPECT_EQ(fill.orderId, "101");
  EXPECT_EQ(fill.symbol, "MSFT");
  EXPECT_EQ(fill.side, "BUY");
  EXPECT_EQ(fill.quantity, 3.0);
  EXPECT_EQ(fill.account, "DU1234567");
  EXPECT_TRUE(fill.permId);
  EXPECT_EQ(fill.commission, 1.0);
  EXPECT_EQ(fill.commissionCurrency, "USD");
  EXPECT_FALSE(listed_after_fill) << "the filled order came back to the open orders";
  EXPECT_FALSE(lists_placed(state));
  EXPECT_EQ(msft_position, 3.0);
  s.handle->disconnect();
}

/// The OrderStatusReported events of `order_id` until one with a final progress, with the last
/// order list sent before each.
struct ReportedHistory {
  std::vector<OrderStatusReported> reports;
  /// Per report: the order's status word in the last OrdersUpdated before it ("" when that
  /// list does not hold the order, "none" before any list).
  std::vector<std::string> listed_before;
};

bool is_final(OrderProgress progress) {
  return progress == OrderProgress::filled || progress == OrderProgress::cancelled ||
         progress == OrderProgress::rejected;
}

ReportedHistory follow_reports(StartedSession& s, const std::string& order_id,
                               std::size_t finals = 1) {
  EventReceiver& receiver = *s.receiver;
  ReportedHistory history;
  std::string listed = "none";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (finals > 0) {
    auto [event, why] = receiver.recv_until(deadline);
    if (!event) {
      ADD_FAILURE() << "no final report of order " << order_id << " within the wait";
      break;
    }
    if (auto* orders = std::get_if<OrdersUpdated>(&*event)) {
      fold(s.listed, std::move(*orders));
      const auto it = std::find_if(s.listed.begin(), s.listed.end(),
                                   [&](const Order& o) { return o.orderId == order_id; });
      listed = it == s.listed.end() ? "" : it->status.value_or("-");
    } else if (auto* report = std::get_if<OrderStatusReported>(&*event)) {
      if (report->order_id != order_id) continue;
      history.reports.push_back(*report);
      history.listed_before.push_back(listed);
      if (is_final(report->progress)) --finals;
    }
  }
  return history;
}

/// "PROGRESS status" of each report.
std::vector<std::string> progress_of(const ReportedHistory& history) {
  std::vector<std::string> out;
  for (const auto& r : history.reports) {
    out.push_back(std::string(order_progress_name(r.progress)) + " " + r.status);
  }
  return out;
}

// Each status of a placed order is reported with the orderRef it was sent with, after the
// order list the same message changed: a follower that sees the report finds the list already
// up to date.
TEST(IbkrStreamer, ReportsEachStatusOfAPlacedOrderWithItsReference) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  const auto placed =
      s.handle->submit_order(OrderRequest{.symbol = "MSFT", .side = OrderSide::buy, .quantity = 3});
  ASSERT_TRUE(placed) << placed.error().to_string();
  ASSERT_TRUE(placed->order_ref);
  const auto history = follow_reports(s, placed->order_id);
  EXPECT_EQ(progress_of(history), (std::vector<std::string>{"WORKING PreSubmitted",
                                                            "WORKING Submitted", "FILLED Filled"}));
  EXPECT_EQ(history.listed_before, (std::vector<std::string>{"PENDING", "WORKING", ""}))
      << "a report came before the list of its message";
  for (const auto& r : history.reports) {
    EXPECT_EQ(r.account_id, "DU1234567");
    EXPECT_EQ(r.order_ref, placed->order_ref);
    EXPECT_FALSE(r.reason);
  }
  ASSERT_FALSE(history.reports.empty());
  const auto& filled = history.reports.back();
  EXPECT_EQ(filled.filled_quantity, 3.0);
  EXPECT_EQ(filled.remaining_quantity, 0.0);
  EXPECT_EQ(filled.average_price, 420.0);  // no quote in this scenario: the last price
  EXPECT_EQ(history.reports.front().average_price, std::nullopt);
  s.handle->disconnect();
}

// The gateway's refusals reach the order's follower with its reason, also when TWS never sent
// the order's data (the orderRef is then the one this session placed it with).
TEST(IbkrStreamer, ReportsARejectionWithTheGatewaysReason) {
  struct Case {
    const char* name;
    OrderRequest request;
    std::vector<std::string> progress;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // 1000 * 150.25 is more than DU1234567's available funds.
      {"funds",
       {.symbol = "AAPL", .quantity = 1000},
       {"REJECTED 201", "REJECTED Inactive"},
       "Order rejected - reason:YOUR ORDER IS NOT ACCEPTED. IN ORDER TO OBTAIN THE DESIRED "
       "POSITION YOUR AVAILABLE FUNDS [109406.33 USD] MUST EXCEED THE ORDER VALUE [150250.00 "
       "USD]"},
      {"tick",
       {.symbol = "AAPL", .quantity = 1, .type = OrderType::limit, .limit_price = 150.255},
       {"REJECTED 110"},
       "The price does not conform to the minimum price variation for this contract."},
      {"symbol",
       {.symbol = "NOSUCH", .quantity = 1},
       {"REJECTED 200"},
       "No security definition has been found for the request"},
  };
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = s.handle->submit_order(c.request);
    ASSERT_TRUE(placed) << placed.error().to_string();
    const auto history = follow_reports(s, placed->order_id, c.progress.size());
    EXPECT_EQ(progress_of(history), c.progress);
    ASSERT_FALSE(history.reports.empty());
    EXPECT_EQ(history.reports.front().reason, c.reason);
    for (const auto& r : history.reports) {
      EXPECT_EQ(r.order_ref, placed->order_ref);
      EXPECT_EQ(r.account_id, "DU1234567");
    }
  }
  s.handle->disconnect();
}

// A cancel is reported twice, by the status and by TWS's 202 notice; a refused cancel of a
// filled order by its error.
TEST(IbkrStreamer, ReportsCancelsAndRefusedCancels) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  ASSERT_EQ(s.handle->cancel_order("", "11"), "Order 11 cancelled");
  auto history = follow_reports(s, "11", 2);
  EXPECT_EQ(
      progress_of(history),
      (std::vector<std::string>{"WORKING PendingCancel", "CANCELLED Cancelled", "CANCELLED 202"}));
  ASSERT_EQ(history.reports.size(), 3u);
  EXPECT_EQ(history.reports[2].reason, "Order Canceled - reason:");

  const auto placed = s.handle->submit_order(OrderRequest{.symbol = "MSFT", .quantity = 1});
  ASSERT_TRUE(placed) << placed.error().to_string();
  ASSERT_EQ(follow_reports(s, placed->order_id).reports.back().status, "Filled");
  EXPECT_FALSE(s.handle->cancel_order("", placed->order_id));
  history = follow_reports(s, placed->order_id);
  EXPECT_EQ(progress_of(history), (std::vector<std::string>{"REJECTED 10148"}));
  ASSERT_FALSE(history.reports.empty());
  EXPECT_EQ(history.reports[0].reason,
            "OrderId " + placed->order_id +
                " that needs to be cancelled cannot be cancelled, state: Filled.");
  EXPECT_EQ(history.reports[0].order_ref, placed->order_ref);
  s.handle->disconnect();
}

// A stream started after a fill lists it too: it asks for today's executions.
TEST(IbkrStreamer, AStreamStartedLaterListsTheFillsOfTheDay) {
  auto first = start_session(paper_scenario());
  ASSERT_TRUE(first.receiver);
  ASSERT_EQ(first.handle->place_order("MSFT", "SELL", 2, "MARKET", std::nullopt, "DAY",
                                      std::nullopt, std::nullopt),
            "Order 101 submitted");
  ASSERT_TRUE(apply_until(*first.receiver, first.state, [](const AppState& st) {
    return !st.fills.empty();
  })) << "no fill on the stream that placed the order";
  const Fill placed = first.state.fills[0];

  auto session = connect(ibkr_config(first.gateway->port()), kFastTiming);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->streamer);
  auto started = std::move(*session->streamer).start();
  ASSERT_TRUE(started) << started.error().to_string();
  AppState& state = session->state;
  ASSERT_TRUE(apply_until(started->receiver, state, [](const AppState& st) {
    return !st.fills.empty() && st.fills[0].commission.has_value();
  })) << "today's fills did not reach a stream started after them";
  ASSERT_EQ(state.fills.size(), 1u);
  EXPECT_EQ(state.fills[0].execId, placed.execId);
  EXPECT_EQ(state.fills[0].side, "SELL");
  EXPECT_EQ(state.fills[0].commission, 1.0);
  session->handle->disconnect();
  first.handle->disconnect();
}

TEST(IbkrStreamer, AppliedOrderStreamEqualsTheNextSnapshot) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()), kFastTiming);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_EQ(session->state.orders.size(), 3u);
  auto handle = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
  ASSERT_NE(handle, nullptr) << "not an IBKR handle";
  ASSERT_NE(session->streamer, nullptr);
  auto started = std::move(*session->streamer).start();
  ASSERT_TRUE(started);
  AppState& state = session->state;

  // A limit order that stays working, a market order that fills, a cancel of a snapshot order
  // and a second working order: each order message changes one order of several.
  ASSERT_EQ(
      handle->place_order("AAPL", "BUY", 2, "LIMIT", 150.0, "DAY", std::nullopt, std::nullopt),
      "Order 101 submitted");
  ASSERT_EQ(handle->place_order("MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt,
                                std::nullopt),
            "Order 102 submitted");
  ASSERT_EQ(handle->cancel_order("", "11"), "Order 11 cancelled");
  ASSERT_EQ(
      handle->place_order("TSLA", "SELL", 4, "LIMIT", 260.0, "GTC", std::nullopt, std::nullopt),
      "Order 103 submitted");

  // Apply everything the stream sends, as a front end does, until the last order is working.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  auto last_is_working = [&] {
    return std::any_of(state.orders.begin(), state.orders.end(),
                       [](const Order& o) { return o.orderId == "103" && o.status == "WORKING"; });
  };
  std::size_t order_events = 0;
  while (!last_is_working()) {
    auto [event, why] = started->receiver.recv_until(deadline);
    ASSERT_TRUE(event) << "the stream did not show order 103 working";
    if (std::holds_alternative<OrdersUpdated>(*event)) ++order_events;
    state.apply(std::move(*event));
  }
  EXPECT_GT(order_events, 1u);

  auto snapshot = handle->get_orders();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(view(state.orders), view(*snapshot));
  const std::vector<std::optional<std::string>> ids{"12", "13", "101", "103"};
  std::vector<std::optional<std::string>> listed;
  for (const Order& o : state.orders) listed.push_back(o.orderId);
  EXPECT_EQ(listed, ids);
  handle->disconnect();
}

TEST(IbkrStreamer, AReportSessionHasTheSnapshotButItsStreamDoesNotStart) {
  // Without the snapshot's orders the order stream would send lists that lack them, and the
  // state would drop those orders at its first event: start must refuse instead.
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()), kFastTiming, SnapshotLimits{},
                         ConnectObserver{}, SessionUse::Report);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->state.orders.size(), 3u);
  EXPECT_FALSE(session->state.positions.empty());
  ASSERT_NE(session->streamer, nullptr);
  auto started = std::move(*session->streamer).start();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().to_string(), testing::HasSubstr("opened for one report"));
  session->handle->disconnect();
}

TEST(IbkrStreamer, DisconnectRightAfterStartEndsEveryThread) {
  // A poller's tick of an hour: it notices the flag within a fraction of a second all the
  // same, so that a front end that disconnects and joins the stream is not held up for a tick.
  StreamTiming slow;
  slow.tick = std::chrono::hours(1);
  auto s = start_session(paper_scenario(), slow);
  ASSERT_TRUE(s.receiver);
  ::testing::internal::CaptureStderr();
  s.handle->disconnect();
  velmo::test::join_within(s.supervisor, "the stream supervisor to end after the disconnect",
                           std::chrono::seconds(5));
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

TEST(IbkrStreamer, ALostConnectionEndsTheStreamWithItsReason) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  ASSERT_TRUE(next_event<PositionsUpdated>(*s.receiver));
  s.gateway->drop_connections();
  // Every thread ends by itself; none sends the empty answers of the closed connection (the
  // account has two positions).
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto [event, why] = s.receiver->recv_until(deadline);
    if (!event) {
      EXPECT_EQ(why, RecvError::Disconnected);
      break;
    }
    if (const auto* positions = std::get_if<PositionsUpdated>(&*event)) {
      EXPECT_EQ(positions->positions.size(), 2u);
    }
  }
  ASSERT_TRUE(s.end_reason->get());
  EXPECT_THAT(*s.end_reason->get(), ::testing::HasSubstr("closed"));
  EXPECT_FALSE(s.handle->shutdown_flag()->load());
  s.handle->disconnect();
}

TEST(IbkrStreamer, APositionPollThatNeverEndsFailsTheStreamWithItsReason) {
  SnapshotLimits limits;
  limits.answer_timeout = std::chrono::milliseconds(100);
  auto s = start_session(start_gateway(paper_scenario(), sim::Fault::stall_later_positions),
                         kFastTiming, limits);
  ASSERT_TRUE(s.receiver);
  // Every thread ends, so that the channel closes and a watcher connects afresh.
  EXPECT_TRUE(wait_until_closed(*s.receiver));
  EXPECT_EQ(s.end_reason->get(), "the gateway did not answer the positions request within 100 ms");
  EXPECT_FALSE(s.handle->shutdown_flag()->load());
  EXPECT_TRUE(s.gateway->wait_for_open_connections(0, kWait));
  s.handle->disconnect();
}

TEST(IbkrStreamer, DisconnectEndsAPollInProgress) {
  SnapshotLimits limits;
  limits.answer_timeout = std::chrono::minutes(10);  // only the disconnect can end the poll
  auto s = start_session(start_gateway(paper_scenario(), sim::Fault::stall_later_positions),
                         kFastTiming, limits);
  ASSERT_TRUE(s.receiver);
  ASSERT_TRUE(s.gateway->wait_for_received(tws::out::kReqPositions, kWait, 2));
  s.handle->disconnect();
  velmo::test::join_within(s.supervisor, "the poller to end after the disconnect");
  EXPECT_TRUE(wait_until_closed(*s.receiver));
  EXPECT_EQ(s.end_reason->get(), std::nullopt);
}

TEST(IbkrStreamer, DisconnectLeavesNoEndReason) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  s.handle->disconnect();
  EXPECT_TRUE(wait_until_closed(*s.receiver));
  EXPECT_EQ(s.end_reason->get(), std::nullopt);
}

TEST(IbkrStreamer, DroppingTheReceiverEndsEachThreadAtItsNextSend) {
  auto s = start_session(paper_scenario());
  ASSERT_TRUE(s.receiver);
  s.receiver.reset();
  // The poller ends at its next poll and the P&L thread at its next tick; the order stream at
  // its next event, which this order causes.
  ASSERT_TRUE(s.handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                    std::nullopt));
  velmo::test::join_within(s.supervisor, "the stream supervisor to end after the shutdown");
  EXPECT_TRUE(wait_until_sole_owner(s.handle));
  EXPECT_FALSE(s.handle->shutdown_flag()->load());
  s.handle->disconnect();
}

// --- quotes ------------------------------------------------------------------------------------

namespace quotes {

std::vector<int> request_ids(const std::vector<sim::ReceivedMessage>& messages, int field) {
  std::vector<int> ids;
  for (const auto& m : messages) ids.push_back(std::stoi(m.fields.at(field)));
  return ids;
}

}  // namespace quotes

// Each subscribed symbol's ticks become QuoteUpdated events that the state folds into one
// quote with sizes and minimum tick; a delayed symbol is said once; a refused and an unknown
// symbol are reported and end nothing else.
TEST(IbkrStreamer, QuotesReachTheStateAndOneSymbolsErrorEndsNothingElse) {
  auto s = start_session(start_gateway(with_quotes()));
  ASSERT_TRUE(s.receiver);
  ::testing::internal::CaptureStderr();
  // The failing symbols first: their lines are read before AAPL's, so once AAPL's second quote
  // is in the state, their reports have been written.
  auto subscribed = s.handle->subscribe_quotes({"TSLA", "XYZ", "SPY", "AAPL"});
  const bool moved = apply_until(*s.receiver, s.state, [](const AppState& st) {
    const auto aapl = st.quotes.find("AAPL");
    return st.quotes.contains("SPY") && st.quotes.at("SPY").last_size && aapl != st.quotes.end() &&
           aapl->second.last == 185.53 && aapl->second.last_size == 50;
  });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(subscribed) << subscribed.error().to_string();
  ASSERT_TRUE(moved) << "AAPL's second quote and SPY's delayed one never reached the state";
  EXPECT_EQ(s.state.quotes.at("AAPL"), (PriceQuote{.symbol = "AAPL",
                                                   .bid = 185.49,
                                                   .ask = 185.53,
                                                   .last = 185.53,
                                                   .timestamp = 1735828501000,
                                                   .bid_size = 400,
                                                   .ask_size = 100,
                                                   .last_size = 50,
                                                   .min_tick = 0.01}));
  EXPECT_EQ(s.state.quotes.at("SPY"), (PriceQuote{.symbol = "SPY",
                                                  .bid = 470.05,
                                                  .ask = 470.1,
                                                  .last = 470.08,
                                                  .timestamp = 1735827601000,
                                                  .bid_size = 1200,
                                                  .ask_size = 900,
                                                  .last_size = 300,
                                                  .delayed = true}));
  EXPECT_FALSE(s.state.quotes.at("AAPL").delayed);
  EXPECT_FALSE(s.state.quotes.contains("TSLA"));
  const std::string delayed =
      "[ibkr] delayed quotes (15 min) for SPY: no market-data subscription\n";
  EXPECT_EQ(lines.find(delayed), lines.rfind(delayed)) << lines;  // said once
  EXPECT_THAT(lines, ::testing::HasSubstr(delayed));
  EXPECT_THAT(lines,
              ::testing::HasSubstr(
                  "[ibkr] no quotes for TSLA: 354: Requested market data is not subscribed.\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("[ibkr] no quotes for XYZ: 200: No security definition"));
  EXPECT_THAT(lines, ::testing::Not(::testing::HasSubstr("AAPL")));
  // Delayed data where not subscribed was asked for once, before the first line.
  const auto received = s.gateway->received();
  const auto first_type = std::find_if(received.begin(), received.end(), [](const auto& m) {
    return m.message_id() == tws::out::kReqMarketDataType;
  });
  const auto first_line = std::find_if(received.begin(), received.end(), [](const auto& m) {
    return m.message_id() == tws::out::kReqMktData;
  });
  ASSERT_NE(first_type, received.end());
  EXPECT_LT(first_type - received.begin(), first_line - received.begin());
  EXPECT_EQ(first_type->fields, (std::vector<std::string>{"59", "1", "3"}));
  EXPECT_EQ(s.gateway->received(tws::out::kReqMarketDataType).size(), 1u);
  s.handle->disconnect();
}

// A new set keeps the lines of the symbols it shares with the old one, opens the new ones and
// cancels the rest; disconnect cancels what is left; a set past the bound sends nothing.
TEST(IbkrStreamer, QuoteSubscriptionsAreASetWithABound) {
  SnapshotLimits limits;
  limits.quote_lines = 2;
  auto s = start_session(start_gateway(with_quotes()), kFastTiming, limits);
  ASSERT_TRUE(s.handle);
  auto& gw = *s.gateway;
  const int req = tws::out::kReqMktData;
  const int cancel = tws::out::kCancelMktData;

  auto refused = s.handle->subscribe_quotes({"AAPL", "SPY", "MSFT"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot subscribe to quotes for 3 symbols: at most 2 market-data lines at once");

  ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL", "AAPL"}));
  ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL", "SPY"}));
  ASSERT_TRUE(gw.wait_for_received(req, kWait, 2));
  const auto opened = quotes::request_ids(gw.received(req), 2);
  ASSERT_EQ(opened.size(), 2u) << "AAPL twice, or again in the second set";
  EXPECT_EQ(gw.received(req)[0].fields[4], "AAPL");
  EXPECT_EQ(gw.received(req)[1].fields[4], "SPY");

  ASSERT_TRUE(s.handle->subscribe_quotes({"SPY"}));
  ASSERT_TRUE(gw.wait_for_received(cancel, kWait, 1));
  EXPECT_EQ(quotes::request_ids(gw.received(cancel), 2), (std::vector<int>{opened[0]}));

  s.handle->disconnect();
  ASSERT_TRUE(gw.wait_for_received(cancel, kWait, 2));
  EXPECT_EQ(quotes::request_ids(gw.received(cancel), 2), (std::vector<int>{opened[0], opened[1]}));
  EXPECT_EQ(gw.received(req).size(), 2u);
  EXPECT_FALSE(s.handle->subscribe_quotes({"AAPL"}));
}

// After 1101 (link back, market data lost) every line is requested again and its quotes come
// back; 1102 (data kept) changes nothing.
TEST(IbkrStreamer, QuoteLinesAreRequestedAgainWhenTheLinkComesBackWithoutData) {
  auto s = start_session(start_gateway(with_quotes(0)));
  ASSERT_TRUE(s.receiver);
  auto& gw = *s.gateway;
  const int req = tws::out::kReqMktData;
  ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL"}));
  ASSERT_TRUE(apply_until(*s.receiver, s.state,
                          [](const AppState& st) { return st.quotes.contains("AAPL"); }));
  gw.play(
      sim::TimelineStep{.action = "notice", .code = 1102, .text = "restored - data maintained"});
  gw.play(sim::TimelineStep{.action = "notice", .code = 1101, .text = "restored - data lost"});
  ASSERT_TRUE(gw.wait_for_received(req, kWait, 2)) << "AAPL was not requested again";
  ASSERT_TRUE(gw.wait_for_received(tws::out::kCancelMktData, kWait, 1));
  const auto requests = gw.received(req);
  EXPECT_EQ(requests[1].fields[4], "AAPL");
  EXPECT_EQ(gw.received(tws::out::kCancelMktData)[0].fields[2], requests[0].fields[2]);
  s.state.quotes.clear();
  EXPECT_TRUE(apply_until(*s.receiver, s.state, [](const AppState& st) {
    return st.quotes.contains("AAPL");
  })) << "no quote on the new line";
  EXPECT_EQ(gw.received(req).size(), 2u);
  s.handle->disconnect();
}

// With the stream's own pace far beyond every wait here, the threads still act at once on
// what wakes them: a line's first tick and a tick sent later reach the state, a 1101 has the
// line requested again, and a disconnect ends every thread.
TEST(IbkrStreamer, TicksNoticesAndTheCloseWakeTheStreamWithoutItsPace) {
  StreamTiming slow = kFastTiming;
  slow.idle_sleep = std::chrono::minutes(10);
  auto s = start_session(start_gateway(with_quotes(0)), slow);
  ASSERT_TRUE(s.receiver);
  auto& gw = *s.gateway;
  const int req = tws::out::kReqMktData;
  ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL"}));
  ASSERT_TRUE(apply_until(*s.receiver, s.state, [](const AppState& st) {
    return st.quotes.contains("AAPL");
  })) << "the line's first tick never reached the state";

  ASSERT_TRUE(gw.send_quote("AAPL", {.bid = 171.01, .ask = 171.03}));
  EXPECT_TRUE(apply_until(*s.receiver, s.state, [](const AppState& st) {
    return st.quotes.at("AAPL").bid == 171.01;
  })) << "a later tick never reached the state";

  gw.play(sim::TimelineStep{.action = "notice", .code = 1101, .text = "restored - data lost"});
  EXPECT_TRUE(gw.wait_for_received(req, kWait, 2)) << "AAPL was not requested again";

  s.handle->disconnect();
  EXPECT_TRUE(wait_until_closed(*s.receiver)) << "a stream thread outlived the disconnect";
  EXPECT_TRUE(wait_until_sole_owner(s.handle));
}

}  // namespace
}  // namespace velmo::ibkr
