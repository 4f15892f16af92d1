#pragma once
/// The connection behind the screen, on a thread of its own: the first connect, the event
/// stream, and after a loss the reconnects with velmo-cli watch's backoff (1, 2, 4 ... s, at
/// most 30 s). Everything it learns goes to the screen's inbox; nothing it does blocks the
/// screen.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "inbox.h"
#include "watch.h"

namespace velmo::tui {

struct LinkOptions {
  std::chrono::milliseconds backoff_unit{1000};
  std::chrono::milliseconds backoff_cap{30'000};
  /// How often a wait for events looks at the stop request.
  std::chrono::milliseconds poll{100};
};

class Link {
 public:
  Link(cli::Connector connect, LinkOptions options, std::shared_ptr<Inbox> inbox);
  /// stop() with a one-second bound.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  /// Ends the link: the session is disconnected and its stream ended. Waits at most `bound`
  /// (a connect in progress ends within its own bounds, after which the thread ends by itself).
  /// Whether the thread ended within the bound.
  bool stop(std::chrono::milliseconds bound);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velmo::tui
