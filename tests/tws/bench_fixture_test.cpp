// The benchmark's recorded burst (bench/data/tws_burst.bin) is what the generator makes, and
// every message of it decodes strictly. Regenerate with: tws_burst_gen bench/data/tws_burst.bin
#include <gtest/gtest.h>
#include <tws/decoder.h>
#include <tws/frame_reader.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tws_burst.h"

namespace tws {
namespace {

TEST(BenchFixture, RecordedBurstMatchesTheGeneratorAndDecodes) {
  std::ifstream f(TWS_BURST_FILE, std::ios::binary);
  ASSERT_TRUE(f) << TWS_BURST_FILE;
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Not fatal: a stale file is still decoded below, which shows whether its messages are readable
  // at all.
  EXPECT_EQ(bytes, bench::make_tws_burst()) << "regenerate the fixture with tws_burst_gen";
  FrameReader frames;
  frames.feed(bytes);
  int count[4] = {0, 0, 0, 0};
  int ends[3] = {0, 0, 0};
  int total = 0;
  while (true) {
    auto frame = frames.next();
    ASSERT_TRUE(frame);
    // Three outcomes: an error fails the assertion above, an empty optional means no complete
    // frame is left, otherwise there is a payload to decode.
    if (!*frame) break;
    auto m = decode_message(**frame, {.strict = true});
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(*m);
    const int id = message_id(**m);
    // Each comparison adds 0 or 1, so a message raises one of the seven counters at most.
    count[0] += id == in::kOpenOrder;
    count[1] += id == in::kOrderStatus;
    count[2] += id == in::kPositionData;
    count[3] += id == in::kAccountSummary;
    ends[0] += id == in::kPositionEnd;
    ends[1] += id == in::kOpenOrderEnd;
    ends[2] += id == in::kAccountSummaryEnd;
    ++total;
  }
  // The total also covers ids outside those counters, and falls short if the file ends inside a
  // frame.
  EXPECT_EQ(total, bench::kBurstMessages);
  for (int c : count) EXPECT_EQ(c, bench::kBurstRounds);
  for (int e : ends) EXPECT_EQ(e, bench::kBurstSnapshots);
}

}  // namespace
}  // namespace tws
