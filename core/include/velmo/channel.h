#pragma once
/// An unbounded first-in first-out channel with any number of senders and one receiver.
///
/// `send` fails once the receiver is gone, which is how producer threads learn to stop. The
/// receiver gets every queued value and only then sees disconnection, once every sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmo {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvError { Empty, Timeout, Disconnected };

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  /// Queues `value`; false (and the value dropped) when the receiver is gone.
  bool send(T value) {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  /// True while the receiver exists.
  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  void release() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  /// Blocks until a value arrives; nullopt once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop_locked();
  }

  /// Waits until `deadline` at most. The error tells a time-out from disconnection.
  template <class Clock, class Duration>
  std::pair<std::optional<T>, RecvError> recv_until(
      std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_until(lock, deadline,
                                 [&] { return !core_->queue.empty() || core_->senders == 0; })) {
      return {std::nullopt, RecvError::Timeout};
    }
    auto v = pop_locked();
    return {std::move(v), v ? RecvError::Empty : RecvError::Disconnected};
  }

  /// Never blocks: a value, or Empty, or Disconnected.
  std::pair<std::optional<T>, RecvError> try_recv() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) {
      return {std::nullopt, core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty};
    }
    return {pop_locked(), RecvError::Empty};
  }

 private:
  std::optional<T> pop_locked() {
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }
  void release() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);  // values are destroyed outside the lock
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

/// A new channel: its one sender (clone it for more producers) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velmo
