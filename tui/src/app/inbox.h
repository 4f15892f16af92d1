#pragma once
/// What the other threads hand the screen's thread: the link's news, the back end's events and
/// the answers of lookups, in the order they were posted. The screen waits on `wake_fd()`
/// together with the keyboard, so nothing is polled.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "velmo/broker.h"
#include "velmo/error.h"
#include "velmo/events.h"
#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo::tui {

/// A connect succeeded: its first state and the handle of the session.
struct LinkUp {
  AppState state;
  std::shared_ptr<BrokerHandle> handle;
};
/// The session's stream ended (the reason), or a reconnect attempt failed.
struct LinkDown {
  std::string reason;
};
/// The next connect starts after `delay`.
struct LinkRetrying {
  std::chrono::milliseconds delay{0};
};
/// A connect failed in a way that retrying cannot mend (or the first one failed).
struct LinkFailed {
  std::string message;
};
/// The gateway's notice about its own link to the broker ("TWS 1100: ...").
struct LinkNotice {
  std::string text;
  int code = 0;
};
/// The local time of the last data while the peer is silent; empty once it spoke again.
struct LinkSilence {
  std::string since;
};
struct InstrumentFetched {
  std::string symbol;
  std::expected<Instrument, Error> instrument;
};
struct QuotesSubscribed {
  std::string symbol;
  std::expected<void, Error> result;
};
struct SearchAnswered {
  std::string query;
  std::expected<std::vector<SymbolSuggest>, Error> suggestions;
};
struct AccountSwitchAnswered {
  std::string account_id;
  std::expected<void, Error> result;
};
/// A diagnostic line for the message log (no debug log configured).
struct Diagnostic {
  std::string line;
};

using News = std::variant<LinkUp, LinkDown, LinkRetrying, LinkFailed, LinkNotice, LinkSilence,
                          BrokerEvent, InstrumentFetched, QuotesSubscribed, SearchAnswered,
                          AccountSwitchAnswered, Diagnostic>;

class Inbox {
 public:
  Inbox() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Inbox() {
    if (wake_ >= 0) ::close(wake_);
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  /// Safe from any thread; never blocks for longer than a lock.
  void post(News news) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(news));
    }
    wake();
  }
  /// Makes the screen's wait return (also what a signal handler may do: one write).
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  /// Everything posted so far, oldest first.
  std::deque<News> take() {
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }
  int wake_fd() const { return wake_; }

 private:
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<News> queue_;
};

}  // namespace velmo::tui
