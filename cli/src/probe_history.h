#pragma once
/// `velmo-cli probe-history`: asks the broker for today's order history and dumps, as
/// pretty-printed JSON, every order that comes back on the event stream within a fixed window.

#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <ostream>
#include <string>

#include "velmo/broker.h"

namespace velmo::cli {

/// The history request's bounds: from midnight in New York of New York's current calendar
/// date until now, in milliseconds since the Unix epoch, and both instants as printed.
struct HistoryWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string midnight_text;
  std::string now_text;
};

/// Midnight is taken on New York's calendar, not the machine's: east of New York (or in UTC
/// before 05:00) the local date is already tomorrow in New York, and its midnight would lie
/// after now. `local` only decides how now is shown. Fails with "failed to compute midnight ET"
/// when that midnight does not exist on New York's clock.
std::expected<HistoryWindow, std::string> history_window(std::chrono::system_clock::time_point now,
                                                         const date::time_zone& local,
                                                         const date::time_zone& new_york);

/// What the probe takes from its surroundings; the program uses the defaults, tests shorten
/// the window and fix the clock and zones.
struct ProbeEnvironment {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  /// The machine's zone when null (UTC if the machine has none).
  const date::time_zone* local_zone = nullptr;
  /// How long to listen after the request, on the monotonic clock.
  std::chrono::milliseconds window = std::chrono::seconds(10);
};

/// Runs the probe on a connected session: orders on `out`, progress and diagnostics on
/// standard error. Returns the exit status (0, or 1 when the stream or the request fails).
int run_probe_history(BrokerSession& session, std::ostream& out, const ProbeEnvironment& env = {});

}  // namespace velmo::cli
