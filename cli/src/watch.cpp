#include "watch.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "reports.h"
#include "velmo/debug.h"

namespace velmo::cli {

namespace {

using Clock = std::chrono::steady_clock;

/// What the back end's threads tell while a session runs: the gateway's latest notice about its
/// link to the broker, and since when the peer has been silent (its keep-alive probe went out).
/// Written on the back end's threads, read by the watch loop.
class PeerNotices {
 public:
  void set_link(int code, std::string_view text) {
    std::lock_guard lock(mutex_);
    link_ = fmt::format("TWS {}: {}", code, text);
    link_changed_ = true;
  }
  void set_silence(std::string since) {
    std::lock_guard lock(mutex_);
    silence_ = std::move(since);
    silence_changed_ = true;
  }
  /// The latest notice when it changed since the last call.
  std::optional<std::string> take_link_change() {
    std::lock_guard lock(mutex_);
    if (!link_changed_) return std::nullopt;
    link_changed_ = false;
    return link_;
  }
  /// The local time of the last data while the peer is silent, empty once it spoke again;
  /// only when that changed since the last call.
  std::optional<std::string> take_silence_change() {
    std::lock_guard lock(mutex_);
    if (!silence_changed_) return std::nullopt;
    silence_changed_ = false;
    return silence_;
  }

 private:
  std::mutex mutex_;
  std::string link_;
  bool link_changed_ = false;
  std::string silence_;
  bool silence_changed_ = false;
};

std::string render(const WatchOptions& options, const AppState& state) {
  if (options.json) return report_json_line(options.report, state) + "\n";
  std::ostringstream out;
  print_report(options.report, state, out, options.layout);
  return out.str();
}

std::string utc_iso_now() {
  const auto now = std::chrono::system_clock::now();
  return epoch_ms_to_iso(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

std::string seconds_text(std::chrono::milliseconds delay) {
  return fmt::format("{:g} s", std::chrono::duration<double>(delay).count());
}

struct TerminalSize {
  std::size_t rows = 0;
  std::size_t cols = 0;
};

std::optional<TerminalSize> terminal_size(int fd) {
  winsize size{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_row, size.ws_col};
}

/// The text's characters (code points: what is printed is valid UTF-8).
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// At most the first `width` characters of `text`.
std::string_view first_characters(std::string_view text, std::size_t width) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == width) return text.substr(0, i);
  }
  return text;
}

/// The number of lines of `text` (a last line without its line break counts).
std::size_t line_count(std::string_view text) {
  const auto breaks = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

/// The report's lines that fit in `rows` rows of `cols` columns (a long line takes the rows
/// it wraps to); when not all fit, the last row says how many lines were left out:
/// "… N more". Only the lines up to the first that does not fit are measured: a long report
/// costs a count of the line breaks after them.
std::string fit_to_rows(const std::string& report, std::size_t rows, std::size_t cols) {
  const auto height = [cols](std::string_view line) {
    return std::max<std::size_t>(1, (characters(line) + cols - 1) / cols);
  };
  // One row is kept for the "… N more" line: the lines shown are those before the first
  // whose rows would reach it.
  std::size_t used = 0;
  std::size_t seen = 0;
  std::size_t shown = 0;
  std::size_t shown_bytes = 0;
  bool cut = false;
  const std::string_view text = report;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::size_t h =
        height(text.substr(at, next - at - (end == std::string_view::npos ? 0 : 1)));
    ++seen;
    if (!cut && used + h < rows) {
      ++shown;
      shown_bytes = next;
    } else {
      cut = true;
    }
    used += h;
    if (used > rows) {
      // Lines shown end with their line break: a last line without one would have fitted.
      const std::size_t lines = seen + line_count(text.substr(next));
      return report.substr(0, shown_bytes) + fmt::format("\u2026 {} more\n", lines - shown);
    }
    at = next;
  }
  return report;
}

/// Where the versions of the report go. On a terminal the screen holds one version and a
/// status line; elsewhere versions follow one another, each after its time, and connection
/// news go to standard error only. A write that fails is kept as the reason to stop.
class Screen {
 public:
  Screen(const WatchOptions& options, std::ostream& out) : options_(options), out_(out) {}

  /// Prints `report` when it differs from the version printed last.
  void show(std::string report) {
    if (report == report_) return;
    report_ = std::move(report);
    updated_ = local_clock(std::chrono::system_clock::now());
    if (redraws()) {
      draw();
    } else {
      std::string version = options_.json ? std::string() : utc_iso_now() + '\n';
      emit(version + report_);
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

  /// `since`: the local time of the last data while the peer is silent, empty when it is not.
  void set_silence(std::string since) {
    if (since == silence_) return;
    silence_ = std::move(since);
    if (!redraws()) {
      if (!silence_.empty()) diag("[watch] no data since {}", silence_);
      return;
    }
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

  /// Draws the screen again (the terminal's size changed).
  void redraw() {
    if (redraws()) draw();
  }

  /// Why the output cannot be written, once a write failed.
  const std::optional<std::string>& write_failure() const { return write_failure_; }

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
    if (!silence_.empty()) status += " | no data since " + silence_;
    if (!connection_.empty()) status += " | " + connection_;
    std::string report = report_;
    if (const auto size = terminal_size(options_.output_fd)) {
      // The report, an empty line, the status line and the line the cursor ends on must fit:
      // otherwise the terminal scrolls and the top of the report is lost.
      // The fills stand between the report and the status line, a row each.
      const auto fill_rows =
          static_cast<decltype(size->rows)>(std::count(fills_.begin(), fills_.end(), '\n'));
      report = fit_to_rows(report_, size->rows > 3 + fill_rows ? size->rows - 3 - fill_rows : 1,
                           size->cols);
      status = std::string(first_characters(status, size->cols));
    }
    // Home and clear, then the report and the status line under it.
    emit("\x1b[H\x1b[J" + report + fills_ + '\n' + status + '\n');
  }

  void emit(const std::string& bytes) {
    if (write_failure_) return;
    errno = 0;
    out_ << bytes << std::flush;
    if (!out_) {
      write_failure_ = errno != 0 ? std::strerror(errno) : "the stream reports a failure";
    }
  }

  const WatchOptions& options_;
  std::ostream& out_;
  std::string report_;
  std::string updated_ = "-";
  std::string link_;
  std::string silence_;
  std::string connection_;
  std::optional<std::string> write_failure_;
  std::string fills_;  // the fill lines under the report, each after a line break
  std::set<std::string> announced_;
};

}  // namespace

void WatchReport::apply(AppState& state, BrokerEvent event) {
  const bool account_event = std::holds_alternative<AccountsUpdated>(event) ||
                             std::holds_alternative<AccountSwitched>(event);
  if (account_event || std::holds_alternative<FillsUpdated>(event)) fills_changed_ = true;
  switch (options_.report) {
    case Report::Status:
    case Report::Accounts:
      changed_ = true;  // small, whatever the book
      break;
    case Report::Positions:
      changed_ = changed_ || account_event || std::holds_alternative<PositionsUpdated>(event) ||
                 std::holds_alternative<InstrumentsUpdated>(event);
      break;
    case Report::Orders:
      if (std::holds_alternative<OrdersUpdated>(event)) {
        apply_orders(state, std::move(std::get<OrdersUpdated>(event)));
        return;
      }
      if (account_event) rows_valid_ = false;
      changed_ = changed_ || account_event;
      break;
  }
  state.apply(std::move(event));
}

std::optional<std::string> WatchReport::take(const AppState& state) {
  if (!changed_) return std::nullopt;
  changed_ = false;
  if (options_.report != Report::Orders) return render(options_, state);
  if (!rows_valid_) {
    rows_.clear();
    rows_.reserve(state.orders.size());
    for (const Order& o : state.orders) rows_.push_back(row(o));
    rows_valid_ = true;
  }
  if (options_.json) return orders_json_line(rows_) + "\n";
  if (rows_.empty()) return std::string("No pending orders.\n");
  std::string text = orders_header(options_.layout);
  std::size_t size = text.size();
  for (const std::string& r : rows_) size += r.size();
  text.reserve(size);
  for (const std::string& r : rows_) text += r;
  return text;
}

bool WatchReport::take_fills_change() { return std::exchange(fills_changed_, false); }

std::string WatchReport::row(const Order& order) const {
  return options_.json ? order_json_text(order) : order_row(order, options_.layout);
}

void WatchReport::apply_orders(AppState& state, OrdersUpdated event) {
  changed_ = true;
  // The list the state changes: the current account's (else a held-back one, not shown).
  const bool shown = (state.current_account || event.account_id.empty()) &&
                     state.is_current_account(event.account_id);
  if (!shown) {
    state.apply(std::move(event));
    return;
  }
  const OrderListChange change = event.change;
  const std::size_t slot = event.slot;
  const std::size_t before = state.orders.size();
  const bool put_one = change == OrderListChange::put && !event.orders.empty();
  state.apply(std::move(event));
  if (!rows_valid_) return;
  if (change == OrderListChange::replace) {
    rows_valid_ = false;
  } else if (put_one && slot < before) {
    rows_[slot] = row(state.orders[slot]);
  } else if (put_one) {
    rows_.push_back(row(state.orders.back()));
  } else if (change == OrderListChange::erase && slot < before) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(slot));
  }
}

namespace {

/// Whether the output's reader is gone: a pipe whose reader closed it (POLLERR), a terminal
/// that hung up (POLLHUP). Asked without waiting.
bool output_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

/// Why the watch must end, looked at between waits: the caller's stop request or a terminal
/// that hung up (status 0), an output that cannot be written or whose reader is gone (status 1,
/// with its message).
class Ending {
 public:
  Ending(const WatchOptions& options, const Screen& screen, const std::atomic<bool>& stop)
      : options_(options), screen_(screen), stop_(stop) {}

  /// The exit status when the watch must end now.
  std::optional<int> now() {
    if (stop_.load()) return 0;
    // A terminal that hung up also sends SIGHUP, which ends the watch as Ctrl-C does; which of
    // the two is seen first is the kernel's race, so the hang-up is that ending either way
    // (and a write to the gone terminal that failed meanwhile is part of it).
    const bool gone = output_gone(options_.output_fd);
    if (gone && options_.terminal) return 0;
    if (const auto& failure = screen_.write_failure()) {
      if (!told_) diag("Failed to write the report to standard output: {}", *failure);
      told_ = true;
      return 1;
    }
    if (gone) {
      if (!told_) {
        diag_line("[watch] standard output is gone: its reader closed it or the terminal hung up");
      }
      told_ = true;
      return 1;
    }
    return std::nullopt;
  }

 private:
  const WatchOptions& options_;
  const Screen& screen_;
  const std::atomic<bool>& stop_;
  bool told_ = false;
};

/// Waits `delay` in short slices; the exit status when the watch must end meanwhile.
std::optional<int> pause_unless_ending(std::chrono::milliseconds delay,
                                       std::chrono::milliseconds slice, Ending& ending) {
  const auto deadline = Clock::now() + delay;
  for (;;) {
    if (auto status = ending.now()) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(slice, deadline - now));
  }
}

/// How following a session ended: the stream's reason, or the exit status when the watch must
/// end.
using FollowEnd = std::variant<std::string, int>;

/// Follows one connected session until the stream ends or the watch must end.
FollowEnd follow(const WatchOptions& options, BrokerSession& session, Screen& screen,
                 PeerNotices& notices, Ending& ending, std::optional<StreamStart>& stream) {
  screen.set_connection("");
  screen.set_silence("");
  (void)notices.take_silence_change();  // what a former session left
  WatchReport report(options);
  if (auto text = report.take(session.state)) screen.show(std::move(*text));
  auto start = std::move(*session.streamer).start();
  if (!start) return start.error().to_string();
  // Kept by the caller, which ends it after the disconnect: no stream thread outlives the
  // session, nor the program.
  StreamStart* started = &stream.emplace(std::move(*start));
  for (;;) {
    if (auto status = ending.now()) return *status;
    if (auto notice = notices.take_link_change()) screen.set_link(std::move(*notice));
    if (auto since = notices.take_silence_change()) screen.set_silence(std::move(*since));
    if (options.resized != nullptr && options.resized->exchange(false)) screen.redraw();
    auto [event, why] = started->receiver.recv_until(Clock::now() + options.poll);
    if (!event) {
      if (why != RecvError::Disconnected) continue;
      return started->end_reason->get().value_or("the event stream ended");
    }
    report.apply(session.state, std::move(*event));
    // What else is queued is applied before the report is drawn: a burst prints once.
    for (;;) {
      auto [more, none] = started->receiver.try_recv();
      if (!more) break;
      report.apply(session.state, std::move(*more));
    }
    if (auto text = report.take(session.state)) screen.show(std::move(*text));
    if (report.take_fills_change()) screen.show_fills(session.state.fills);
  }
}

void end_session(std::optional<BrokerSession>& session, std::optional<StreamStart>& stream) {
  if (!session) return;
  if (session->handle) session->handle->disconnect();
  if (stream) end_stream(std::move(*stream));
  stream.reset();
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
  Ending ending(options, screen, stop);
  auto notices = std::make_shared<PeerNotices>();
  ConnectObserver observer;
  observer.link_notice = [notices](int code, std::string_view text) {
    notices->set_link(code, text);
  };
  observer.silence = [notices](std::optional<std::chrono::system_clock::time_point> last) {
    notices->set_silence(last ? local_clock(*last) : std::string());
  };

  std::optional<BrokerSession> session;
  if (auto first = connect(observer)) {
    session.emplace(std::move(*first));
  } else {
    diag("Connection failed: {}", error_text(first.error()));
    return 1;
  }
  for (;;) {
    std::optional<StreamStart> stream;
    auto followed = follow(options, *session, screen, *notices, ending, stream);
    end_session(session, stream);
    if (const int* status = std::get_if<int>(&followed)) return *status;
    diag("[watch] connection lost: {}", printable(std::get<std::string>(followed)));
    for (int attempt = 0; !session; ++attempt) {
      const auto delay = backoff_delay(options, attempt);
      diag("[watch] reconnecting in {}", seconds_text(delay));
      screen.set_connection("connection lost, reconnecting in " + seconds_text(delay));
      if (auto status = pause_unless_ending(delay, options.poll, ending)) return *status;
      screen.set_connection("reconnecting");
      auto again = connect(observer);
      if (auto status = ending.now()) return *status;
      if (again) {
        session.emplace(std::move(*again));
        diag_line("[watch] reconnected");
      } else if (!again.error().retryable) {
        // Retrying cannot mend it: a refused login would only be refused again (and repeated
        // failed logins can lock the account), a live account stays live.
        diag("Connection failed: {}", error_text(again.error()));
        return 1;
      } else {
        diag("[watch] reconnect failed: {}", error_text(again.error()));
      }
    }
  }
}

std::string local_clock(std::chrono::system_clock::time_point when, std::string_view unknown) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::string(unknown);
  char text[16];
  return std::strftime(text, sizeof text, "%H:%M:%S", &local) > 0 ? std::string(text)
                                                                  : std::string(unknown);
}

}  // namespace velmo::cli
