#include "velmo/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "velmo/state.h"

namespace velmo {
namespace {

// The switch is read once per process: set VELMO_DEBUG to the empty value before any test
// runs, which must count as set.
const int kDebugSetEmpty = ::setenv("VELMO_DEBUG", "", 1);

TEST(DebugSwitch, EmptyValueCountsAsSetAndIsCached) {
  ASSERT_NE(std::getenv("VELMO_DEBUG"), nullptr);
  EXPECT_TRUE(state::debug_enabled());
  EXPECT_TRUE(dxtrade::debug_enabled());
  ::unsetenv("VELMO_DEBUG");
  // Changing the variable after the first decision has no effect on that module...
  EXPECT_TRUE(state::debug_enabled());
  EXPECT_TRUE(dxtrade::debug_enabled());
  // ...while a module deciding for the first time now sees it unset: each has its own cache.
  EXPECT_FALSE(dxtrade::ws::debug_enabled());
  ::setenv("VELMO_DEBUG", "", 1);
}

TEST(DebugSwitch, InvalidUtf8CountsAsNotSet) {
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {{"", true},
                        {"1", true},
                        {"é", true},
                        {"\xff", false},
                        {"\xc3", false},
                        {"\xc0\x80", false},
                        {"\xed\xa0\x80", false}};
  for (const auto& c : cases) {
    ::setenv("VELMO_DEBUG", c.value, 1);
    EXPECT_EQ(read_debug_env(), c.set) << c.value;
  }
  ::unsetenv("VELMO_DEBUG");
  EXPECT_FALSE(read_debug_env());
  ::setenv("VELMO_DEBUG", "", 1);
}

TEST(DebugSwitch, StateWritesItsLinesWhenOn) {
  AppState s;
  testing::internal::CaptureStderr();
  s.apply(AccountsUpdated{{Account{.id = "A"}}, Account{.id = "A"}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .bid = 1.0}});
  s.apply(Heartbeat{});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[state] PRICE_UPDATE symbol=XYZ bid=Some(1.0) ask=None last=None\n"),
            std::string::npos)
      << err;
}

TEST(DebugSwitch, ConcurrentFirstCallsAgree) {
  // The first decision is made once even when several threads ask at once.
  std::vector<std::thread> threads;
  std::vector<int> answers(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&answers, i] { answers[i] = dxtrade::types::debug_enabled(); });
  for (auto& t : threads) test::join_within(t, "a thread's first debug_enabled call");
  for (int a : answers) EXPECT_EQ(a, answers[0]);
}

}  // namespace
}  // namespace velmo
