// The "[ws]" diagnostic lines of push decoding. The debug switch is read once per process, so
// this executable runs with VELMO_DEBUG set (see CMakeLists.txt); the quiet case is in
// decode_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "types_test_support.h"
#include "velmo/debug.h"

namespace velmo::dxtrade::types {
namespace {

using testing::message_of;

// The "[ws]" lines written to standard error while `text` is decoded and turned into events.
std::vector<std::string> ws_lines_of(const std::string& text) {
  ::testing::internal::CaptureStderr();
  (void)message_of(text).into_broker_events();
  // GetCapturedStderr ends the capture begun above and returns what was written in between, so the
  // decoding has to run before this line. A second capture can't start until this one has ended,
  // which matters because the tests call this function in a loop.
  std::istringstream err(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(err, line);) {
    // Lines without the prefix are dropped, so the counts compared by the tests are counts of
    // diagnostics and not of everything on standard error. The order of writing is kept.
    if (line.starts_with("[ws] ")) lines.push_back(line);
  }
  return lines;
}

// One message and the diagnostics it must cause, in order. An empty `lines` is an expectation too:
// the decoded SUMMARY row requires that nothing is written.
struct Case {
  const char* name;
  // A std::string rather than a C string, because the row with the long body is put together at
  // run time.
  std::string text;
  // Each line must start with its entry (the reader's error text after a "Failed to parse"
  // prefix is the JSON reader's own).
  std::vector<std::string> lines;
};

// The number of lines has to match exactly while each text is compared by its start. A body that
// fails to decode usually leaves two lines, the failure and then the unhandled message, but
// ACCOUNT_METRICS with an empty object leaves just the second.
TEST(DecodingDiagnostics, LinesInOrder) {
  // With the switch off nothing would be written, and the rows below would fail with a misleading
  // line count. Stopping here names the real cause.
  ASSERT_TRUE(dxtrade::types::debug_enabled()) << "run with VELMO_DEBUG set";
  // Longer than the 200-character cut. The row that uses it expects the opening quote and 199 x's,
  // which makes 200 characters.
  const std::string long_body(300, 'x');
  const Case cases[] = {
      {"orders: raw body, then the failure",
       R"({"type":"ORDERS","accountId":"A","body":{"orderId":1}})",
       {R"([ws] ORDERS raw body: {"orderId":1})", "[ws] Failed to parse ORDERS body: ",
        R"([ws] Unhandled message type=ORDERS body={"orderId":1})"}},
      {"orders decoded", R"({"type":"ORDERS","body":[]})", {"[ws] ORDERS raw body: []"}},
      {"positions",
       R"({"type":"POSITIONS","body":[{"uid":5}]})",
       {R"([ws] POSITIONS raw body: [{"uid":5}])",
        "[ws] Failed to parse POSITIONS body: ", "[ws] Unhandled message type=POSITIONS"}},
      {"metrics without figures: no failure line",
       R"({"type":"ACCOUNT_METRICS","body":{}})",
       {"[ws] Unhandled message type=ACCOUNT_METRICS body={}"}},
      {"metrics",
       R"({"type":"ACCOUNT_METRICS","body":"x"})",
       {"[ws] Failed to parse ACCOUNT_METRICS body: ",
        "[ws] Unhandled message type=ACCOUNT_METRICS"}},
      {"accounts",
       R"({"type":"ACCOUNTS","body":{"availableAccounts":[{}]}})",
       {"[ws] Failed to parse ACCOUNTS body: ", "[ws] Unhandled message type=ACCOUNTS"}},
      {"switch",
       R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})",
       {"[ws] ACCOUNT_SWITCHED to B"}},
      {"switch without text id",
       R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":7}})",
       {"[ws] ACCOUNT_SWITCHED to "}},
      {"quote",
       R"({"type":"QUOTE","body":1})",
       {"[ws] Failed to parse QUOTE body: ", "[ws] Unhandled message type=QUOTE body=1"}},
      {"trade",
       R"({"type":"TRADE","body":{"volume":1}})",
       {"[ws] Failed to parse TRADE body: ", "[ws] Unhandled message type=TRADE"}},
      {"unreadable figures are unset, the message kept",
       R"({"type":"TRADE","body":[{"symbol":"X","volume":0.5,"last":"high","time":"5"}]})",
       {"[ws] TradeWire.last: not a number, read as unset",
        "[ws] TradeWire.volume: not a whole number in range, read as unset"}},
      {"a number too large for a double",
       R"({"type":"POSITIONS","body":[{"quantity":1e400}]})",
       {"[ws] POSITIONS raw body: ", "[ws] Position.quantity: not a finite number, read as unset"}},
      {"summary",
       R"({"type":"SUMMARY","body":null})",
       {"[ws] Failed to parse SUMMARY body: ", "[ws] Unhandled message type=SUMMARY body=null"}},
      {"summary decoded: no line", R"({"type":"SUMMARY","body":[]})", {}},
      {"instruments",
       R"({"type":"INSTRUMENTS","body":[{"open":1}]})",
       {"[ws] Failed to parse INSTRUMENTS body: ", "[ws] Unhandled message type=INSTRUMENTS"}},
      {"routes",
       R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A":{"STOCK":"R"}}}})",
       {"[ws] DEFAULT_ROUTES: "}},
      {"routes fail",
       R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{}})",
       {"[ws] Failed to parse ZODU_DEFAULT_BROKERAGE_ROUTING: ",
        "[ws] Unhandled message type=ZODU_DEFAULT_BROKERAGE_ROUTING"}},
      {"settings",
       R"({"type":"USER_SETTINGS","body":{"settings":{"a":"1","b":"2"}}})",
       {"[ws] USER_SETTINGS: 2 keys"}},
      {"settings fail",
       R"({"type":"USER_SETTINGS","body":{}})",
       {"[ws] Failed to parse USER_SETTINGS: ", "[ws] Unhandled message type=USER_SETTINGS"}},
      {"unknown type: body cut at 200 characters",
       R"({"type":"NEW","body":")" + long_body + R"("})",
       {"[ws] Unhandled message type=NEW body=\"" + long_body.substr(0, 199)}},
      {"destinations",
       R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":null}})",
       {"[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ",
        "[ws] Unhandled message type=SHORT_LOCATE_DESTINATIONS"}},
      {"locate list",
       R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1}]})",
       {R"([ws] SHORT_LOCATE_ORDER raw body: [{"orderId":1}])"}},
      {"locate list fails",
       R"({"type":"SHORT_LOCATE_ORDER","body":[{}]})",
       {"[ws] SHORT_LOCATE_ORDER raw body: [{}]", "[ws] Failed to parse SHORT_LOCATE_ORDER body: ",
        "[ws] Unhandled message type=SHORT_LOCATE_ORDER"}},
      {"locate update",
       R"({"type":"SHORT_LOCATE_QUOTE","body":{"id":"R"}})",
       {R"([ws] SHORT_LOCATE_QUOTE raw body: {"id":"R"})"}},
      {"locate update fails",
       R"({"type":"SHORT_LOCATE_STATUS","body":[{"id":"R"}]})",
       {R"([ws] SHORT_LOCATE_STATUS raw body: [{"id":"R"}])",
        "[ws] Failed to parse SHORT_LOCATE_STATUS body: ",
        "[ws] Unhandled message type=SHORT_LOCATE_STATUS"}},
      {"locate update without id",
       R"({"type":"SHORT_LOCATE_REQUEST","body":{"symbol":"X"}})",
       {R"([ws] SHORT_LOCATE_REQUEST raw body: {"symbol":"X"})",
        "[ws] Failed to convert SHORT_LOCATE_REQUEST body to ShortLocateRequest",
        "[ws] Unhandled message type=SHORT_LOCATE_REQUEST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = ws_lines_of(c.text);
    // ASSERT rather than EXPECT, since the loop below indexes both lists with the same `i`. A
    // mismatch ends the whole test, so later rows don't run; the message shows the lines that were
    // written.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.lines[i]))
          << lines[i] << "\nexpected start: " << c.lines[i];
    }
  }
}

// The table above compares beginnings and would accept a longer line. Here the whole line is
// compared, which pins the place of the cut and shows that nothing, such as an ellipsis, follows
// it.
TEST(DecodingDiagnostics, UnhandledBodyIsCutToExactly200Characters) {
  // The quotes belong to the body as the diagnostic prints it, so the JSON text has 302 characters
  // and its first 200 are one quote and 199 y's.
  const std::string body = "\"" + std::string(300, 'y') + "\"";
  auto lines = ws_lines_of(R"({"type":"NEW","body":)" + body + "}");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ws] Unhandled message type=NEW body=" + body.substr(0, 200));
}

// The body is 602 bytes but 302 characters long. A cut at 200 bytes would keep the quote, 99
// accented letters and half of the next one, leaving broken UTF-8; the expected text is the quote
// and 199 whole letters, 399 bytes.
TEST(DecodingDiagnostics, CutCountsCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\u00e9";  // two bytes each in UTF-8
  std::string first_199;
  for (int i = 0; i < 199; ++i) first_199 += "\u00e9";
  auto lines = ws_lines_of(R"({"type":"NEW","body":")" + accented + R"("})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ws] Unhandled message type=NEW body=\"" + first_199);
}

}  // namespace
}  // namespace velmo::dxtrade::types
