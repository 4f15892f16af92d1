// A front end that replaces the diagnostic sink gets the DXtrade back end's lines: the
// always-printed "[order]" ones and the debug ones of connect and of the push channel's
// stream thread; standard error gets none. This executable runs with VELMO_DEBUG set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "recording_sink.h"
#include "sim_session.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::sim_session;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::StartsWith;

TEST(DxtradeDiagnostics, AReplacedSinkGetsTheOrderLinesAndThePushChannelsLines) {
  test::RecordingSink sink;
  auto run = connect_to_sim(paper_scenario(), {}, "PAPER-1001");
  ASSERT_TRUE(run.session) << run.session.error().to_string();
  ASSERT_NE(run.session->streamer, nullptr);
  auto stream = std::move(*run.session->streamer).start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  const std::size_t before = sink.lines().size();

  ::testing::internal::CaptureStderr();
  const auto placed =
      run.handle().place_order("NVDA", "BUY", 100, "MARKET", 12.5, "DAY", std::nullopt, "12345");
  ASSERT_TRUE(placed) << placed.error().to_string();
  // The stream thread decodes the order push the platform answers with.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool pushed = false;
  while (!pushed) {
    auto [event, why] = stream->receiver.recv_until(deadline);
    ASSERT_TRUE(event) << "no order push within 10 s";
    pushed = std::holds_alternative<OrdersUpdated>(*event);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  run.server.reset();
  velmo::test::join_within(stream->thread, "the stream thread to end after the server closed");

  // connect_to_sim captured what connect printed: nothing, the sink had it all.
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(err, "");
  const auto lines = sink.lines();
  EXPECT_THAT(lines, Contains(StartsWith("[connect] ")));
  EXPECT_THAT(lines, Contains(StartsWith("[order] payload: {")));
  EXPECT_THAT(lines, Contains(StartsWith("[order] pre-check response: ")));
  const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                       lines.end());
  EXPECT_THAT(after, Contains(StartsWith("[ws] Got message type=")));
  EXPECT_GE(sink.writer_threads(), 2u) << "the stream thread's lines did not reach the sink";
}

}  // namespace
}  // namespace velmo::dxtrade
