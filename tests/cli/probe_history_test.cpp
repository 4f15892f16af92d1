// probe-history on a scripted session: the history window on New York's calendar, and what the
// probe prints for the events that arrive before and after its request.

#include "probe_history.h"

#include <date/date.h>
#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "minimal_handle.h"

namespace velmo::cli {
namespace {

using namespace date::literals;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Coarser times such as date::sys_seconds convert to milliseconds implicitly and without loss, so
// the tables can be written in days and hours. 2026-12-15 05:00 UTC gives 1797310800000.
std::int64_t epoch_ms(date::sys_time<std::chrono::milliseconds> t) {
  return t.time_since_epoch().count();
}

// Both instants are in UTC, but their texts are not: midnight_text is in New York time and
// now_text in local_zone.
struct WindowCase {
  const char* name;
  date::sys_seconds now;
  const char* local_zone;
  date::sys_seconds midnight;
  const char* midnight_text;
  const char* now_text;
};

// New York's midnight is 05:00 UTC in winter (EST) and 04:00 UTC in summer (EDT), hence the added
// hours. The first two cases share both instants and differ in the local zone alone, which may
// change now_text but not the window. AtMidnight is the edge where the window has no length.
const WindowCase kWindowCases[] = {
    // 03:00 UTC is still the previous day in New York: midnight of that day, before now.
    {"UtcBeforeFiveAm", date::sys_days{2026_y / 12 / 15} + 3h, "UTC",
     date::sys_days{2026_y / 12 / 14} + 5h, "2026-12-14 00:00:00.000 EST",
     "2026-12-15 03:00:00.000 UTC"},
    {"FarEast", date::sys_days{2026_y / 12 / 15} + 3h, "Asia/Tokyo",
     date::sys_days{2026_y / 12 / 14} + 5h, "2026-12-14 00:00:00.000 EST",
     "2026-12-15 12:00:00.000 JST"},
    {"NewYorkSummer", date::sys_days{2026_y / 7 / 1} + 12h, "America/New_York",
     date::sys_days{2026_y / 7 / 1} + 4h, "2026-07-01 00:00:00.000 EDT",
     "2026-07-01 08:00:00.000 EDT"},
    {"AtMidnight", date::sys_days{2026_y / 12 / 15} + 5h, "UTC",
     date::sys_days{2026_y / 12 / 15} + 5h, "2026-12-15 00:00:00.000 EST",
     "2026-12-15 05:00:00.000 UTC"},
};

class HistoryWindowCases : public ::testing::TestWithParam<WindowCase> {};

TEST_P(HistoryWindowCases, StartsAtMidnightOfNewYorksDate) {
  const WindowCase& c = GetParam();
  auto window = history_window(c.now, *date::locate_zone(c.local_zone),
                               *date::locate_zone("America/New_York"));
  // ASSERT stops the test here, since the lines below read through window and need it to hold a
  // value.
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ(window->from, epoch_ms(c.midnight));
  EXPECT_EQ(window->to, epoch_ms(c.now));
  // Equality is allowed because from and to are the same instant when the clock stands at midnight
  // in New York.
  EXPECT_LE(window->from, window->to);
  EXPECT_EQ(window->midnight_text, c.midnight_text);
  EXPECT_EQ(window->now_text, c.now_text);
}

// The name is used unchanged, so the names in kWindowCases must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Clocks, HistoryWindowCases, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// ---- the probe on a scripted session -----------------------------------------------------

Order order(const char* instrument, const char* status, std::optional<std::string> chain) {
  // The members not set here keep their defaults. A chain of nullopt is expected to print as
  // "chain=?".
  Order o;
  o.instrument = instrument;
  o.status = status;
  o.orderChainId = std::move(chain);
  return o;
}

/// Sends its scripted events on the history request (and then ends the stream if asked).
class ScriptedHandle : public test::MinimalHandle {
 public:
  // Optional so that it can be destroyed on demand: dropping the sender is how the script ends the
  // stream. While it is held here, the channel stays open.
  std::optional<EventSender> sender;
  std::vector<BrokerEvent> answer;
  bool close_after_answer = false;
  std::optional<Error> request_error;
  // Filled before the scripted error is returned, so a refused request is recorded too.
  std::vector<std::pair<std::int64_t, std::int64_t>> requests;

  // The answer is sent inside the call itself, so its events are already queued when the probe
  // starts to listen and no test depends on the timing of a second thread.
  std::expected<void, Error> request_order_history(std::int64_t from, std::int64_t to) override {
    requests.emplace_back(from, to);
    if (request_error) return std::unexpected(*request_error);
    if (!sender) {
      ADD_FAILURE() << "order history requested with no stream to answer on";
      return {};
    }
    // The events are moved out, so the script serves one request; a second one would send
    // moved-from values.
    for (auto& event : answer) (void)sender->send(std::move(event));
    // Comes after the sends, so the receiver still gets the queued events before it sees the end
    // of the stream.
    if (close_after_answer) sender.reset();
    return {};
  }
};

// Hands the probe the receiving end of a channel that the test fills itself. The stream thread is
// a default one because nothing has to be read from a network.
class ScriptedStreamer : public BrokerStreamer {
 public:
  ScriptedStreamer(EventReceiver receiver, std::optional<Error> error)
      : receiver_(std::move(receiver)), error_(std::move(error)) {}
  // Callable on an rvalue only, as it moves the receiver out and can't be used twice. A scripted
  // error returns first and leaves the receiver where it is.
  std::expected<StreamStart, Error> start() && override {
    if (error_) return std::unexpected(*error_);
    return StreamStart{std::move(receiver_), StreamThread{}};
  }

 private:
  EventReceiver receiver_;
  std::optional<Error> error_;
};

// The status starts at -1, which is neither of the results the tests expect.
struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::pair<std::int64_t, std::int64_t>> requests;
};

// Lists what happens in each phase of a run. Members a test leaves out are empty, which means no
// events and no failure.
struct Script {
  std::vector<Order> handshake_orders;
  std::vector<BrokerEvent> before_request;
  std::vector<BrokerEvent> answer;
  bool close_after_answer = false;
  std::optional<Error> start_error;
  std::optional<Error> request_error;
};

// Events for before_request are queued before the probe runs, so they are waiting when it starts
// the stream. The sender then moves into the handle, which sends the answer once the history is
// requested. The test keeps its own shared pointer to the handle to read the recorded requests
// afterwards.
ProbeRun run_probe(Script script) {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  for (auto& event : script.before_request) (void)sender.send(std::move(event));
  auto handle = std::make_shared<ScriptedHandle>();
  handle->sender = std::move(sender);
  handle->answer = std::move(script.answer);
  handle->close_after_answer = script.close_after_answer;
  handle->request_error = script.request_error;

  BrokerSession session;
  // The handshake orders go into the session's state and not through the channel, so the probe can
  // list them without receiving them as events.
  session.state.apply(OrdersUpdated{"", std::move(script.handshake_orders)});
  session.handle = handle;
  session.streamer =
      std::make_unique<ScriptedStreamer>(std::move(receiver), std::move(script.start_error));

  ProbeEnvironment env;
  // A fixed clock keeps the expected window constant: 15:00 UTC is 10:00 in New York, so the
  // window reaches back 10 hours to 05:00 UTC.
  env.now = [] { return date::sys_days{2026_y / 12 / 15} + 15h; };
  env.local_zone = date::locate_zone("UTC");
  // Short because the answer is already queued; a stream that stays open makes the probe wait the
  // window out.
  env.window = 300ms;

  std::ostringstream out;
  ::testing::internal::CaptureStderr();
  ProbeRun run;
  run.status = run_probe_history(session, out, env);
  // Ends the capture begun before the run, so it has to follow the call.
  run.err = ::testing::internal::GetCapturedStderr();
  run.out = out.str();
  run.requests = handle->requests;
  return run;
}

// The sum is 3 + 2 = 5: neither the 2 handshake orders nor the 2 that arrive before the request
// count. The stderr text is matched as one block, which also fixes the order of its lines.
TEST(ProbeHistory, CountsTheOrdersOfEveryOrdersEventAfterTheRequest) {
  ProbeRun run = run_probe({
      .handshake_orders = {order("AAPL", "WORKING", "77"), order("MSFT", "FILLED", std::nullopt)},
      .before_request = {OrdersUpdated{"A1", {order("X", "A", "1"), order("Y", "B", "2")}}},
      .answer = {OrdersUpdated{"A1",
                               {order("A", "s", "1"), order("B", "s", "2"), order("C", "s", "3")}},
                 Heartbeat{}, QuoteUpdated{},
                 OrdersUpdated{"A1", {order("D", "s", "4"), order("E", "s", "5")}}},
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("Orders from WS handshake: 2\n"
                                 "  [handshake] AAPL WORKING chain=77\n"
                                 "  [handshake] MSFT FILLED chain=?\n"
                                 "[pre-POST ws] got 2 orders\n"
                                 "POST /api/orders/historyToOrders from=1797310800000 "
                                 "to=1797346800000 (2026-12-15 00:00:00.000 EST -> "
                                 "2026-12-15 15:00:00.000 UTC)\n"
                                 "POST sent, listening for WS response...\n"
                                 "[ws] other event: Discriminant(6)\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("Discriminant(11)")));  // heartbeats are silent
  EXPECT_THAT(run.out, HasSubstr("=== ORDERS event: account=A1 count=3 ===\n{\n"));
  EXPECT_THAT(run.out, HasSubstr("=== ORDERS event: account=A1 count=2 ===\n"));
  EXPECT_THAT(run.out, HasSubstr("  \"instrument\": \"E\",\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith("}\nTotal orders received: 5\n"));
  ASSERT_EQ(run.requests.size(), 1u);
  // The two values are 36,000,000 ms apart, the 10 hours from midnight in New York to the fixed
  // clock.
  EXPECT_EQ(run.requests[0],
            std::make_pair(std::int64_t{1797310800000}, std::int64_t{1797346800000}));
}

// The event still prints its header, but the summary goes by the number of orders, not events. Its
// "10s" is fixed text, as the window here is 300 ms.
TEST(ProbeHistory, AnEmptyOrdersEventCountsNothing) {
  ProbeRun run = run_probe({.answer = {OrdersUpdated{"A1", {}}}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "=== ORDERS event: account=A1 count=0 ===\n"
            "No ORDERS events received within 10s after POST.\n");
}

// Losing the stream after the request is not a failure: the order that came before the end is
// counted and the status stays 0.
TEST(ProbeHistory, AStreamThatEndsIsReportedAndTheSummaryStillPrinted) {
  ProbeRun run = run_probe(
      {.answer = {OrdersUpdated{"A1", {order("A", "s", "1")}}}, .close_after_answer = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, ::testing::EndsWith("[ws] disconnected\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith("Total orders received: 1\n"));
}

// A stream that fails to start ends the probe before it asks for anything, hence no recorded
// request. A refused request leaves standard output empty, without even a summary.
TEST(ProbeHistory, FailuresToStartOrToRequestEndWithStatusOne) {
  ProbeRun start = run_probe({.start_error = Error::websocket("socket gone")});
  EXPECT_EQ(start.status, 1);
  EXPECT_THAT(start.err, HasSubstr("Failed to start WS stream: "));
  EXPECT_TRUE(start.requests.empty());

  ProbeRun request = run_probe({.request_error = Error::http("refused")});
  EXPECT_EQ(request.status, 1);
  EXPECT_THAT(request.err, HasSubstr("POST failed: "));
  EXPECT_EQ(request.out, "");
}

// One escape sequence per output: the instrument of a handshake order is printed to stderr, and
// the account of an ORDERS event to standard output.
TEST(ProbeHistory, ServerTextCannotDriveTheTerminal) {
  ProbeRun run = run_probe({.handshake_orders = {order("\x1b[31mRED", "OK", "1")},
                            .answer = {OrdersUpdated{"\x1b]0;t\x07", {}}}});
  EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
  EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
}

}  // namespace
}  // namespace velmo::cli
