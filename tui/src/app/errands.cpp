/*
 * Runs queued functions one at a time on a worker thread, in the order they were queued. The
 * queue, the flags and the condition variable live in a block owned jointly with that thread, so a
 * worker that outlasts the bounded wait in stop still has valid state to finish with.
 */
#include "errands.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "desk/bounded_join.h"

namespace velmo::tui {

struct Errands::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> queue;
  bool stop = false;
  bool done = false;
};

Errands::Errands() : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([shared = shared_] {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->changed.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
      if (shared->stop) break;
      auto errand = std::move(shared->queue.front());
      shared->queue.pop_front();
      // Released while the errand runs, so run and stop need not wait for it to take the mutex.
      lock.unlock();
      errand();
      lock.lock();
    }
    shared->done = true;
    shared->changed.notify_all();
  });
}

Errands::~Errands() { stop(std::chrono::seconds(1)); }

void Errands::run(std::function<void()> errand) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stop) return;
    shared_->queue.push_back(std::move(errand));
  }
  shared_->changed.notify_all();
}

bool Errands::stop(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->queue.clear();
  }
  shared_->changed.notify_all();
  return join_within(thread_, shared_->mutex, shared_->changed, shared_->done, bound);
}

}  // namespace velmo::tui
