#pragma once
/// The end of a helper thread that shares its state with the object that started it: wait a
/// bounded time for the thread to say it is done, then join it, or else let it finish on its
/// own (it holds what it uses through the shared state).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmo::tui {

/// Waits at most `bound` for `done` (set under `mutex`, announced on `changed`), then joins
/// `thread`, or detaches it when the bound passed first. Whether the thread had ended.
inline bool join_within(std::thread& thread, std::mutex& mutex, std::condition_variable& changed,
                        const bool& done, std::chrono::milliseconds bound) {
  if (!thread.joinable()) return true;
  std::unique_lock lock(mutex);
  const bool ended = changed.wait_for(lock, bound, [&] { return done; });
  lock.unlock();
  if (ended) {
    thread.join();
  } else {
    thread.detach();
  }
  return ended;
}

}  // namespace velmo::tui
