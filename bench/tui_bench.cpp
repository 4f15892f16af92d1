// The keyboard terminal's latencies, measured as a trader meets them: the program on a
// pseudo-terminal (its screen played through libvterm), the simulated broker in this process,
// both on the steady clock (CLOCK_MONOTONIC: one clock for every process on the machine).
//
//   tui_bench keys  --program PATH [--kind tui|cli|node] [--broker ibkr|dxtrade] [--presses N]
//       key press -> the order's bytes at the simulator: p50 and p99 over N presses (200).
//       DXtrade checks an order with the platform's pre-check request before it places it, so
//       both are reported: key -> pre-check request, key -> order request. The DXtrade login
//       goes through the kernel keyring: run it in a user namespace of its own (unshare --user
//       --map-root-user). --dxtrade-scenario defaults to sim/scenarios/dxtrade_paper.json.
//   tui_bench ticks --program PATH [--kind tui|cli] [--refresh-ms R] [--ticks N]
//       a quote tick sent by the simulated gateway -> the screen shows the new price: p50 and
//       p99 over N ticks (200), and the bytes written to the terminal for each of those frames.
//
// Kinds: `tui` is velmo-tui (its own config: a paper account, the hotkey "b" bound to
// limit_buy of 1, tui.refresh_ms; Enter on the first position makes AAPL the active
// instrument); `cli` is velmo-cli on the same paths — a key press is the Enter that answers the
// live-account prompt of `velmo-cli buy` (one process per press), a tick is an order the
// gateway's timeline places, shown by `velmo-cli watch orders`; `node` is
// bench/node/order_on_key.js (@stoqey/ib: one stdin byte -> placeOrder), for the side-by-side
// figure (--program is then the node binary). Each press waits for the order to reach the
// simulator and for its answer on the screen before the next, so an in-flight guard never
// swallows one; the active instrument's quote is sent again between presses once a second, so
// it never goes stale.
#include <velmo/sim/dxtrade/sim_dxtrade.h>
#include <velmo/sim/scenario.h>
#include <velmo/sim/sim_gateway.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tui_pty.h"

namespace velmo::bench {
namespace {

namespace dx = velmo::sim::dxtrade;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kRows = 40;
constexpr int kCols = 120;
constexpr int kPlaceOrder = 3;  // PLACE_ORDER's message id
constexpr auto kStartBound = 30s;
constexpr auto kOrderBound = 5s;
constexpr auto kScreenBound = 5s;
constexpr auto kSettleGap = 15ms;

constexpr std::string_view kPaperAccount = "DU5550001";
constexpr std::string_view kLiveAccount = "U5550002";
constexpr double kAsk = 185.52;
constexpr std::string_view kPreCheckPath = "/api/prospectiveMetrics/orders/single";
constexpr std::string_view kOrderPath = "/api/orders/single";
constexpr std::string_view kLiveDxAccount = "PAPER-1002";  // made live for the cli prompt
constexpr double kDxAsk = 189.55;

struct Args {
  std::string mode;
  std::string program;
  std::string kind = "tui";
  std::string broker = "ibkr";
  int count = 200;
  int refresh_ms = 0;
  std::string node_script;
  std::string node_path;
  std::string node_rate;  // the peer's --max-req-per-sec
  std::string state_dir;  // XDG_STATE_HOME (the audit log); default: the scratch directory
  std::string dxtrade_scenario = TUI_BENCH_DXTRADE_SCENARIO;
  // Enter on the first row of the positions pane (AAPL) makes it the active instrument.
  std::string select_keys = "\r";
};

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args a;
  a.mode = argv[1];
  if (a.mode != "keys" && a.mode != "ticks") return std::nullopt;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    try {
      if (name == "--program") {
        a.program = value;
      } else if (name == "--kind") {
        a.kind = value;
      } else if (name == "--broker") {
        a.broker = value;
      } else if (name == "--presses" || name == "--ticks") {
        a.count = std::stoi(value);
      } else if (name == "--refresh-ms") {
        a.refresh_ms = std::stoi(value);
      } else if (name == "--node-script") {
        a.node_script = value;
      } else if (name == "--node-path") {
        a.node_path = value;
      } else if (name == "--node-rate") {
        a.node_rate = value;
      } else if (name == "--state-dir") {
        a.state_dir = value;
      } else if (name == "--dxtrade-scenario") {
        a.dxtrade_scenario = value;
      } else if (name == "--select-keys") {
        a.select_keys = value;
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (argc % 2 != 0 || a.count <= 0 || a.refresh_ms < 0) return std::nullopt;
  if (a.kind != "tui" && a.kind != "cli" && a.kind != "node") return std::nullopt;
  if (a.broker != "ibkr" && a.broker != "dxtrade") return std::nullopt;
  if (a.kind == "node" && (a.mode != "keys" || a.broker != "ibkr")) return std::nullopt;
  if (a.mode == "ticks" && a.broker != "ibkr") return std::nullopt;
  if (a.program.empty()) return std::nullopt;
  return a;
}

// ---- figures ----

std::string format_ns(double ns) {
  char text[32];
  if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.1f µs", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  }
  return text;
}

/// The nearest-rank percentile of `values` (sorted here).
double percentile(std::vector<std::int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return static_cast<double>(values[std::min(rank == 0 ? 0 : rank - 1, values.size() - 1)]);
}

void print_latencies(const std::string& what, const std::vector<std::int64_t>& ns,
                     const std::string& goal) {
  std::printf("%s p50: %s\n", what.c_str(), format_ns(percentile(ns, 0.50)).c_str());
  std::printf("%s p99: %s%s\n", what.c_str(), format_ns(percentile(ns, 0.99)).c_str(),
              goal.empty() ? "" : ("   (goal: p99 <= " + goal + ")").c_str());
}

// ---- the scratch home and the programs' environment ----

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tui_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

std::vector<std::string> program_env(const Scratch& scratch, const Args& args) {
  std::vector<std::string> env = {
      "HOME=" + scratch.path().string(),
      "XDG_STATE_HOME=" + (args.state_dir.empty() ? scratch.file("state") : args.state_dir),
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      "PATH=/usr/bin:/bin"};
  if (!args.node_path.empty()) env.push_back("NODE_PATH=" + args.node_path);
  // The DXtrade connect's listening windows, shortened as the program's tests do: the one-shot
  // commands of the stand-in connect once per press.
  if (args.kind == "cli" && args.broker == "dxtrade") env.push_back("VELMO_TEST_TIMINGS=300");
  return env;
}

// ---- the simulated brokers ----

/// The gateway's script: a paper and a live account, AAPL listed, held and quoted once at
/// subscription (the driver sends the ticks it times, and refreshes the quote between presses).
std::string gateway_scenario() {
  const json contract = {{"con_id", 265598}, {"symbol", "AAPL"}, {"primary_exchange", "NASDAQ"}};
  json summary = json::array();
  for (const auto account : {kPaperAccount, kLiveAccount}) {
    summary.push_back({{"account", account},
                       {"currency", "USD"},
                       {"values",
                        {{"NetLiquidation", "100000.00"},
                         {"TotalCashValue", "50000.00"},
                         {"AvailableFunds", "10000000.00"}}}});
  }
  const json scenario = {
      {"managed_accounts", {kPaperAccount, kLiveAccount}},
      {"account_summary", summary},
      {"positions",
       {{{"account", kPaperAccount},
         {"contract", contract},
         {"position", "10"},
         {"avg_cost", 150.25}}}},
      {"contracts", {{{"contract", contract}, {"long_name", "APPLE INC"}, {"min_tick", 0.01}}}},
      {"symbols", {{{"contract", contract}, {"description", "APPLE INC"}}}},
      {"quotes",
       {{"symbols",
         {{{"symbol", "AAPL"},
           {"ticks",
            {{{"bid", 185.50},
              {"ask", kAsk},
              {"last", 185.51},
              {"bid_size", 300},
              {"ask_size", 200},
              {"last_size", 100}}}}}}}}}};
  return scenario.dump(1);
}

/// Starts `Server` on the scenario `text`; nothing (the reason on standard error) when the
/// scenario does not parse or the server does not start.
template <typename Server, typename Parse>
std::unique_ptr<Server> start_simulator(std::string_view name, const std::string& text,
                                        Parse parse) {
  auto scenario = parse(text);
  if (!scenario) {
    std::cerr << name << " scenario: " << scenario.error() << "\n";
    return nullptr;
  }
  auto started = Server::start(std::move(*scenario));
  if (!started) {
    std::cerr << name << ": " << started.error() << "\n";
    return nullptr;
  }
  return std::move(*started);
}

std::unique_ptr<sim::SimGateway> start_gateway() {
  return start_simulator<sim::SimGateway>(
      "gateway", gateway_scenario(),
      [](const std::string& text) { return sim::parse_scenario(text); });
}

/// The DXtrade paper scenario with its second account made a live one (for the stand-in's
/// live-account prompt), and funds on every account for all the presses' orders.
std::unique_ptr<dx::SimDxtrade> start_dxtrade(const Args& args, json& scenario_out) {
  std::ifstream in(args.dxtrade_scenario);
  scenario_out = json::parse(in, nullptr, false);
  if (scenario_out.is_discarded() || !scenario_out.contains("accounts")) {
    std::cerr << "cannot read the DXtrade scenario " << args.dxtrade_scenario << "\n";
    return nullptr;
  }
  for (auto& entry : scenario_out["accounts"]) {
    if (entry["account"]["id"] == kLiveDxAccount) entry["account"]["paperMoney"] = false;
    if (entry.contains("metrics")) entry["metrics"]["availableFunds"] = 1e9;
  }
  return start_simulator<dx::SimDxtrade>(
      "DXtrade server", scenario_out.dump(),
      [](const std::string& text) { return dx::parse_scenario(text); });
}

/// The times at which the simulator read each order request (and, on DXtrade, each pre-check),
/// and how it sends AAPL's quote again (a hotkey refuses a quote older than 5 s).
struct OrderLog {
  std::function<std::vector<std::int64_t>()> orders;
  std::function<std::vector<std::int64_t>()> pre_checks;  // empty function on IB
  std::function<void()> refresh_quote;
};

OrderLog gateway_log(sim::SimGateway& gateway) {
  return {[&gateway] {
            std::vector<std::int64_t> out;
            for (const auto& m : gateway.received(kPlaceOrder)) out.push_back(ns_of(m.received_at));
            return out;
          },
          {},
          [&gateway] {
            (void)gateway.send_quote("AAPL",
                                     sim::QuoteTick{.bid = 185.50, .ask = kAsk, .last = 185.51});
          }};
}

OrderLog dxtrade_log(dx::SimDxtrade& server) {
  const auto times = [&server](std::string_view path) {
    std::vector<std::int64_t> out;
    for (const auto& r : server.requests(path)) out.push_back(ns_of(r.received_at));
    return out;
  };
  const auto refresh = [&server] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    server.push(json{{"type", "QUOTE"},
                     {"body",
                      {{{"symbol", "AAPL"},
                        {"bid", 189.50},
                        {"ask", kDxAsk},
                        {"markPrice", 189.52},
                        {"date", ms}}}}}
                    .dump());
  };
  return {[times] { return times(kOrderPath); }, [times] { return times(kPreCheckPath); }, refresh};
}

// ---- configs ----

std::string hotkeys_toml(int refresh_ms, const Scratch& scratch) {
  return "[tui]\nrefresh_ms = " + std::to_string(refresh_ms) + "\ndebug_log = \"" +
         scratch.file("debug.log") +
         "\"\n[[hotkeys]]\nkey = \"b\"\naction = \"limit_buy\"\nquantity = 1.0\n";
}

std::string ibkr_config(std::uint16_t port, const Args& args, const Scratch& scratch) {
  std::string text =
      "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"simulated-gateway\"\n"
      "gateway_address = \"127.0.0.1:" +
      std::to_string(port) + "\"\n";
  if (args.kind == "cli") return text + "[account]\nallow_live = true\n";
  return text + "[account]\nid = \"" + std::string(kPaperAccount) + "\"\n" +
         hotkeys_toml(args.refresh_ms, scratch);
}

std::string dxtrade_config(const dx::SimDxtrade& server, const json& scenario, const Args& args,
                           const Scratch& scratch) {
  // The login in plain text: the first load moves it into the keyring (of the private user
  // namespace tui_bench.sh runs this in).
  std::string text = "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server.base_url() +
                     "/\"\nusername = \"" + scenario["login"]["username"].get<std::string>() +
                     "\"\npassword = \"" + scenario["login"]["password"].get<std::string>() +
                     "\"\n";
  if (args.kind == "cli") return text + "[account]\nallow_live = true\n";
  return text + hotkeys_toml(args.refresh_ms, scratch);
}

std::string price_text(double price) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", price);
  return text;
}

void dump_screen(const PtyProgram& program, const std::string& err_path) {
  std::cerr << "--- screen ---\n" << program.text();
  if (err_path.empty()) return;
  std::cerr << "--- standard error ---\n";
  std::ifstream err(err_path);
  std::cerr << err.rdbuf() << "\n";
}

// ---- key press -> order ----

struct PressTimes {
  std::vector<std::int64_t> to_order;
  std::vector<std::int64_t> to_pre_check;
};

/// Types `key` now and waits for the next order request; false (with the reason on standard
/// error) when none came within the bound.
bool press_once(PtyProgram& program, std::string_view key, const OrderLog& log, PressTimes& out,
                int press, const std::string& err_path) {
  const std::size_t before = log.orders().size();
  const std::int64_t pressed = now_ns();
  if (!program.type(key)) {
    std::cerr << "press " << press << ": the key could not be typed\n";
    return false;
  }
  const auto deadline = Clock::now() + kOrderBound;
  std::vector<std::int64_t> orders;
  while ((orders = log.orders()).size() <= before) {
    if (Clock::now() > deadline) {
      std::cerr << "press " << press << ": no order reached the simulator within 5 s\n";
      dump_screen(program, err_path);
      return false;
    }
    (void)program.pump(1ms);
  }
  out.to_order.push_back(orders[before] - pressed);
  if (log.pre_checks) {
    const auto checks = log.pre_checks();
    const auto first =
        std::find_if(checks.begin(), checks.end(), [&](std::int64_t t) { return t >= pressed; });
    if (first == checks.end()) {
      std::cerr << "press " << press << ": the order came without a pre-check\n";
      return false;
    }
    out.to_pre_check.push_back(*first - pressed);
  }
  return true;
}

/// The newest line a program wrote: the last non-blank row above the bottom one (velmo-tui's
/// key help; a scrolling program's cursor line).
std::string newest_line(const std::string& screen) {
  std::vector<std::string_view> rows;
  for (std::size_t at = 0; at < screen.size();) {
    const auto end = screen.find('\n', at);
    rows.emplace_back(screen.data() + at, (end == std::string::npos ? screen.size() : end) - at);
    at = end == std::string::npos ? screen.size() : end + 1;
  }
  if (!rows.empty()) rows.pop_back();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->empty()) return std::string(*row);
  }
  return {};
}

/// A program that stays up for every press (velmo-tui, the Node peer).
struct RunningProgram {
  std::vector<std::string> argv;
  std::string ready_text;   // on the screen once it is connected
  std::string select_keys;  // typed then, to make AAPL the active instrument
  std::string quote_text;   // on the screen once AAPL's quote is there
  std::string key;          // the press
  std::string answer_mark;  // in the newest line once an order is answered
};

/// Starts `p` once and presses its key `count` times, each after the last order's answer is on
/// the screen.
bool press_running(const Args& args, const RunningProgram& p, const OrderLog& log,
                   const Scratch& scratch, PressTimes& out) {
  const std::string err_path = scratch.file("program.err");
  PtyProgram program(p.argv, program_env(scratch, args), kRows, kCols, err_path);
  if (!program.started() || !program.wait_for_text(p.ready_text, kStartBound)) {
    std::cerr << "the program did not show \"" << p.ready_text << "\" within 30 s\n";
    dump_screen(program, err_path);
    return false;
  }
  (void)program.type(p.select_keys);
  if (!p.quote_text.empty() && !program.wait_for_text(p.quote_text, kScreenBound)) {
    std::cerr << "the active instrument's quote (" << p.quote_text << ") did not show within 5 s\n";
    dump_screen(program, err_path);
    return false;
  }
  (void)program.settle(200ms, kScreenBound);
  auto quoted = Clock::now();
  for (int i = 1; i <= args.count; ++i) {
    if (Clock::now() - quoted > 1s) {
      // Sent between presses, never while one is timed.
      log.refresh_quote();
      (void)program.settle(kSettleGap, kScreenBound);
      quoted = Clock::now();
    }
    const std::string newest = newest_line(program.text());
    if (!press_once(program, p.key, log, out, i, err_path)) return false;
    // The answer is on the screen before the next press: a key pressed while its last order is
    // unanswered is ignored. The desk gives an order up after 10 s.
    const bool answered = program.wait_for(
        [&](const std::string& screen) {
          const std::string line = newest_line(screen);
          return line != newest && line.find(p.answer_mark) != std::string::npos;
        },
        15s);
    if (!answered) {
      std::cerr << "press " << i << ": no answer on the screen within 15 s\n";
      dump_screen(program, err_path);
      return false;
    }
    // The rest of the answer (fills, executions) is taken in before the next press too.
    (void)program.settle(kSettleGap, kScreenBound);
  }
  return true;
}

/// velmo-cli: one `buy` per press on the live account, the press being the Enter after "y" at
/// its prompt.
bool press_cli(const Args& args, const std::string& config, const std::string& account,
               double limit, const OrderLog& log, const Scratch& scratch, PressTimes& out) {
  char price[32];
  std::snprintf(price, sizeof price, "%.2f", limit);
  const std::vector<std::string> argv = {args.program, "-c",      config, "buy",       "AAPL",
                                         "1",          "--limit", price,  "--account", account};
  // The prompt is asked only when standard input and error are both the terminal.
  const std::string err_path;
  for (int i = 1; i <= args.count; ++i) {
    PtyProgram program(argv, program_env(scratch, args), kRows, kCols, err_path);
    if (!program.started() || !program.wait_for_text("[y/N]", kStartBound)) {
      std::cerr << "press " << i << ": velmo-cli did not ask within 30 s\n";
      dump_screen(program, err_path);
      return false;
    }
    (void)program.type("y");
    (void)program.settle(kSettleGap, kScreenBound);
    if (!press_once(program, "\r", log, out, i, err_path)) return false;
    const auto status = program.wait_exit(30s);
    if (status != 0) {
      std::cerr << "press " << i << ": velmo-cli ended with "
                << (status ? std::to_string(*status) : std::string("no exit within 30 s")) << "\n";
      dump_screen(program, err_path);
      return false;
    }
  }
  return true;
}

int run_keys(const Args& args) {
  Scratch scratch;
  const std::string config = scratch.file("config.toml");
  PressTimes times;
  bool ok = false;
  std::string who;
  if (args.broker == "ibkr") {
    const auto gateway = start_gateway();
    if (!gateway) return 1;
    const OrderLog log = gateway_log(*gateway);
    if (!write_text(config, ibkr_config(gateway->port(), args, scratch))) return 1;
    if (args.kind == "cli") {
      who = "velmo-cli buy (live-account prompt, Enter)";
      ok = press_cli(args, config, std::string(kLiveAccount), kAsk, log, scratch, times);
    } else if (args.kind == "node") {
      who = "node @stoqey/ib (stdin byte -> placeOrder)";
      std::vector<std::string> argv = {
          args.program, args.node_script,           "--port",  std::to_string(gateway->port()),
          "--account",  std::string(kPaperAccount), "--price", price_text(kAsk)};
      if (!args.node_rate.empty()) {
        argv.insert(argv.end(), {"--max-req-per-sec", args.node_rate});
        who += ", its pace lifted to " + args.node_rate + " messages/s";
      }
      const RunningProgram peer{argv, "ready", "", "", "b", "answered "};
      ok = press_running(args, peer, log, scratch, times);
    } else {
      who = "velmo-tui (hotkey b: limit_buy 1)";
      const RunningProgram tui{{args.program, "-c", config},
                               "Connected: " + std::string(kPaperAccount),
                               args.select_keys,
                               "ask " + price_text(kAsk),
                               "b",
                               "Order "};
      ok = press_running(args, tui, log, scratch, times);
    }
  } else {
    json scenario;
    const auto server = start_dxtrade(args, scenario);
    if (!server) return 1;
    const OrderLog log = dxtrade_log(*server);
    if (!write_text(config, dxtrade_config(*server, scenario, args, scratch))) return 1;
    if (args.kind == "cli") {
      who = "velmo-cli buy (live-account prompt, Enter)";
      ok = press_cli(args, config, std::string(kLiveDxAccount), kDxAsk, log, scratch, times);
    } else {
      who = "velmo-tui (hotkey b: limit_buy 1)";
      const RunningProgram tui{{args.program, "-c", config},
                               "Connected: PAPER-1001",
                               args.select_keys,
                               "ask " + price_text(kDxAsk),
                               "b",
                               "Order "};
      ok = press_running(args, tui, log, scratch, times);
    }
  }
  if (!ok) return 1;
  if (!args.state_dir.empty()) who += ", audit log in " + args.state_dir;
  std::printf("key -> order: %s on %s, %d presses\n", who.c_str(), args.broker.c_str(), args.count);
  if (args.broker == "ibkr") {
    print_latencies("key -> PLACE_ORDER at the gateway", times.to_order,
                    args.kind == "node" ? "" : "1 ms");
  } else {
    print_latencies("key -> pre-check request at the server", times.to_pre_check, "");
    print_latencies("key -> order request at the server", times.to_order, "3 ms");
  }
  return 0;
}

// ---- quote tick -> screen ----

struct TickFigures {
  std::vector<std::int64_t> latencies;
  std::vector<std::int64_t> bytes;
};

/// Sends one tick (`send` returns when it left, or nothing) and times it to the screen showing
/// `shown`; the bytes counted are those written from the send until the screen went quiet.
bool time_tick(PtyProgram& program, const std::function<std::optional<std::int64_t>()>& send,
               const std::string& shown, int tick, const std::string& err_path, TickFigures& out) {
  const std::uint64_t bytes_before = program.bytes();
  const auto sent = send();
  if (!sent) {
    std::cerr << "tick " << tick << ": no open stream of AAPL at the gateway\n";
    return false;
  }
  if (!program.wait_for_text(shown, kScreenBound)) {
    std::cerr << "tick " << tick << ": the screen did not show " << shown << " within 5 s\n";
    dump_screen(program, err_path);
    return false;
  }
  out.latencies.push_back(program.shown_at() - *sent);
  (void)program.settle(kSettleGap, kScreenBound);
  out.bytes.push_back(static_cast<std::int64_t>(program.bytes() - bytes_before));
  return true;
}

int run_ticks(const Args& args) {
  Scratch scratch;
  const std::string config = scratch.file("config.toml");
  const std::string err_path = scratch.file("program.err");
  const auto gateway = start_gateway();
  if (!gateway) return 1;
  if (!write_text(config, ibkr_config(gateway->port(), args, scratch))) return 1;
  const bool cli = args.kind == "cli";
  const std::vector<std::string> argv =
      cli ? std::vector<std::string>{args.program, "-c", config, "watch", "orders"}
          : std::vector<std::string>{args.program, "-c", config};
  PtyProgram program(argv, program_env(scratch, args), kRows, kCols, err_path);
  const std::string ready = cli ? "Last update" : "Connected: " + std::string(kPaperAccount);
  if (!program.started() || !program.wait_for_text(ready, kStartBound)) {
    std::cerr << "the program did not show \"" << ready << "\" within 30 s\n";
    dump_screen(program, err_path);
    return 1;
  }
  if (!cli) {
    (void)program.type(args.select_keys);
    if (!program.wait_for_text("ask " + price_text(kAsk), kScreenBound)) {
      std::cerr << "the active instrument's quote did not show within 5 s\n";
      dump_screen(program, err_path);
      return 1;
    }
  }
  (void)program.settle(200ms, kScreenBound);

  // Ticks at random moments against the redraw period, so that the wait for the next redraw
  // is sampled over its whole range.
  std::mt19937 random(20250102);
  std::uniform_int_distribution<int> pause_ms(5, args.refresh_ms + 25);
  TickFigures figures;
  for (int i = 1; i <= args.count; ++i) {
    program.drain_for(std::chrono::milliseconds(pause_ms(random)));
    // A price no other cell holds: 171.01, 171.02, ...
    const double price = 171.0 + 0.01 * i;
    const std::string shown = price_text(price);
    if (cli) {
      // The stand-in's tick: an order at that price placed by the gateway's timeline, shown by
      // the watch; cancelled again once shown, so the book stays one order long.
      sim::OrderSpec order;
      order.account = std::string(kPaperAccount);
      order.contract.symbol = "AAPL";
      order.contract.con_id = 265598;
      order.quantity = "1";
      order.lmt_price = price;
      const auto send = [&]() -> std::optional<std::int64_t> {
        const std::int64_t at = now_ns();
        gateway->play(sim::TimelineStep{.action = "place", .order = order});
        return at;
      };
      if (!time_tick(program, send, shown, i, err_path, figures)) return 1;
      gateway->play(sim::TimelineStep{.action = "cancel", .target = "newest"});
      if (!program.wait_for(
              [&](const std::string& s) { return s.find(shown) == std::string::npos; },
              kScreenBound)) {
        std::cerr << "tick " << i << ": the cancelled order stayed on the screen\n";
        return 1;
      }
    } else {
      const auto send = [&]() -> std::optional<std::int64_t> {
        const auto at = gateway->send_quote("AAPL", sim::QuoteTick{.bid = price});
        if (!at) return std::nullopt;
        return ns_of(*at);
      };
      if (!time_tick(program, send, shown, i, err_path, figures)) return 1;
    }
  }
  std::printf("tick -> screen: %s, refresh_ms %d, %d ticks\n",
              cli ? "velmo-cli watch orders (an order placed by the timeline)"
                  : "velmo-tui (the bid of the active instrument)",
              args.refresh_ms, args.count);
  print_latencies("tick -> screen", figures.latencies,
                  cli ? "" : std::to_string(args.refresh_ms) + " ms + 2 ms");
  std::printf("bytes per frame p50: %.0f\n", percentile(figures.bytes, 0.50));
  std::printf("bytes per frame max: %.0f%s\n", percentile(figures.bytes, 1.0),
              cli ? "" : "   (goal: <= 64 bytes)");
  return 0;
}

}  // namespace
}  // namespace velmo::bench

int main(int argc, char** argv) {
  const auto args = velmo::bench::parse_args(argc, argv);
  if (!args) {
    std::cerr
        << "usage: tui_bench keys --program PATH [--kind tui|cli|node] [--broker ibkr|dxtrade]\n"
           "                      [--presses N] [--node-script FILE --node-path DIR [--node-rate "
           "N]]\n"
           "                      [--dxtrade-scenario FILE] [--select-keys KEYS] [--state-dir "
           "DIR]\n"
           "       tui_bench ticks --program PATH [--kind tui|cli] [--refresh-ms R] [--ticks N]\n"
           "                      [--select-keys KEYS]\n";
    return 2;
  }
  return args->mode == "keys" ? velmo::bench::run_keys(*args) : velmo::bench::run_ticks(*args);
}
