// The shared text helpers: UTF-8 well-formedness and whole-text number reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "text/number.h"
#include "text/utf8.h"

namespace velmo::text {
namespace {

// Each case pairs raw bytes with the expected verdict. An empty string counts as well-formed, and
// one bad sequence makes the whole text invalid even with plain ASCII around it, as in the 0xFF
// between "a" and "b". That literal is written in two pieces because a hex escape takes every hex
// digit after it, so "\xFFb" would be read as one number.
TEST(Utf8, AcceptsWellFormedTextOnly) {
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
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

// Every text is read twice, once under each sign rule. "+12" gives 12 when a sign is allowed and
// nothing under Sign::kNone, while "4002" gives the same value both ways. Blanks on either side
// are not skipped, so " 1" and "1 " are invalid.
TEST(ParseNumber, OneOptionalSignOrNoneAtAll) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> with_sign;  // Sign::kOptional
    std::optional<std::int32_t> digits;     // Sign::kNone
  };
  const Case cases[] = {
      {"4002", 4002, 4002},
      {"+12", 12, std::nullopt},
      {"-12", -12, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"+ 1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", std::nullopt, std::nullopt},  // out of range is invalid, not clamped
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The call without a second argument is held to the with_sign column, so this line also pins
    // the default rule.
    EXPECT_EQ(parse_number<std::int32_t>(c.text), c.with_sign) << '"' << c.text << '"';
    EXPECT_EQ(parse_number<std::int32_t>(c.text, Sign::kNone), c.digits) << '"' << c.text << '"';
  }
}

TEST(ParseNumber, FloatingPointTextsFollowTheSameSignRule) {
  // A value too large for a double, such as 1e999, yields nothing rather than infinity, and the
  // comma in "1,5" makes the whole text invalid instead of ending the number at 1.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.5E7", 15000000.0},   {"+.5", 0.5},          {"-12.50", -12.5}, {"+-1.5", std::nullopt},
      {"1e999", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_number<double>(text), expected) << text;
}

}  // namespace
}  // namespace velmo::text
