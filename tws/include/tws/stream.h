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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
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

/// A multi-producer, single-consumer queue with an end (optionally carrying an error).
/// The client's reader builds each item in a batch of its own, without a lock, where the
/// consumer will read it, and hands the batch over whole (one lock, one wake-up); other
/// producers push item by item. The consumer takes every batch queued at once and hands the
/// items out from there, in place, so no item is moved or copied between the two threads, and
/// the emptied buffers go back to the producer. Pushes never block; the reader paces itself
/// with wait_for_room between batches.
template <class T>
class Channel final : public Wakeable {
 public:
  /// Adds an item and wakes the consumer; false (item dropped) once the channel is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (batches_.empty()) batches_.push_back(spare_buffer());
      batches_.back().push_back(std::move(item));
      ++queued_;
      ready_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    return true;
  }

  // The producer's batch. Only the one producer thread (the client's reader) calls
  // push_without_wake, stage, unstage, staged, wake and close_from_producer.

  /// Adds an item to the producer's batch without waking the consumer. True when it is the
  /// batch's first item: the producer must then call wake() once the batch is complete.
  bool push_without_wake(T&& item) {
    staged_.push_back(std::move(item));
    return staged_.size() == 1;
  }
  /// Builds an item (from `args`) at the end of the producer's batch and returns it, to be
  /// filled in place; the reference holds until the next stage, unstage or wake.
  template <class... Args>
  T& stage(Args&&... args) {
    return staged_.emplace_back(std::forward<Args>(args)...);
  }
  /// Takes the last staged item back.
  void unstage() { staged_.pop_back(); }
  /// How many items the producer's batch holds.
  std::size_t staged() const { return staged_.size(); }

  /// Hands the producer's batch to the consumer and wakes it (a closed channel drops it).
  void wake() override {
    {
      std::lock_guard lock(mu_);
      hand_over_batch();
    }
    cv_.notify_all();
  }
  /// close() for the producer: its batch so far is handed over first, so it can still be read.
  void close_from_producer(std::optional<Error> error = std::nullopt) {
    {
      std::lock_guard lock(mu_);
      hand_over_batch();
    }
    close(std::move(error));
  }

  /// A consumer that lets `bound` pass is not waited for again until it next takes its items:
  /// a stream nobody reads delays the reader once, by `bound`, and never stops it.
  void wait_for_room(std::chrono::milliseconds bound) override {
    std::unique_lock lock(mu_);
    if (queued_ <= kUnreadHighWater || closed_ || stalled_) return;
    if (!room_.wait_for(lock, bound, [&] { return queued_ <= kUnreadHighWater || closed_; })) {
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
      error_ = std::move(error);
      ready_.store(true, std::memory_order_release);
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
    if (taken_empty()) {
      {
        std::unique_lock lock(mu_);
        take_all(lock);
      }
      note_taken();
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
    if (!taken_empty()) return false;
    std::lock_guard lock(mu_);
    return closed_ && queued_ == 0;
  }
  std::optional<Error> error() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  using Buffer = std::vector<T>;
  /// Emptied buffers kept for reuse, each up to 8 * kUnreadHighWater items (a larger one,
  /// grown by a burst, is freed): a steady stream allocates nothing per item.
  static constexpr std::size_t kSpareBuffers = 4;
  static constexpr std::size_t kSpareCapacity = 8 * kUnreadHighWater;
  static constexpr std::chrono::microseconds kSpinFor{50};
  static constexpr std::chrono::milliseconds kStreamingGap{1};

  // Under mu_: a buffer for the next batch, reused when one is spare.
  Buffer spare_buffer() {
    if (spare_.empty()) return {};
    Buffer b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  // Under mu_, on the producer's thread.
  void hand_over_batch() {
    if (staged_.empty()) return;
    if (closed_) {
      staged_.clear();
      return;
    }
    queued_ += staged_.size();
    ready_.store(true, std::memory_order_release);
    batches_.push_back(std::move(staged_));
    staged_ = spare_buffer();
  }

  /// With nothing left of the last take, waits for items (or the end) and takes them all.
  void take_when_ready() {
    if (!taken_empty()) return;
    spin_for_items(std::chrono::steady_clock::time_point::max());
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return queued_ > 0 || closed_; });
      take_all(lock);
    }
    note_taken();
  }
  template <class Clock, class Duration>
  void take_when_ready_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!taken_empty()) return;
    spin_for_items(deadline);
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, deadline, [&] { return queued_ > 0 || closed_; });
      take_all(lock);
    }
    note_taken();
  }
  void take_all(std::unique_lock<std::mutex>&) {
    taken_.swap(batches_);
    queued_ = 0;
    ready_.store(closed_, std::memory_order_relaxed);
    while (!emptied_.empty() && spare_.size() < kSpareBuffers) {
      spare_.push_back(std::move(emptied_.back()));
      emptied_.pop_back();
    }
    emptied_.clear();
    stalled_ = false;
    room_.notify_all();  // no system call when the reader is not waiting
    skip_spent();
  }
  bool taken_empty() const { return batch_ == taken_.size(); }
  /// After a take, out of the lock (the reader waits for it to hand over its next batch): when
  /// the take brought items.
  void note_taken() {
    if (!taken_empty()) last_items_ = std::chrono::steady_clock::now();
  }
  /// Watches for the producer's next batch a moment (kSpinFor at most, and not past `deadline`)
  /// before the caller sleeps for it. While a snapshot streams in, the reader hands over a batch
  /// every few tens of microseconds, and a consumer that slept between them would cost a wake-up
  /// (a system call on both threads, and a switch) for every batch. A consumer that got nothing
  /// for kStreamingGap does not spin (a stream waiting for the next order change costs nothing
  /// more). Only a hint: the caller then waits under the lock as before, whatever it saw.
  template <class Clock, class Duration>
  void spin_for_items(std::chrono::time_point<Clock, Duration> deadline) const {
    const auto start = std::chrono::steady_clock::now();
    if (start - last_items_ > kStreamingGap) return;
    for (unsigned spins = 1; !ready_.load(std::memory_order_acquire); ++spins) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (spins % 32 == 0) {
        if (std::chrono::steady_clock::now() - start >= kSpinFor || Clock::now() >= deadline)
          return;
      }
    }
  }
  /// Moves past the batches handed out whole; once all are, empties the consumer's own list.
  void skip_spent() {
    while (batch_ < taken_.size() && item_ == taken_[batch_].size()) {
      ++batch_;
      item_ = 0;
    }
    if (batch_ == taken_.size()) release_taken();
  }
  template <class OnItem>
  std::size_t hand_taken(OnItem& on_item) {
    std::size_t handed = 0;
    for (; batch_ < taken_.size(); ++batch_, item_ = 0) {
      Buffer& b = taken_[batch_];
      for (; item_ < b.size(); ++handed) on_item(std::move(b[item_++]));
    }
    release_taken();
    return handed;
  }
  std::optional<T> next_taken() {
    if (taken_empty()) return std::nullopt;
    std::optional<T> item(std::move(taken_[batch_][item_++]));
    skip_spent();
    return item;
  }
  /// Empties the consumer's batches once every item is handed out; their buffers go back to the
  /// producer at the next take.
  void release_taken() {
    for (Buffer& b : taken_) {
      b.clear();
      if (b.capacity() <= kSpareCapacity && b.capacity() > 0 && emptied_.size() < kSpareBuffers) {
        emptied_.push_back(std::move(b));
      }
    }
    taken_.clear();
    batch_ = 0;
    item_ = 0;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Buffer staged_;                   // the producer's batch, its own: no lock
  std::vector<Buffer> batches_;     // handed over to the consumer, under mu_
  std::size_t queued_ = 0;          // the items in batches_, under mu_
  std::atomic<bool> ready_{false};  // queued_ > 0 || closed_, set under mu_, read without it
  std::vector<Buffer> spare_;       // emptied buffers for the producer, under mu_
  std::condition_variable room_;    // the reader waiting for the consumer to take its items
  bool stalled_ = false;  // the last wait for room ran out; no waiting until the next take
  bool closed_ = false;
  std::optional<Error> error_;
  // The consumer's own: the batches taken in one go, the next item to hand out, and the
  // emptied buffers to give back.
  std::vector<Buffer> taken_;
  std::size_t batch_ = 0;
  std::size_t item_ = 0;
  std::vector<Buffer> emptied_;
  std::chrono::steady_clock::time_point last_items_;  // the consumer's last take of items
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
