// The "[ws]" lines of frame splitting. This executable runs with VELMO_DEBUG set.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dxtrade/push/atmosphere_frame.h"
#include "velmo/debug.h"

namespace velmo::dxtrade::types {
namespace {

using ::testing::ElementsAreArray;

// The frame-splitting lines written while `texts` are read by one reader (the decoders' own
// lines, such as "[ws] ACCOUNT_SWITCHED to", are left out).
std::vector<std::string> frame_lines_of(const std::vector<std::string>& texts) {
  ::testing::internal::CaptureStderr();
  // All texts go through this one reader, so a value that one text leaves open is still held when
  // the next arrives. The case that sends "0|" after an open ORDERS value depends on it.
  AtmosphereReader reader;
  for (const auto& text : texts) (void)reader.read(text);
  // Runs while standard error is still captured, so whatever line the end of a held value causes
  // is among the lines returned.
  reader.drop_held();
  std::istringstream err(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(err, line);) {
    for (const char* prefix : {"[ws] Got message", "[ws] Failed to parse envelope",
                               "[ws] Non-JSON frame part", "[ws] Dropped"}) {
      // No prefix is the start of another, so a line is taken at most once. getline has removed
      // the line break, which is why the expected texts carry none.
      if (line.starts_with(prefix)) lines.push_back(line);
    }
  }
  return lines;
}

TEST(FrameDiagnostics, LinesInOrder) {
  // Without debug output every case would fail on its line count; stopping here names the cause
  // instead.
  ASSERT_TRUE(dxtrade::types::debug_enabled()) << "run with VELMO_DEBUG set";
  const std::string id = "3f2a9c4e-1b7d-4e8a-9c0f-5d6e7f8a9b0c";
  // The brackets close, but "?" is no JSON value, so the text is a complete part that cannot be
  // decoded. It has 8 + 400 + 2 = 410 bytes, more than the 300 characters that the line quotes.
  const std::string long_json = R"({"type":)" + std::string(400, ' ') + "?}";
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> lines;
  };
  // Lengths count the text before escaping: ESC, "[2J", "hi" and the line break make 7. In the
  // last case the opening text has 20 bytes, hence kMaxHeldBytes + 20.
  const Case cases[] = {
      {"account id as JSON text",
       {R"(12|{"type":"T","accountId":"A1"}|{"type":"T","accountId":12345}|{"type":"T"})"},
       {R"([ws] Got message type=T accountId="A1")", "[ws] Got message type=T accountId=12345",
        "[ws] Got message type=T accountId=null"}},
      {"an envelope that does not decode, raw text cut at 300 characters",
       {long_json},
       {"[ws] Failed to parse envelope: " /* the reader's error follows */}},
      {"a second id and stray text are non-JSON parts",
       {id + "|" + id + "|hello"},
       {"[ws] Non-JSON frame part (36 chars): " + id, "[ws] Non-JSON frame part (5 chars): hello"}},
      {"an array that does not decode is a non-JSON part",
       {"[1]"},
       {"[ws] Non-JSON frame part (3 chars): [1]"}},
      {"a held value not continued",
       {R"({"type":"ORDERS","body":[)", "0|"},
       {R"([ws] Failed to parse envelope: )"}},
      {"server text that would steer the terminal is escaped",
       {"{\"type\":\"T\u009b2J\x7f\",\"accountId\":\"A\u009b1\"}|\x1b[2Jhi\n"},
       {R"([ws] Got message type=T\u{9b}2J\u{7f} accountId="A\u{9b}1")",
        R"([ws] Non-JSON frame part (7 chars): \u{1b}[2Jhi\n)"}},
      {"a held value past the bound",
       {R"({"type":"T","body":")" + std::string(AtmosphereReader::kMaxHeldBytes, 'x')},
       {fmt::format("[ws] Dropped an incomplete message of {} bytes: no end within {} bytes",
                    AtmosphereReader::kMaxHeldBytes + 20, AtmosphereReader::kMaxHeldBytes)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = frame_lines_of(c.texts);
    // Must stop on a mismatch, because the loop below indexes c.lines by the position in lines.
    // The printout is cut because texts can be as long as the held bound.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines).substr(0, 2000);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the start is compared, since a parse failure goes on with the reader's own error
      // text.
      EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i].substr(0, 500);
    }
  }
}

TEST(FrameDiagnostics, ExactCuts) {
  const std::string long_json = R"({"type":)" + std::string(400, ' ') + "?}";
  const auto failed = frame_lines_of({long_json});
  ASSERT_EQ(failed.size(), 1u);
  // The quoted 300 characters are the 8 of the opening and 292 spaces, so the closing "?}" must
  // not show.
  EXPECT_TRUE(failed[0].ends_with(" | raw: " + long_json.substr(0, 300))) << failed[0];

  // The length is in bytes, the cut in characters.
  std::string accented;
  // 250 characters give 500 bytes. The cut after 200 characters falls at byte 400, never inside a
  // character.
  for (int i = 0; i < 250; ++i) accented += "\u00fc";  // two bytes each in UTF-8
  EXPECT_THAT(
      frame_lines_of({accented}),
      ElementsAreArray({"[ws] Non-JSON frame part (500 chars): " + accented.substr(0, 400)}));

  const std::string stray(250, 'q');
  // With one byte per character both measures agree: 250 reported, 200 quoted.
  EXPECT_THAT(frame_lines_of({stray}),
              ElementsAreArray({"[ws] Non-JSON frame part (250 chars): " + stray.substr(0, 200)}));
}

}  // namespace
}  // namespace velmo::dxtrade::types
