// Stream<T>: the caller's end of one answer stream of the client (a request's answers, a
// subscription, or a share of a keyless stream). The reader thread pushes items into a
// detail::Channel; the stream hands them out and ends when the answer ends, on an error for
// the request, on cancel(), or when the connection closes (then error() says why). Destroying a
// stream cancels it (sending the protocol's cancel message where one exists). A stream does not
// keep the connection alive: releasing the last Client reference ends it.
// One Stream object is read by one thread at a time (it is movable, not shareable); the
// client's reader thread is the only producer.
#pragma once

#include <tws/error.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tws {

namespace detail {

/// The most items a stream holds unread before the reader thread waits for its consumer. Once a
/// batch is queued, a channel with more than this many items unread makes the reader wait (for a
/// bounded time, see Wakeable::wait_for_room), so a caller slower than the socket holds at most
/// this many items plus what one socket read brought, never a whole snapshot.
inline constexpr std::size_t kUnreadHighWater = 128;

/// What the reader thread wakes once it has queued a batch of items (see Channel).
class Wakeable {
 public:
  virtual ~Wakeable() = default;
  virtual void wake() = 0;
  /// Called by the reader after wake(): waits, at most `bound`, while more than
  /// kUnreadHighWater items wait unread.
  virtual void wait_for_room(std::chrono::milliseconds bound) = 0;
};

/// A multi-producer, single-consumer queue with an end (optionally carrying an error). The
/// consumer takes everything queued at once into a buffer of its own and hands it out from
/// there, so a burst of items costs one lock and one wake-up, not one per item. Pushes never
/// block; the reader paces itself with wait_for_room between batches.
template <class T>
class Channel final : public Wakeable {
 public:
  /// Adds an item and wakes the consumer; false (item dropped) once the channel is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
    return true;
  }

  /// Adds an item without waking the consumer: the producer wakes it once its batch is queued.
  /// True when this is the first item since the last wake() (the producer must then call
  /// wake()); false when a wake is already due or the channel is closed (item dropped).
  bool push_without_wake(T&& item) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    return !std::exchange(wake_due_, true);
  }

  /// As push_without_wake(), but the item is built in place at the end of the queue (from
  /// `args`) and filled there by `fill(T&)`, under the channel's lock: the producer decodes a
  /// message where its consumer will read it, and it is never moved. `fill` returns false to
  /// take the item back. std::nullopt when the channel is closed (`fill` is not called);
  /// otherwise whether `fill` kept the item, and whether the producer must then call wake().
  struct Placed {
    bool kept = false;
    bool wake_needed = false;
  };
  template <class Fill, class... Args>
  std::optional<Placed> emplace_without_wake(Fill& fill, Args&&... args) {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    T& slot = items_.emplace_back(std::forward<Args>(args)...);
    if (!fill(slot)) {
      items_.pop_back();
      return Placed{};
    }
    return Placed{true, !std::exchange(wake_due_, true)};
  }

  void wake() override {
    {
      std::lock_guard lock(mu_);
      wake_due_ = false;
    }
    cv_.notify_all();
  }

  /// A consumer that lets `bound` pass is not waited for again until it next takes its items:
  /// a stream nobody reads delays the reader once, by `bound`, and never stops it.
  void wait_for_room(std::chrono::milliseconds bound) override {
    std::unique_lock lock(mu_);
    if (items_.size() <= kUnreadHighWater || closed_ || stalled_) return;
    if (!room_.wait_for(lock, bound,
                        [&] { return items_.size() <= kUnreadHighWater || closed_; })) {
      stalled_ = true;
    }
  }

  /// Ends the channel; the first close wins (its error stays). Items already queued can still
  /// be read.
  void close(std::optional<Error> error = std::nullopt) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      wake_due_ = false;
      error_ = std::move(error);
    }
    cv_.notify_all();
    room_.notify_all();
  }

  // The reads below are the consumer's (one thread at a time).

  std::optional<T> pop() {
    take_when_ready();
    return next_taken();
  }

  std::optional<T> try_pop() {
    if (taken_.empty()) {
      std::unique_lock lock(mu_);
      take_all(lock);
    }
    return next_taken();
  }

  template <class Clock, class Duration>
  std::optional<T> pop_until(std::chrono::time_point<Clock, Duration> deadline) {
    take_when_ready_until(deadline);
    return next_taken();
  }

  /// Hands every item queued now to `on_item`, in order and in place (as T&&: it may take an
  /// item apart), waiting for the first as pop() does; returns how many it handed (0: the
  /// channel ended). A batch costs no move of each item out of the queue.
  template <class OnItem>
  std::size_t pop_batch(OnItem& on_item) {
    take_when_ready();
    return hand_taken(on_item);
  }

  /// As pop_batch(), waiting for the first item until `deadline` (then 0).
  template <class Clock, class Duration, class OnItem>
  std::size_t pop_batch_until(std::chrono::time_point<Clock, Duration> deadline, OnItem& on_item) {
    take_when_ready_until(deadline);
    return hand_taken(on_item);
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  bool ended() const {
    if (!taken_.empty()) return false;
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }
  std::optional<Error> error() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  /// With nothing left of the last take, waits for items (or the end) and takes them all.
  void take_when_ready() {
    if (!taken_.empty()) return;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    take_all(lock);
  }
  template <class Clock, class Duration>
  void take_when_ready_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!taken_.empty()) return;
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; });
    take_all(lock);
  }
  void take_all(std::unique_lock<std::mutex>&) {
    taken_.swap(items_);
    stalled_ = false;
    room_.notify_all();  // no system call when the reader is not waiting
  }
  template <class OnItem>
  std::size_t hand_taken(OnItem& on_item) {
    std::size_t handed = 0;
    for (; next_taken_ < taken_.size(); ++handed) on_item(std::move(taken_[next_taken_++]));
    release_taken();
    return handed;
  }
  std::optional<T> next_taken() {
    if (taken_.empty()) return std::nullopt;
    std::optional<T> item(std::move(taken_[next_taken_++]));
    if (next_taken_ == taken_.size()) release_taken();
    return item;
  }
  /// Empties the consumer's buffer once every item is handed out. Its capacity is kept up to
  /// 8 * kUnreadHighWater items (the two buffers trade places at each take, so a steady stream
  /// allocates nothing per item); a larger buffer, grown by a burst, is freed.
  void release_taken() {
    if (taken_.capacity() > 8 * kUnreadHighWater) {
      std::vector<T>().swap(taken_);
    } else {
      taken_.clear();
    }
    next_taken_ = 0;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;          // queued by the producers, under mu_
  std::condition_variable room_;  // the reader waiting for the consumer to take its items
  bool stalled_ = false;          // the last wait for room ran out; no waiting until the next take
  bool wake_due_ = false;
  bool closed_ = false;
  std::optional<Error> error_;
  std::vector<T> taken_;  // the consumer's own: taken from items_ in one go, empty once all read
  std::size_t next_taken_ = 0;  // the next item of taken_ to hand out
};

}  // namespace detail

template <class T>
class Stream {
 public:
  /// An empty, already ended stream.
  Stream() = default;
  /// `on_cancel` runs once, at cancel() or destruction.
  Stream(std::shared_ptr<detail::Channel<T>> channel, std::function<void()> on_cancel,
         int request_id = -1)
      : channel_(std::move(channel)), on_cancel_(std::move(on_cancel)), request_id_(request_id) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& other) noexcept
      : channel_(std::move(other.channel_)),
        on_cancel_(std::exchange(other.on_cancel_, nullptr)),
        request_id_(other.request_id_) {}
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      cancel();
      channel_ = std::move(other.channel_);
      on_cancel_ = std::exchange(other.on_cancel_, nullptr);
      request_id_ = other.request_id_;
    }
    return *this;
  }
  ~Stream() { cancel(); }

  /// The next item; blocks until one arrives or the stream ends (then std::nullopt).
  std::optional<T> next() { return channel_ ? channel_->pop() : std::nullopt; }
  /// The next item if one is queued; never blocks.
  std::optional<T> try_next() { return channel_ ? channel_->try_pop() : std::nullopt; }
  /// The next item, waiting at most `timeout`.
  template <class Rep, class Period>
  std::optional<T> next_for(std::chrono::duration<Rep, Period> timeout) {
    if (!channel_) return std::nullopt;
    return channel_->pop_until(std::chrono::steady_clock::now() + timeout);
  }
  /// Hands the items queued now to `on_item` (as T&&, in order), blocking until one arrives;
  /// returns how many (0 when the stream has ended). Reading in batches saves a move of each
  /// item on the way out.
  template <class OnItem>
  std::size_t next_batch(OnItem&& on_item) {
    return channel_ ? channel_->pop_batch(on_item) : 0;
  }
  /// As next_batch(), waiting at most `timeout` for the first item (then 0).
  template <class Rep, class Period, class OnItem>
  std::size_t next_batch_for(std::chrono::duration<Rep, Period> timeout, OnItem&& on_item) {
    if (!channel_) return 0;
    return channel_->pop_batch_until(std::chrono::steady_clock::now() + timeout, on_item);
  }
  /// Reads until the stream ends and returns everything read.
  std::vector<T> collect() {
    std::vector<T> all;
    while (auto item = next()) all.push_back(std::move(*item));
    return all;
  }

  /// True when the stream has ended and every item has been read.
  bool ended() const { return !channel_ || channel_->ended(); }
  /// Why the stream ended early: a gateway error for the request, or the connection closing.
  /// std::nullopt while running and after a normal end (end marker, cancel()).
  std::optional<Error> error() const { return channel_ ? channel_->error() : std::nullopt; }
  /// The request id of a keyed request (account summary, P&L), else -1.
  int request_id() const noexcept { return request_id_; }

  /// Stops the stream: sends the protocol's cancel message where one exists (once) and ends
  /// the stream; items already queued stay readable. Idempotent.
  void cancel() {
    if (auto f = std::exchange(on_cancel_, nullptr)) f();
    if (channel_) channel_->close();
  }

 private:
  std::shared_ptr<detail::Channel<T>> channel_;
  std::function<void()> on_cancel_;
  int request_id_ = -1;
};

}  // namespace tws
