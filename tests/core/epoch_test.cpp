/*
 * Checks the conversion of signed epoch milliseconds to UTC text in whole seconds, including the
 * ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velmo/types.h"

namespace velmo {
namespace {

TEST(EpochMsToIso, Table) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Division rounds down: -1001 ms becomes -2 s, hence 23:59:58, where cutting towards zero would
  // give 23:59:59. The two 64-bit extremes give empty text.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},  // milliseconds are cut, not rounded
      {-1, "1969-12-31T23:59:59Z"},    // before 1970, towards the earlier second
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {1700000000123, "2023-11-14T22:13:20Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace velmo
