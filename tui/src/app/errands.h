#pragma once
/// The screen's lookups (quotes subscribed, instrument details, symbol search, account
/// switches) run here, one after the other on a thread of their own, so that a slow broker
/// never freezes the screen; each posts its answer to the inbox.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace velmo::tui {

class Errands {
 public:
  Errands();
  /// stop() with a one-second bound.
  ~Errands();
  Errands(const Errands&) = delete;
  Errands& operator=(const Errands&) = delete;

  /// Queues `errand`; it runs after those queued before it.
  void run(std::function<void()> errand);
  /// Drops what is queued and waits at most `bound` for the errand in progress (the back end
  /// bounds its calls; one still running after that ends by itself).
  /// Whether the thread ended within the bound.
  bool stop(std::chrono::milliseconds bound);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velmo::tui
