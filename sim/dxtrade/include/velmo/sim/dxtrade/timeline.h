// A timeline of pushes for the simulated DXtrade server: the platform's own messages (ORDERS,
// POSITIONS, ACCOUNT_METRICS, ...) sent to every open push channel, one step every interval, as
// the platform pushes what happens on the account (fills, new orders, cancels, P&L). Its
// ORDERS and POSITIONS bodies are whole lists, which a client puts in place of its own.
//
// File format (JSON): {"interval_ms": 1500, "repeat": true, "steps": [[envelope, ...], ...]}
// where each envelope is {"type": ..., "accountId": ..., "body": ...} as the platform writes it.
#pragma once

#include <velmo/sim/dxtrade/scenario.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmo::sim::dxtrade {

struct PushTimeline {
  /// The pause before each step.
  int interval_ms = 1000;
  /// Start again with the first step after the last.
  bool repeat = false;
  /// Each step: the envelopes pushed together.
  std::vector<std::vector<Json>> steps;
};

/// Reads a timeline; the error names the member that failed ("steps[1][0]: ...").
std::expected<PushTimeline, std::string> parse_timeline(std::string_view json_text);
std::expected<PushTimeline, std::string> load_timeline(const std::filesystem::path& path);

/// Plays a timeline on a running server (SimDxtrade::push) from a thread of its own, until
/// destroyed. The server must outlive it.
class TimelinePlayer {
 public:
  TimelinePlayer(SimDxtrade& server, PushTimeline timeline);
  ~TimelinePlayer();
  TimelinePlayer(const TimelinePlayer&) = delete;
  TimelinePlayer& operator=(const TimelinePlayer&) = delete;

 private:
  void run();

  SimDxtrade& server_;
  const PushTimeline timeline_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmo::sim::dxtrade
