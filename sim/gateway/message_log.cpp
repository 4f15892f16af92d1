/*
 * Keeps received messages and connection counts behind one mutex and wakes waiting threads after
 * each change. A writer updates its data under the lock, releases it and then notifies; the two
 * waits test their predicate under that same lock. Readers get copies, so a result stays usable
 * while the log goes on growing.
 */
#include "message_log.h"

#include "text/number.h"

namespace velmo::sim {

std::optional<int> ReceivedMessage::message_id() const {
  // Without an id the comparison in with_id() is false, so handshakes and empty messages match no
  // number.
  if (handshake || fields.empty()) return std::nullopt;
  return text::parse_number<int>(fields.front(), text::Sign::kMinusOnly);
}

void MessageLog::add(ReceivedMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void MessageLog::connection_opened() {
  {
    std::lock_guard lock(mutex_);
    ++accepted_;
    ++open_;
  }
  changed_.notify_all();
}

void MessageLog::connection_closed() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

std::vector<ReceivedMessage> MessageLog::all() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<ReceivedMessage> MessageLog::with_id(int message_id) const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedMessage> out;
  for (const auto& m : messages_) {
    if (m.message_id() == message_id) out.push_back(m);
  }
  return out;
}

std::size_t MessageLog::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t MessageLog::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool MessageLog::wait_until(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition runs with mutex_ held, so it must not call back into this log. On timeout the
  // result is its last answer.
  return changed_.wait_for(lock, timeout, [&] { return condition(messages_); });
}

bool MessageLog::wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ == count; });
}

}  // namespace velmo::sim
