// The gateway's record of what it received and of its connections: written by the server
// thread, read by tests on theirs. One mutex guards everything; waiters use the condition
// variable instead of polling.
#pragma once

#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace velmo::sim {

class MessageLog {
 public:
  void add(ReceivedMessage message);
  void connection_opened();
  void connection_closed();

  std::vector<ReceivedMessage> all() const;
  std::vector<ReceivedMessage> with_id(int message_id) const;
  std::size_t accepted() const;
  std::size_t open() const;

  bool wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
                  std::chrono::milliseconds timeout) const;
  bool wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
  std::size_t accepted_ = 0;
  std::size_t open_ = 0;
};

}  // namespace velmo::sim
