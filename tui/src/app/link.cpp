/*
 * Keeps a broker session going on a thread of its own: it connects, forwards the stream's events,
 * and after a loss pauses and connects again, posting each step to the inbox. The thread shares
 * ownership of its state with the Link, so it can outlast the bounded wait in stop. The stop flag
 * is looked at after each connect, between events and during pauses.
 */
#include "link.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desk/bounded_join.h"
#include "model.h"
#include "reports.h"
#include "velmo/printable.h"

namespace velmo::tui {

struct Link::Shared {
  cli::Connector connect;
  LinkOptions options;
  std::shared_ptr<Inbox> inbox;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

namespace {

using Clock = std::chrono::steady_clock;

/// Sleeps `delay` unless the stop comes first; false when it came.
bool pause(Link::Shared& shared, std::chrono::milliseconds delay) {
  std::unique_lock lock(shared.mutex);
  // wait_for returns the predicate's value, so true means the stop came and the result is turned
  // round.
  return !shared.changed.wait_for(lock, delay, [&] { return shared.stop.load(); });
}

/// Follows one session's stream until it ends or the link stops; the reason it ended.
std::optional<std::string> follow(Link::Shared& shared, BrokerSession& session) {
  auto start = std::move(*session.streamer).start();
  if (!start) return cli::error_text(start.error());
  std::optional<std::string> reason;
  while (!shared.stop.load()) {
    // Waits for at most one poll interval, so a stop is noticed even when no events arrive.
    auto [event, why] = start->receiver.recv_until(Clock::now() + shared.options.poll);
    if (event) {
      shared.inbox->post(std::move(*event));
      continue;
    }
    if (why == RecvError::Disconnected) {
      reason = printable(start->end_reason->get().value_or("the event stream ended"));
      break;
    }
  }
  session.handle->disconnect();
  end_stream(std::move(*start));
  // Still empty when the stop ended the loop, which tells run to leave without reporting a lost
  // connection.
  return reason;
}

void run(const std::shared_ptr<Link::Shared>& shared) {
  ConnectObserver observer;
  // The callbacks hold the inbox weakly: they do not keep it alive, and a notice that comes after
  // it is gone is dropped.
  std::weak_ptr<Inbox> inbox = shared->inbox;
  observer.link_notice = [inbox](int code, std::string_view text) {
    if (auto to = inbox.lock())
      to->post(LinkNotice{"TWS " + std::to_string(code) + ": " + printable(text), code});
  };
  observer.silence = [inbox](std::optional<std::chrono::system_clock::time_point> last) {
    if (auto to = inbox.lock()) to->post(LinkSilence{last ? local_clock(*last) : std::string()});
  };
  cli::WatchOptions backoff;
  backoff.backoff_unit = shared->options.backoff_unit;
  backoff.backoff_cap = shared->options.backoff_cap;
  bool first = true;
  int attempt = 0;
  while (!shared->stop.load()) {
    auto session = shared->connect(observer);
    if (shared->stop.load()) {
      // The stop came during the connect; a session that was opened all the same is closed without
      // being announced.
      if (session && session->handle) session->handle->disconnect();
      break;
    }
    if (!session) {
      // Until one connect has succeeded any failure is final, even a retryable one.
      if (first || !session.error().retryable) {
        // Retrying cannot mend it: a refused login would only be refused again, a live account
        // stays live.
        shared->inbox->post(LinkFailed{"Connection failed: " + cli::error_text(session.error())});
        break;
      }
      shared->inbox->post(LinkDown{"reconnect failed: " + cli::error_text(session.error())});
    } else {
      first = false;
      attempt = 0;
      shared->inbox->post(LinkUp{session->state, session->handle});
      auto reason = follow(*shared, *session);
      if (!reason) break;  // stopped
      shared->inbox->post(LinkDown{"connection lost: " + *reason});
    }
    // attempt returns to 0 with each successful connect, so the pauses after a new loss start from
    // the beginning of the backoff.
    const auto delay = cli::backoff_delay(backoff, attempt++);
    shared->inbox->post(LinkRetrying{delay});
    if (!pause(*shared, delay)) break;
  }
  std::lock_guard lock(shared->mutex);
  shared->done = true;
  shared->changed.notify_all();
}

}  // namespace

Link::Link(cli::Connector connect, LinkOptions options, std::shared_ptr<Inbox> inbox)
    : shared_(std::make_shared<Shared>()) {
  shared_->connect = std::move(connect);
  shared_->options = options;
  shared_->inbox = std::move(inbox);
  thread_ = std::thread([shared = shared_] { run(shared); });
}

Link::~Link() { stop(std::chrono::seconds(1)); }

bool Link::stop(std::chrono::milliseconds bound) {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise it could change between pause's
    // check and its wait, and the wake-up would be missed.
    std::lock_guard lock(shared_->mutex);
    shared_->stop.store(true);
  }
  shared_->changed.notify_all();
  // A connect still running ends within its own bounds; the thread holds what it uses.
  return join_within(thread_, shared_->mutex, shared_->changed, shared_->done, bound);
}

}  // namespace velmo::tui
