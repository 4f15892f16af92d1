#include "watch.h"

#include <fmt/format.h>
#include <time.h>

#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "reports.h"
#include "velmo/debug.h"

namespace velmo::cli {

namespace {

using Clock = std::chrono::steady_clock;

/// The gateway's latest notice about its link to the broker. Written on the TWS client's
/// reader thread, read by the watch loop.
class LinkStatus {
 public:
  void set(int code, std::string_view text) {
    std::lock_guard lock(mutex_);
    latest_ = fmt::format("TWS {}: {}", code, text);
    changed_ = true;
  }
  /// The latest notice when it changed since the last call.
  std::optional<std::string> take_change() {
    std::lock_guard lock(mutex_);
    if (!changed_) return std::nullopt;
    changed_ = false;
    return latest_;
  }

 private:
  std::mutex mutex_;
  std::string latest_;
  bool changed_ = false;
};

std::string render(const WatchOptions& options, const AppState& state) {
  if (options.json) return report_json_line(options.report, state) + "\n";
  std::ostringstream out;
  print_report(options.report, state, out);
  return out.str();
}

std::string utc_iso_now() {
  const auto now = std::chrono::system_clock::now();
  return epoch_ms_to_iso(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

std::string local_clock_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return "?";
  char text[16];
  return std::strftime(text, sizeof text, "%H:%M:%S", &local) > 0 ? text : "?";
}

std::string seconds_text(std::chrono::milliseconds delay) {
  return fmt::format("{:g} s", std::chrono::duration<double>(delay).count());
}

/// Where the versions of the report go. On a terminal the screen holds one version and a
/// status line; elsewhere versions follow one another, each after its time, and connection
/// news go to standard error only.
class Screen {
 public:
  Screen(const WatchOptions& options, std::ostream& out) : options_(options), out_(out) {}

  /// Prints `report` when it differs from the version printed last.
  void show(std::string report) {
    if (report == report_) return;
    report_ = std::move(report);
    updated_ = local_clock_now();
    if (redraws()) {
      draw();
    } else {
      if (!options_.json) out_ << utc_iso_now() << '\n';
      out_ << report_ << std::flush;
    }
  }

  void set_link(std::string notice) {
    if (!redraws()) {
      diag("[watch] {}", printable(notice));
      return;
    }
    link_ = std::move(notice);
    draw();
  }

  /// Fills as they happen: on a terminal the last few under the report, elsewhere one line
  /// on standard error for each fill not told before (a reconnect's replay is not told again).
  void show_fills(const std::vector<Fill>& fills) {
    if (!redraws()) {
      for (const Fill& f : fills) {
        if (announced_.insert(f.execId).second) diag("[watch] {}", fill_line(f));
      }
      return;
    }
    std::string text;
    const std::size_t first = fills.size() > kFillsShown ? fills.size() - kFillsShown : 0;
    for (std::size_t i = first; i < fills.size(); ++i) text += '\n' + fill_line(fills[i]);
    if (text == fills_) return;
    fills_ = std::move(text);
    draw();
  }

  void set_connection(std::string text) {
    if (!redraws() || text == connection_) return;
    connection_ = std::move(text);
    draw();
  }

 private:
  bool redraws() const { return options_.terminal && !options_.json; }

  static constexpr std::size_t kFillsShown = 5;

  static std::string fill_line(const Fill& f) {
    std::string line =
        fmt::format("fill {} {:g} {} @ {:.2f}, order {}", f.side.value_or("?"), f.quantity,
                    f.symbol.value_or("?"), f.price, f.orderId.value_or("?"));
    if (f.commission) {
      line +=
          fmt::format(", commission {:.2f} {}", *f.commission, f.commissionCurrency.value_or(""));
    }
    return printable(line);
  }

  void draw() {
    std::string status = "Last update " + updated_;
    if (!link_.empty()) status += " | " + printable(link_);
    if (!connection_.empty()) status += " | " + connection_;
    // Home and clear, then the report and the status line under it.
    out_ << "\x1b[H\x1b[J" << report_ << fills_ << '\n' << status << '\n' << std::flush;
  }

  const WatchOptions& options_;
  std::ostream& out_;
  std::string report_;
  std::string updated_ = "-";
  std::string link_;
  std::string connection_;
  std::string fills_;  // the fill lines under the report, each after a line break
  std::set<std::string> announced_;
};

/// Waits `delay` in short slices; false when `stop` was set meanwhile.
bool pause_unless_stopped(std::chrono::milliseconds delay, std::chrono::milliseconds slice,
                          const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + delay;
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(slice, deadline - now));
  }
  return false;
}

/// Follows one connected session until the stream ends (its reason) or `stop` is set
/// (nothing).
std::optional<std::string> follow(const WatchOptions& options, BrokerSession& session,
                                  Screen& screen, LinkStatus& link, const std::atomic<bool>& stop) {
  screen.set_connection("");
  screen.show(render(options, session.state));
  auto started = std::move(*session.streamer).start();
  if (!started) return started.error().to_string();
  for (;;) {
    if (stop.load()) return std::nullopt;
    if (auto notice = link.take_change()) screen.set_link(std::move(*notice));
    auto [event, why] = started->receiver.recv_until(Clock::now() + options.poll);
    if (!event) {
      if (why != RecvError::Disconnected) continue;
      return started->end_reason->get().value_or("the event stream ended");
    }
    session.state.apply(std::move(*event));
    // What else is queued is applied before the report is drawn: a burst prints once.
    for (;;) {
      auto [more, none] = started->receiver.try_recv();
      if (!more) break;
      session.state.apply(std::move(*more));
    }
    screen.show(render(options, session.state));
    screen.show_fills(session.state.fills);
  }
}

void end_session(std::optional<BrokerSession>& session) {
  if (!session) return;
  if (session->handle) session->handle->disconnect();
  session.reset();
}

}  // namespace

std::chrono::milliseconds backoff_delay(const WatchOptions& options, int attempt) {
  auto delay = options.backoff_unit;
  for (int i = 0; i < attempt && delay < options.backoff_cap; ++i) delay *= 2;
  return std::min(delay, options.backoff_cap);
}

int run_watch(const WatchOptions& options, const Connector& connect, std::ostream& out,
              const std::atomic<bool>& stop) {
  Screen screen(options, out);
  auto link = std::make_shared<LinkStatus>();
  ConnectObserver observer;
  observer.link_notice = [link](int code, std::string_view text) { link->set(code, text); };

  std::optional<BrokerSession> session;
  if (auto first = connect(observer)) {
    session.emplace(std::move(*first));
  } else {
    diag("Connection failed: {}", printable(first.error().to_string()));
    return 1;
  }
  for (;;) {
    auto lost = follow(options, *session, screen, *link, stop);
    end_session(session);
    if (!lost) return 0;
    diag("[watch] connection lost: {}", printable(*lost));
    for (int attempt = 0; !session; ++attempt) {
      const auto delay = backoff_delay(options, attempt);
      diag("[watch] reconnecting in {}", seconds_text(delay));
      screen.set_connection("connection lost, reconnecting in " + seconds_text(delay));
      if (!pause_unless_stopped(delay, options.poll, stop)) return 0;
      screen.set_connection("reconnecting");
      auto again = connect(observer);
      if (stop.load()) return 0;
      if (again) {
        session.emplace(std::move(*again));
        diag_line("[watch] reconnected");
      } else if (!again.error().retryable) {
        // Retrying cannot mend it: a refused login would only be refused again (and repeated
        // failed logins can lock the account), a live account stays live.
        diag("Connection failed: {}", printable(again.error().to_string()));
        return 1;
      } else {
        diag("[watch] reconnect failed: {}", printable(again.error().to_string()));
      }
    }
  }
}

}  // namespace velmo::cli
