#include "velmo/debug.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "recording_sink.h"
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

/// The lines of `text`, each without its newline; a text that does not end with one (a line
/// cut in two) fails the test.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  EXPECT_EQ(from, text.size()) << "a diagnostic line without its newline";
  return lines;
}

std::string writer_line(int thread, int n) {
  return fmt::format("[ibkr] writer {} line {}", thread, n);
}

TEST(DiagnosticSink, AReplacedSinkGetsEveryLineWholeAndStandardErrorNothing) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  constexpr DebugLines<&state::debug_enabled> debug_line{};
  std::string err;
  std::vector<std::string> seen;
  {
    testing::internal::CaptureStderr();
    test::RecordingSink sink;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int n = 0; n < kLines; ++n) diag_line(writer_line(t, n));
      });
    }
    diag("[order] payload: {}", "{}");
    debug_line("[state] a debug line {}", 1);
    for (auto& w : writers) test::join_within(w, "a diagnostic writer");
    seen = sink.lines();
  }
  // The default is back: this one goes to standard error, alone.
  diag_line("[auth] after the sink");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[auth] after the sink\n");

  ASSERT_EQ(seen.size(), std::size_t{kThreads * kLines + 2});
  // Each writer's lines arrive whole, without a newline, in the order it wrote them.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : seen) {
    if (line == "[order] payload: {}" || line == "[state] a debug line 1") continue;
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[ibkr] writer %d line %d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line, writer_line(t, next[t])) << "lost, cut or out of order";
    next[t] = n + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "writer " << t;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "[state] a debug line 1"), seen.end());
}

TEST(DiagnosticSink, ReplacingItWhileOthersWriteLosesNoLine) {
  // Writers keep writing while another thread swaps two counting sinks and the default in
  // turn: every line reaches exactly one of them, whole. Under TSan this is the race check.
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::atomic<int> writers_left{kThreads};
  const std::string expected = "[ibkr] the same line from every writer";
  const auto counting = [&expected](std::atomic<int>& count) {
    return [&expected, &count](std::string_view line) {
      EXPECT_EQ(line, expected);
      count.fetch_add(1);
    };
  };
  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int n = 0; n < kLines; ++n) diag_line(expected);
      writers_left.fetch_sub(1);
    });
  }
  std::thread replacer([&] {
    for (int turn = 0; writers_left.load() > 0; ++turn) {
      switch (turn % 3) {
        case 0:
          set_diagnostic_sink(counting(first));
          break;
        case 1:
          set_diagnostic_sink(counting(second));
          break;
        default:
          set_diagnostic_sink(nullptr);
      }
    }
  });
  for (auto& w : writers) test::join_within(w, "a diagnostic writer");
  test::join_within(replacer, "the sink replacer");
  set_diagnostic_sink(nullptr);
  const auto on_stderr = split_lines(testing::internal::GetCapturedStderr());
  for (const auto& line : on_stderr) EXPECT_EQ(line, expected);
  EXPECT_EQ(first.load() + second.load() + static_cast<int>(on_stderr.size()), kThreads * kLines);
}

}  // namespace
}  // namespace velmo
