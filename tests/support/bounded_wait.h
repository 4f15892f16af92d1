// Bounded waits for tests and their fakes: joining a thread or collecting a future gives up
// after a time limit, and then says what it was waiting for and ends the test program.
// Ending is the only safe way out: a thread that never ends can be neither joined nor left
// running past the objects it uses, and without a bound the run would hang until CTest's
// time-out killed it without a word.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>
#include <utility>

namespace velmo::test {

/// How long a test waits for a thread it started to end: far past any of the tests' own
/// windows, so it only ever trips on a thread that is stuck.
inline constexpr std::chrono::seconds kJoinLimit{60};

/// Reports that `what` did not happen within `limit`, then ends the program.
[[noreturn]] inline void end_stuck_wait(std::string_view what, std::chrono::milliseconds limit) {
  std::fflush(stdout);
  std::fprintf(stderr, "\nFAILED: still waiting for %.*s after %lld ms; ending the test program\n",
               static_cast<int>(what.size()), what.data(), static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::abort();
}

/// Whether `condition` came to hold within `limit`, looked at every few milliseconds: for a
/// state another thread or process changes (a count of connections, a flag, an output), where
/// the caller asserts on the answer and says what it waited for.
template <class Condition>
bool holds_within(Condition&& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// The value of `future`, waiting at most `limit` for it.
template <class T>
T get_within(std::future<T>& future, std::string_view what,
             std::chrono::milliseconds limit = kJoinLimit) {
  if (future.wait_for(limit) != std::future_status::ready) end_stuck_wait(what, limit);
  return future.get();
}

/// Runs `call` on a thread of its own and returns what it returns, waiting at most `limit`:
/// for a blocking call (a receive, a stream's end) that should come back by itself.
template <class F>
auto call_within(F&& call, std::string_view what, std::chrono::milliseconds limit = kJoinLimit) {
  auto pending = std::async(std::launch::async, std::forward<F>(call));
  return get_within(pending, what, limit);
}

/// Joins `thread` (a std::thread, or anything with joinable() and join() such as a
/// StreamThread) if it is joinable, waiting at most `limit` for it to end.
template <class Thread>
void join_within(Thread& thread, std::string_view what,
                 std::chrono::milliseconds limit = kJoinLimit) {
  if (!thread.joinable()) return;
  // std::thread has no timed join: a helper joins it, and this thread waits for the helper.
  std::promise<void> joined;
  std::future<void> done = joined.get_future();
  std::thread joiner([&] {
    thread.join();
    joined.set_value();
  });
  if (done.wait_for(limit) != std::future_status::ready) end_stuck_wait(what, limit);
  joiner.join();
}

}  // namespace velmo::test
