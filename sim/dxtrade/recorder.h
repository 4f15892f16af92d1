// The server's record of what it received and sent: written by the server thread, read by
// tests on theirs. One mutex guards everything; waiters use the condition variable.
#pragma once

#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <condition_variable>
#include <mutex>

namespace velmo::sim::dxtrade {

class Recorder {
 public:
  void add(RecordedRequest request);
  void add(PushRecord push);
  void push_channel_opened();
  void push_channel_closed();

  Recording snapshot() const;
  /// Runs `f` on the recording under its lock: a reader that wants a part of it copies only
  /// that part (the pushes alone grow by whole order lists), and holds up the server less.
  void read(const std::function<void(const Recording&)>& f) const;
  bool wait_until(const std::function<bool(const Recording&)>& condition,
                  std::chrono::milliseconds timeout) const;

 private:
  template <typename F>
  void change(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f(recording_);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Recording recording_;
};

}  // namespace velmo::sim::dxtrade
