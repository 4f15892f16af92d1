// The shared text helpers: UTF-8 well-formedness, whole-text number reading and the
// terminal-safe printer, trimming.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "text/number.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "velmo/printable.h"

namespace velmo::text {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  // The last row splits its literal because a hex escape takes in every hex digit that follows:
  // "\xFFb" would be read as one escape with the value FFB, too large for a char.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // euro sign
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/" in three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"\xC3(", false},             // lead byte without its continuation
      {"a\xFF"
       "b",
       false},
  };
  // The text goes through PrintToString because half of the rows are not valid UTF-8 and would
  // garble the failure message if they were written raw.
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

TEST(ParseNumber, OneOptionalSignOrNoneAtAll) {
  const auto no = std::nullopt;
  // Each row reads one text under the three sign rules, so a row shows at a glance which rule lets
  // its sign through: "+12" passes only the first, "-12" the first and the third.
  struct Case {
    std::string text;
    std::optional<std::int32_t> with_sign;   // Sign::kOptional
    std::optional<std::int32_t> digits;      // Sign::kNone
    std::optional<std::int32_t> minus_only;  // Sign::kMinusOnly
  };
  // A text counts only as a whole, so a blank, an exponent or a second sign makes it invalid
  // instead of ending the number early. The limits are those of 32 bits: 2147483647 is the largest
  // value, and the smallest, -2147483648, must be read although its digits alone are one too many
  // for the positive range.
  const Case cases[] = {
      {"4002", 4002, 4002, 4002},
      {"007", 7, 7, 7},
      {"+12", 12, no, no},
      {"-12", -12, no, -12},
      {"+", no, no, no},
      {"-", no, no, no},
      {"+-1", no, no, no},
      {"++1", no, no, no},
      {"-+1", no, no, no},
      {"--1", no, no, no},
      {"+ 1", no, no, no},
      {"- 1", no, no, no},
      {" 1", no, no, no},
      {"1 ", no, no, no},
      {"1e3", no, no, no},
      {"0x10", no, no, no},
      {"", no, no, no},
      {"2147483647", 2147483647, 2147483647, 2147483647},
      {"2147483648", no, no, no},  // out of range is invalid, not clamped
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), no,
       std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", no, no, no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.text + '"');
    // Without a second argument the optional-sign rule applies, so this call also pins the
    // default.
    EXPECT_EQ(parse_number<std::int32_t>(c.text), c.with_sign);
    EXPECT_EQ(parse_number<std::int32_t>(c.text, Sign::kNone), c.digits);
    EXPECT_EQ(parse_number<std::int32_t>(c.text, Sign::kMinusOnly), c.minus_only);
  }
}

// Unsigned types (ports, byte counts) take no "-" under any sign rule.
TEST(ParseNumber, UnsignedTypesRefuseAMinus) {
  // "-0" is refused although zero would fit, so it is the sign that is rejected and not the value.
  // 4294967296 is 2 to the power 32, one past the largest 32-bit unsigned number.
  const std::pair<std::string, std::optional<unsigned>> cases[] = {
      {"65535", 65535u},
      {"0", 0u},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_number<unsigned>(text, Sign::kNone), want);
    EXPECT_EQ(parse_number<unsigned>(text, Sign::kMinusOnly), want);
    EXPECT_EQ(parse_number<unsigned>(text), want);
  }
  // A plus is still fine for an unsigned type under the default rule; only the rule without signs
  // refuses it.
  EXPECT_EQ(parse_number<unsigned>("+7"), 7u);
  EXPECT_EQ(parse_number<unsigned>("+7", Sign::kNone), std::nullopt);
}

TEST(ParseNumber, FloatingPointTextsFollowTheSameSignRule) {
  // An exponent is accepted here, unlike for integers, where "1e3" is invalid. 1e999 lies beyond
  // the range of double and gives no value instead of infinity, and a comma does not serve as a
  // decimal point. The expected values are exact in binary, so they can be compared without a
  // tolerance.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.5E7", 15000000.0},   {"+.5", 0.5},          {"-12.50", -12.5}, {"+-1.5", std::nullopt},
      {"1e999", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_number<double>(text), expected) << text;
}

// Every character that could steer a terminal goes, in both renderings; text stays as it is.
TEST(Printable, ControlsAndIllFormedUtf8NeverReachTheTerminal) {
  struct Case {
    const char* name;
    std::string text;
    std::string replaced;  // Unsafe::kReplace
    std::string escaped;   // Unsafe::kEscape
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"plain ASCII", "plain text: {\"a\":1}", "plain text: {\"a\":1}", "plain text: {\"a\":1}"},
      {"multibyte text kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"no-break space is text, not C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
      {"C0: newline, return, tab", "a\nb\rc\td", "a" + r + "b" + r + "c" + r + "d",
       "a\\nb\\rc\\td"},
      {"C0: NUL and BEL", std::string("nul\0bell\x07", 9), "nul" + r + "bell" + r,
       "nul\\u{0}bell\\u{7}"},
      {"DEL", "del\x7f", "del" + r, "del\\u{7f}"},
      {"ESC [ sequences lose their ESC", "\x1b[31mred\x1b[0m\x1b[2J",
       r + "[31mred" + r + "[0m" + r + "[2J", "\\u{1b}[31mred\\u{1b}[0m\\u{1b}[2J"},
      {"OSC title sequence", "\x1b]0;pwned\x07", r + "]0;pwned" + r, "\\u{1b}]0;pwned\\u{7}"},
      {"C1: CSI U+009B, NEL U+0085, U+0080, U+009F",
       "csi\xC2\x9b"
       "2J nel\xC2\x85 \xC2\x80\xC2\x9F",
       "csi" + r + "2J nel" + r + " " + r + r, "csi\\u{9b}2J nel\\u{85} \\u{80}\\u{9f}"},
      {"bytes that are no UTF-8", "bad\xFF\xC3", "bad" + r + r, "bad\\xff\\xc3"},
      {"a cut sequence is one replacement", "LIM\xE2\x82", "LIM" + r, "LIM\\xe2\\x82"},
      {"a cut sequence before text",
       "\xE2\x82"
       "A",
       r + "A", "\\xe2\\x82A"},
      {"overlong NUL", "\xC0\x80", r + r, "\\xc0\\x80"},
      {"surrogate", "\xED\xA0\x80", r + r + r, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call without a mode must match the replacing one below, which fixes the default.
    EXPECT_EQ(printable(c.text), c.replaced);
    EXPECT_EQ(printable(c.text, Unsafe::kReplace), c.replaced);
    EXPECT_EQ(printable(c.text, Unsafe::kEscape), c.escaped);
  }
}

TEST(Printable, PrefixCutsOnCharactersBeforeEscaping) {
  // The limit counts characters, not bytes: the kept text is three bytes long because its second
  // character takes two. A cut after two bytes would leave half a character behind.
  EXPECT_EQ(printable_prefix("h\xC3\xA9llo", 2, Unsafe::kEscape), "h\xC3\xA9");
  EXPECT_EQ(printable_prefix("hello", 5, Unsafe::kEscape), "hello");
  EXPECT_EQ(printable_prefix("hello", 9, Unsafe::kEscape), "hello");
  EXPECT_EQ(printable_prefix("hello", 0, Unsafe::kEscape), "");
  // Three characters, two kept: the escapes do not count against the limit.
  EXPECT_EQ(printable_prefix("\x1b\x1b\x1b", 2, Unsafe::kEscape), "\\u{1b}\\u{1b}");
  EXPECT_EQ(printable_prefix("\x1b\x1b\x1b", 2), "\uFFFD\uFFFD");
}

// Each blank set cuts its own characters from both ends and nothing inside.
TEST(Trim, CutsOnlyItsBlanksFromBothEnds) {
  struct Case {
    std::string text;
    std::string ascii;  // kAsciiSpace, the default
    std::string line;   // kLineSpace
    std::string http;   // kHttpSpace
  };
  // The rows tell the sets apart at their edges. The line and HTTP sets both cut spaces and tabs,
  // but a trailing "\r\n" stays under the HTTP set, and form feed and vertical tab go only under
  // the default one. Text made up of blanks alone becomes empty.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"a b", "a b", "a b", "a b"},
      {" \tvalue\t ", "value", "value", "value"},
      {"Content-Type: x\r\n", "Content-Type: x", "Content-Type: x", "Content-Type: x\r\n"},
      {"\fv\v", "v", "\fv\v", "\fv\v"},
      {"\r\n", "", "", "\r\n"},
  };
  for (const auto& c : cases) {
    // PrintToString makes the blanks visible as escapes, without which most rows would look alike
    // in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text), c.ascii);
    EXPECT_EQ(trim(c.text, kLineSpace), c.line);
    EXPECT_EQ(trim(c.text, kHttpSpace), c.http);
  }
}

}  // namespace
}  // namespace velmo::text
