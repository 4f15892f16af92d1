// The shared rules of the DXtrade API calls that need no server: request ids and their UUIDs,
// and query targets. (The escaping of server text is the core's printable, tested there.)

#include "dxtrade/api/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(a[8] & 0xC0, 0x80) << "RFC 4122 variant";
  EXPECT_THAT(new_request_id("track-7"), MatchesRegex("gwt-uid-[1-9][0-9]{3}-track-7"));
}

TEST(Target, EncodesEveryQueryValueAndKeepsTheOrder) {
  EXPECT_EQ(target("/api/x"), "/api/x");
  EXPECT_EQ(target("/api/x", {{"b", "1 2"}, {"a", ""}, {"c", "&c=d#?/%"}}),
            "/api/x?b=1%202&a=&c=%26c%3Dd%23%3F%2F%25");
}

}  // namespace
}  // namespace velmo::dxtrade::api
