// A front end that replaces the diagnostic sink gets the back end's lines, the always-printed
// "[ibkr]" ones of connect and of every stream thread and the debug ones, and standard error
// gets none. This executable runs with VELMO_DEBUG set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bounded_wait.h"
#include "ibkr/api/handle.h"
#include "recording_sink.h"
#include "sim_session.h"
#include "velmo/ibkr/connect.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;

constexpr StreamTiming kFastTiming{std::chrono::milliseconds(5), 10, std::chrono::milliseconds(5)};

/// True once the channel reports every sender gone (every stream thread has ended).
bool wait_until_closed(EventReceiver& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto [event, why] = receiver.recv_until(deadline);
    if (!event) return why == RecvError::Disconnected;
  }
}

TEST(IbkrDiagnostics, AReplacedSinkGetsEveryLineOfConnectAndTheStreamThreads) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  std::string err;
  std::vector<std::string> lines;
  {
    ::testing::internal::CaptureStderr();
    test::RecordingSink sink;
    auto session = connect(ibkr_config(gateway->port()), kFastTiming);
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_NE(session->streamer, nullptr);
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started) << started.error().to_string();
    session->handle->disconnect();
    const bool closed = wait_until_closed(started->receiver);
    velmo::test::join_within(started->thread, "the stream supervisor to end");
    EXPECT_TRUE(closed);
    lines = sink.lines();
    // This thread, the poller, the order stream and the P&L thread.
    EXPECT_GE(sink.writer_threads(), 4u);
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "");
  const std::string port = std::to_string(gateway->port());
  using ::testing::Contains;
  using ::testing::StartsWith;
  EXPECT_THAT(lines,
              Contains(StartsWith("[ibkr] connecting to 127.0.0.1:" + port + " with client_id=")));
  EXPECT_THAT(lines, Contains("[ibkr] connected successfully (server_version=176)"));
  // One line from each stream thread, written on that thread.
  for (const char* line :
       {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
        "[ibkr] P&L stream thread exited"}) {
    EXPECT_THAT(lines, Contains(line));
  }
  // The debug lines of the state that connect filled.
  EXPECT_THAT(lines, Contains(StartsWith("[state] ACCOUNTS: ")));
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::EndsWith("\n")));
}

}  // namespace
}  // namespace velmo::ibkr
