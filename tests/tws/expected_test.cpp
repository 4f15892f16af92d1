// The stand-in for std::expected is what the clang-14 fuzz build uses; exercise it here too.
#include <gtest/gtest.h>
#include <tws/detail/expected_fallback.h>
#include <tws/error.h>

#include <memory>
#include <string>

namespace tws {
namespace {

// A std::string converts straight into the success side, while an Error has to be wrapped in
// unexpected to select the failure side.
detail::expected<std::string, Error> f(bool ok) {
  if (ok) return std::string("yes");
  return detail::unexpected(Error(ErrorKind::Decode, "no"));
}

detail::expected<void, Error> g(bool ok) {
  // With a void value type there is nothing to store, so empty braces build the success state.
  if (ok) return {};
  return detail::unexpected(Error(ErrorKind::Io, "broken"));
}

TEST(ExpectedFallback, ValueAndError) {
  auto a = f(true);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "yes");
  EXPECT_EQ(a->size(), 3u);
  auto b = f(false);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "no");
  EXPECT_THROW((void)b.value(), std::logic_error);
  EXPECT_EQ(b.value_or("dflt"), "dflt");
  EXPECT_TRUE(g(true));
  EXPECT_EQ(g(false).error().kind(), ErrorKind::Io);
  // unique_ptr cannot be copied, so this compiles only if the value is moved in and value() on an
  // rvalue lets it be moved out again.
  detail::expected<std::unique_ptr<int>, Error> m(std::make_unique<int>(3));
  auto moved = std::move(m).value();
  EXPECT_EQ(*moved, 3);
}

TEST(Expected, PublicAliasWorks) {
  Expected<int> x = 5;
  EXPECT_EQ(*x, 5);
  Expected<int> y = fail(ErrorKind::Timeout, "late");
  EXPECT_EQ(y.error().message(), "late");
}

}  // namespace
}  // namespace tws
