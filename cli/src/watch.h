#pragma once
/// `velmo-cli watch`: connects, prints a report, applies the back end's events to the state and
/// prints the report again whenever what it shows changed. A lost connection is reported and
/// the whole connect runs again after a growing pause, until the caller asks to stop.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json_reports.h"
#include "velmo/broker.h"

namespace velmo::cli {

struct WatchOptions {
  Report report = Report::Positions;
  /// One JSON document per version, one per line.
  bool json = false;
  /// The columns of a text report.
  Layout layout = Layout::Normal;
  /// Standard output is a terminal: each version replaces the last one on the screen, with a
  /// status line under it. Otherwise each version follows a line with its ISO-8601 time.
  bool terminal = false;
  /// The descriptor behind the output, or -1. It is watched for a reader that went away (a
  /// closed pipe, a terminal that hung up: the watch ends even while nothing changes), and on
  /// a terminal its size cuts the report to the screen's height and the status line to its
  /// width.
  int output_fd = -1;
  /// Set (by SIGWINCH in the program) when the terminal's size changed: the screen is drawn
  /// again for the new size, and the flag cleared. None: never.
  std::atomic<bool>* resized = nullptr;
  /// Pauses between reconnect attempts: 1, 2, 4, ... times this unit, at most `backoff_cap`.
  std::chrono::milliseconds backoff_unit{1000};
  std::chrono::milliseconds backoff_cap{30'000};
  /// How long one wait for events lasts before the stop flag and the gateway's link notices
  /// are looked at again.
  std::chrono::milliseconds poll{200};
};

/// The report of a state that the watch changes event by event, rendered again only where an
/// event changed what it shows: an order change renders that order's row alone, an event the
/// report does not show renders nothing. Its text is the one the whole report prints.
class WatchReport {
 public:
  explicit WatchReport(const WatchOptions& options) : options_(options) {}

  /// Applies `event` to `state`, noting what the report must render again.
  void apply(AppState& state, BrokerEvent event);
  /// The report, when it may differ from the one given last (always the first time).
  std::optional<std::string> take(const AppState& state);
  /// Whether the fills may have changed since the last call (always the first time).
  bool take_fills_change();

 private:
  std::string row(const Order& order) const;
  void apply_orders(AppState& state, OrdersUpdated event);

  const WatchOptions& options_;
  bool changed_ = true;
  bool fills_changed_ = true;
  bool rows_valid_ = false;
  std::vector<std::string> rows_;  // the row of each of the state's orders, when valid
};

/// Runs the back end's connect; the watch loop calls it for the first connect and every
/// reconnect, with the observer that collects the gateway's link notices.
using Connector = std::function<std::expected<BrokerSession, Error>(const ConnectObserver&)>;

/// `when` on the local wall clock, HH:MM:SS (the watch's status line, the terminal's clock);
/// `unknown` when the local time cannot be had.
std::string local_clock(std::chrono::system_clock::time_point when, std::string_view unknown = "?");

/// The pause before reconnect attempt `attempt` (0 for the first): unit * 2^attempt, capped.
std::chrono::milliseconds backoff_delay(const WatchOptions& options, int attempt);

/// Connects and runs the watch until `stop` is set (by SIGINT, SIGTERM or SIGHUP in the
/// program). Reports go to `out`, connection news to standard error. Returns the exit status:
/// 0 when stopped; 1 when the first connect fails ("Connection failed: {}", as for the other
/// subcommands), a reconnect fails in a way that retrying cannot mend (login refused, live
/// account refused), the output cannot be written ("Failed to write the report to standard
/// output: {}") or its reader is gone ("[watch] standard output is gone: ...").
int run_watch(const WatchOptions& options, const Connector& connect, std::ostream& out,
              const std::atomic<bool>& stop);

}  // namespace velmo::cli
