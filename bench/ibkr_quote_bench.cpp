// Quote throughput end to end: the simulated gateway's ticks -> tws::Client -> the IBKR
// stream's quote thread -> QuoteUpdated -> AppState::apply on the receiving thread, at 10,000
// ticks a second over 50 symbols (one TICK_PRICE every 5 ms per symbol).
//
//   ibkr_quote_bench --write-scenario FILE      writes the gateway's scenario and exits
//   ibkr_quote_bench --port PORT [--seconds S] [--warmup S]
//                                               against `velmo-sim gateway --scenario FILE`
//   ibkr_quote_bench [--seconds S] [--warmup S] the same gateway in this process
//
// The gateway stamps every size it sends with its CLOCK_MONOTONIC time in nanoseconds
// (quotes.stamp_sizes); the receiver reads the stamp back out of the state right after applying
// the event, so a latency is "the gateway writes the tick" -> "the state holds it", on one
// machine's clock. CPU per tick is this process's CPU time (every thread) over the measured
// window divided by the ticks applied in it; with the gateway in this process it includes the
// gateway's work too, so the bench script runs it as a separate process.
#include <time.h>
#include <velmo/sim/scenario.h>
#include <velmo/sim/sim_gateway.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/events.h"
#include "velmo/ibkr/connect.h"
#include "velmo/state.h"

namespace {

constexpr int kSymbols = 50;
constexpr int kIntervalMs = 5;  // per symbol: 50 symbols -> 10,000 ticks/s
constexpr int kTicksPerSecond = kSymbols * 1000 / kIntervalMs;
// Sizes below this are the scenario's own (the first quote at subscription), not stamps.
constexpr double kMinStamp = 1e6;

std::string symbol_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "Q%02d", i);
  return name;
}

std::vector<std::string> symbol_names() {
  std::vector<std::string> out;
  for (int i = 0; i < kSymbols; ++i) out.push_back(symbol_name(i));
  return out;
}

// One account with a summary, and 50 symbols each going bid, ask, last round and round (the
// first at subscription): every tick is one TICK_PRICE with its size.
std::string scenario_text() {
  using nlohmann::json;
  json symbols = json::array();
  for (int i = 0; i < kSymbols; ++i) {
    const double mid = 20.0 + i;
    json ticks = json::array();
    for (const double move : {0.0, 0.01}) {
      ticks.push_back({{"bid", mid - 0.01 + move}, {"bid_size", 100}});
      ticks.push_back({{"ask", mid + 0.01 + move}, {"ask_size", 200}});
      ticks.push_back({{"last", mid + move}, {"last_size", 50}});
    }
    symbols.push_back({{"symbol", symbol_name(i)}, {"ticks", ticks}});
  }
  const json scenario = {
      {"managed_accounts", {"DU5550001"}},
      {"account_summary",
       {{{"account", "DU5550001"},
         {"currency", "USD"},
         {"values", {{"NetLiquidation", "1000.00"}}}}}},
      {"quotes", {{"interval_ms", kIntervalMs}, {"stamp_sizes", true}, {"symbols", symbols}}}};
  return scenario.dump(1) + "\n";
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The newest stamp the state holds for the symbol: the tick just applied, since each tick
// stamps the one size it carries and stamps only grow.
std::optional<std::int64_t> held_stamp(const velmo::AppState& state, const std::string& symbol) {
  const auto it = state.quotes.find(symbol);
  if (it == state.quotes.end()) return std::nullopt;
  const velmo::PriceQuote& q = it->second;
  const double stamp =
      std::max({q.bid_size.value_or(0), q.ask_size.value_or(0), q.last_size.value_or(0)});
  if (stamp < kMinStamp) return std::nullopt;
  return static_cast<std::int64_t>(stamp);
}

// The newest stamp seen for one symbol.
struct NewestStamp {
  std::int64_t value = 0;
  bool insert(std::int64_t stamp) {
    if (stamp <= value) return false;
    value = stamp;
    return true;
  }
};

bool carries_stamp(const velmo::PriceQuote& q) {
  for (const auto& size : {q.bid_size, q.ask_size, q.last_size}) {
    if (size && *size >= kMinStamp) return true;
  }
  return false;
}

std::string format_ns(double ns) {
  char text[32];
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.1f µs", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  }
  return text;
}

double percentile(std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
  return static_cast<double>(sorted[std::min(i, sorted.size() - 1)]);
}

struct Args {
  std::optional<std::string> write_scenario;
  std::optional<int> port;
  double seconds = 10;
  double warmup = 1;
};

std::optional<Args> parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    try {
      if (name == "--write-scenario") {
        a.write_scenario = value;
      } else if (name == "--port") {
        a.port = std::stoi(value);
      } else if (name == "--seconds") {
        a.seconds = std::stod(value);
      } else if (name == "--warmup") {
        a.warmup = std::stod(value);
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || a.seconds <= 0 || a.warmup < 0) return std::nullopt;
  return a;
}

int run(const Args& args) {
  std::unique_ptr<velmo::sim::SimGateway> gateway;
  int port = args.port.value_or(0);
  if (!args.port) {
    auto scenario = velmo::sim::parse_scenario(scenario_text());
    if (!scenario) {
      std::cerr << "scenario: " << scenario.error() << "\n";
      return 1;
    }
    auto started = velmo::sim::SimGateway::start(std::move(*scenario));
    if (!started) {
      std::cerr << "gateway: " << started.error() << "\n";
      return 1;
    }
    gateway = std::move(*started);
    port = gateway->port();
  }

  velmo::Config config;
  config.broker.broker_type = velmo::BrokerType::Ibkr;
  config.broker.base_url = "simulated-gateway";
  config.broker.gateway_address = "127.0.0.1:" + std::to_string(port);
  velmo::ibkr::StreamTiming timing;
  auto session = velmo::ibkr::connect(config, timing);
  if (!session) {
    std::cerr << "connect: " << session.error().to_string() << "\n";
    return 1;
  }
  if (auto subscribed = session->handle->subscribe_quotes(symbol_names()); !subscribed) {
    std::cerr << "subscribe_quotes: " << subscribed.error().to_string() << "\n";
    return 1;
  }
  auto started = std::move(*session->streamer).start();
  if (!started) {
    std::cerr << "stream: " << started.error().to_string() << "\n";
    return 1;
  }
  velmo::AppState& state = session->state;
  velmo::EventReceiver& receiver = started->receiver;

  using Clock = std::chrono::steady_clock;
  const auto measure_from = Clock::now() + std::chrono::duration<double>(args.warmup);
  const auto measure_to = measure_from + std::chrono::duration<double>(args.seconds);
  std::optional<std::int64_t> cpu_start;
  std::int64_t wall_start = 0;
  std::vector<std::int64_t> latencies;
  std::size_t events = 0;
  std::unordered_map<std::string, NewestStamp> newest;
  latencies.reserve(static_cast<std::size_t>(kTicksPerSecond * (args.seconds + 1)));
  bool ended = false;
  while (true) {
    const auto now = Clock::now();
    if (now >= measure_to) break;
    if (!cpu_start && now >= measure_from) {
      cpu_start = process_cpu_ns();
      wall_start = monotonic_ns();
    }
    auto [event, status] = receiver.recv_until(cpu_start ? measure_to : measure_from);
    if (!event) {
      if (status == velmo::RecvError::Disconnected) {
        ended = true;
        break;
      }
      continue;
    }
    const auto* quote = std::get_if<velmo::QuoteUpdated>(&*event);
    std::optional<std::string> symbol;
    if (quote && carries_stamp(quote->quote)) symbol = quote->quote.symbol;
    state.apply(std::move(*event));
    if (!symbol || !cpu_start) continue;
    ++events;
    // A tick the state already held (the same stamp again) is not a new tick.
    const auto stamp = held_stamp(state, *symbol);
    if (!stamp || !newest[*symbol].insert(*stamp)) continue;
    latencies.push_back(monotonic_ns() - *stamp);
  }
  const std::int64_t cpu_ns = cpu_start ? process_cpu_ns() - *cpu_start : 0;
  const std::int64_t wall_ns = cpu_start ? monotonic_ns() - wall_start : 0;
  session->handle->disconnect();
  started->thread.join();
  if (ended) {
    std::cerr << "the stream ended before the measurement did\n";
    return 1;
  }

  const auto ticks = latencies.size();
  std::sort(latencies.begin(), latencies.end());
  const double seconds = static_cast<double>(wall_ns) / 1e9;
  const double per_tick = ticks ? static_cast<double>(cpu_ns) / static_cast<double>(ticks) : 0;
  std::printf("velmo ibkr quotes: %d symbols, %d ticks/s sent, %.1f s measured%s\n", kSymbols,
              kTicksPerSecond, seconds, gateway ? " (gateway in this process)" : "");
  std::printf("ticks/s achieved: %.0f\n", seconds > 0 ? static_cast<double>(ticks) / seconds : 0);
  std::printf("events/s applied: %.0f (QuoteUpdated carrying a stamp)\n",
              seconds > 0 ? static_cast<double>(events) / seconds : 0);
  std::printf("CPU per tick:     %s (%.1f%% of one core)\n", format_ns(per_tick).c_str(),
              seconds > 0 ? 100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns) : 0);
  std::printf("latency p50:      %s\n", format_ns(percentile(latencies, 0.50)).c_str());
  std::printf("latency p99:      %s\n", format_ns(percentile(latencies, 0.99)).c_str());
  std::printf("latency max:      %s\n",
              format_ns(latencies.empty() ? 0 : static_cast<double>(latencies.back())).c_str());
  if (ticks == 0) {
    std::cerr << "no stamped tick reached the state\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_args(argc, argv);
  if (!args) {
    std::cerr << "usage: ibkr_quote_bench [--write-scenario FILE | [--port PORT] [--seconds S] "
                 "[--warmup S]]\n";
    return 2;
  }
  if (args->write_scenario) {
    std::ofstream out(*args->write_scenario);
    out << scenario_text();
    if (!out.flush()) {
      std::cerr << "cannot write " << *args->write_scenario << "\n";
      return 1;
    }
    return 0;
  }
  return run(*args);
}
