// The shared rules of the DXtrade API calls that need no server: request ids and their UUIDs,
// query targets, and the escaping of server text on its way to the terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/api/request.h"

namespace velmo::dxtrade::api {
namespace {

using ::testing::MatchesRegex;

// The 128 bits are one big-endian number, taken modulo 9000, plus 1000.
TEST(RequestNumber, IsTheUuidModulo9000Plus1000) {
  auto uuid_of = [](std::initializer_list<unsigned char> tail) {
    Uuid u{};
    std::copy(tail.begin(), tail.end(), u.end() - tail.size());
    return u;
  };
  Uuid all_ones;
  all_ones.fill(0xFF);
  Uuid top_bit_120{};
  top_bit_120[0] = 0x01;
  const Uuid mixed = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                      0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // 0x2327 is 8999, the largest remainder, and 0x2328 is 9000, which wraps to 0, so these two pin
  // both ends of the range 1000 to 9999. The 2^120 case pins the byte order: 2^120 mod 9000 is
  // 1576, while reading the first byte as the lowest would give 1001.
  const std::vector<std::pair<Uuid, int>> cases = {
      {Uuid{}, 1000},
      {uuid_of({0x23, 0x27}), 9999},  // 8999
      {uuid_of({0x23, 0x28}), 1000},  // 9000
      {all_ones, 8455},
      {top_bit_120, 2576},  // 2^120
      {mixed, 5215},
  };
  for (const auto& [uuid, number] : cases) EXPECT_EQ(request_number(uuid), number);
}

TEST(RequestId, RandomVersion4UuidsInTheirStandardText) {
  const Uuid fixed = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_text(fixed), "00112233-4455-6677-8899-aabbccddeeff");

  const Uuid a = random_uuid();
  const Uuid b = random_uuid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[6] >> 4, 4) << "version 4";
  // The top two bits of byte 8 must be 10; the six below them are random and are masked off.
  EXPECT_EQ(a[8] & 0xC0, 0x80) << "RFC 4122 variant";
  EXPECT_THAT(new_request_id("track-7"), MatchesRegex("gwt-uid-[1-9][0-9]{3}-track-7"));
}

TEST(Target, EncodesEveryQueryValueAndKeepsTheOrder) {
  EXPECT_EQ(target("/api/x"), "/api/x");
  // An empty value keeps its "a=", and b stays ahead of a because the pairs are not sorted.
  EXPECT_EQ(target("/api/x", {{"b", "1 2"}, {"a", ""}, {"c", "&c=d#?/%"}}),
            "/api/x?b=1%202&a=&c=%26c%3Dd%23%3F%2F%25");
}

TEST(Printable, EscapesControlsAndBytesThatAreNotText) {
  // Well-formed UTF-8 passes unless it encodes a control: C2 9B is valid, yet U+009B can start a
  // terminal sequence just as ESC [ does. Bytes that form no character, like the cut-off E2 82,
  // are escaped one by one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text: {\"a\":1}", "plain text: {\"a\":1}"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {std::string("nul\0bell\x07", 9), "nul\\u{0}bell\\u{7}"},
      {"del\x7f", "del\\u{7f}"},
      {"csi\xC2\x9b"
       "2J nel\xC2\x85",
       "csi\\u{9b}2J nel\\u{85}"},
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is text
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"\xE2\x82", "\\xe2\\x82"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out) << in;

  // The limit counts characters of the input, neither its bytes nor the escaped output: two
  // characters here are three bytes, and two ESCs below become twelve printed characters.
  EXPECT_EQ(printable_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(printable_prefix("hello", 5), "hello");
  EXPECT_EQ(printable_prefix("hello", 0), "");
  EXPECT_EQ(printable_prefix("\x1b\x1b\x1b", 2), "\\u{1b}\\u{1b}");
}

}  // namespace
}  // namespace velmo::dxtrade::api
