// velmo-cli: reads the configuration, connects to the configured broker, prints one report from
// the first snapshot and exits; `watch` keeps the report current until interrupted; the trading
// commands (buy, sell, cancel, close, locate) act on the account and follow the broker's
// answer. Exit status: 0 done, 1 configuration or connection failure (or a refused or rejected
// action), 2 usage error, 3 an action sent but not answered in time.

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json_reports.h"
#include "lookup.h"
#include "probe_history.h"
#include "progress.h"
#include "quote.h"
#include "reports.h"
#include "test_timings.h"
#include "trading/confirmation.h"
#include "trading/trade_cli.h"
#include "trading/trade_command.h"
#include "velmo/config.h"
#include "velmo/connect.h"
#include "velmo/debug.h"
#include "velmo/printable.h"
#include "version.h"
#include "watch.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory, Watch, Quote, Trade };

/// A TWS connect is usually quick: its progress shows only once it has taken this long.
constexpr std::chrono::milliseconds kTwsProgressDelay{500};

/// Set by SIGINT, SIGTERM and SIGHUP while `watch` runs; the watch loop looks at it between
/// waits.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
/// Set by SIGWINCH while `watch` runs: the screen is drawn again for the terminal's new size.
std::atomic<bool> terminal_resized{false};

extern "C" void on_resize_signal(int) { terminal_resized.store(true); }

extern "C" void on_stop_signal(int signo) {
  // A second signal while the first is still being honoured (a connect in progress) ends the
  // program at once, as the default action would.
  if (stop_requested.exchange(true)) {
    ::signal(signo, SIG_DFL);
    ::raise(signo);
  }
}

void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The terminal hung up: nobody sees the watch any more, and it must not keep its client id.
  ::sigaction(SIGHUP, &action, nullptr);
  // A reader that went away makes the next write fail with EPIPE, which the watch reports and
  // ends on, instead of killing the program before it has disconnected.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction resize{};
  resize.sa_handler = on_resize_signal;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
}

/// The progress line on standard error, when that is a terminal; otherwise none, and nothing
/// extra is printed. Never destroyed: the back end's threads may still write diagnostics,
/// which pass through its sink, while the program ends.
velmo::cli::ProgressLine* progress_line(velmo::BrokerType broker) {
  if (::isatty(STDERR_FILENO) != 1) return nullptr;
  const auto delay =
      broker == velmo::BrokerType::Ibkr ? kTwsProgressDelay : std::chrono::milliseconds(0);
  auto* line = new velmo::cli::ProgressLine(STDERR_FILENO, delay);
  line->attach_to_diagnostics();
  return line;
}

/// Makes sure descriptors 0, 1 and 2 are open. A caller that started us with one of them closed
/// (`velmo-cli status >&-`) would otherwise hand its number to the next file or socket we open,
/// and the report would be written into the gateway's socket. A closed one is taken by
/// /dev/null opened for reading only, so that writes to it still fail as they did while it was
/// closed: the report cannot be written, and the run says so. False when one cannot be opened.
bool hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held != fd) {
      if (held >= 0) ::close(held);
      return false;
    }
  }
  return true;
}

struct Cli {
  velmo::cli::LookupCommands lookups;  // search, instrument
  std::optional<std::filesystem::path> config;
  Command command = Command::Status;
  bool json = false;
  velmo::cli::Report watched = velmo::cli::Report::Positions;
  velmo::cli::Layout layout = velmo::cli::Layout::Normal;
  /// --account and --client-id: in place of the file's values, for this run only.
  std::optional<std::string> account;
  std::optional<std::int32_t> client_id;
  std::vector<std::string> quoted;  // quote's symbols
  /// The trading command's action (Command::Trade).
  std::optional<velmo::cli::trading::TradeOptions> trade;
};

/// The options that may stand before or after the subcommand. Each subcommand gets its own
/// copy, bound to the same values, so that its --help lists them too.
void add_global_options(CLI::App& app, Cli& cli) {
  app.add_option_function<std::string>(
         "-c,--config", [&cli](const std::string& path) { cli.config = path; },
         "Path to config file")
      ->type_name("CONFIG");
  app.add_flag("--json", cli.json,
               "Print one JSON document per report, or per result of an action or lookup");
  app.add_option_function<std::string>(
         "--account", [&cli](const std::string& id) { cli.account = id; },
         "Use this account instead of [account] id of the config file")
      ->type_name("ID");
  app.add_option_function<std::int32_t>(
         "--client-id", [&cli](const std::int32_t& id) { cli.client_id = id; },
         "Connect to TWS/Gateway with this client id instead of [broker] client_id")
      ->type_name("N");
  app.add_option_function<std::string>(
         "-o,--output", [&cli](const std::string&) { cli.layout = velmo::cli::Layout::Wide; },
         "wide: more columns in the positions and orders reports (text only)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"wide"}));
}

void print_report(velmo::cli::Report report, const Cli& cli, const velmo::AppState& state) {
  if (cli.json) {
    std::cout << velmo::cli::report_json_line(report, state) << '\n';
  } else {
    velmo::cli::print_report(report, state, std::cout, cli.layout);
  }
}

int run(const Cli& cli) {
  if (!cli.lookups.acceptable()) return kExitFailure;
  auto config = velmo::Config::load(cli.config);
  if (!config) {
    velmo::diag("Error loading config: {}", config.error());
    return kExitFailure;
  }
  if (cli.account) config->account.id = cli.account;
  if (cli.client_id) config->broker.client_id = cli.client_id;
  // Trading: values the checks refuse never reach the broker.
  if (cli.trade) {
    if (auto refused =
            velmo::cli::trading::check_before_connecting(*cli.trade, config->broker.broker_type)) {
      velmo::diag("{}", velmo::printable(*refused));
      velmo::cli::trading::refuse_before_connecting(
          *cli.trade, config->broker.broker_type == velmo::BrokerType::Ibkr ? "ibkr" : "dxtrade",
          config->account.id, config->trading, *refused, std::cout);
      return kExitFailure;
    }
  }
  velmo::diag("Connecting to {}...", config->broker.base_url);
  // VELMO_TEST_TIMINGS is a test hook (test_timings.h); without it, the program's own bounds.
  velmo::ConnectBounds bounds;
  if (const char* test_timings = std::getenv("VELMO_TEST_TIMINGS")) {
    bounds = velmo::cli::parse_test_timings(test_timings).value_or(bounds);
  }
  velmo::cli::ProgressLine* progress = progress_line(config->broker.broker_type);
  auto connect = [&](const velmo::ConnectObserver& watching) {
    velmo::ConnectObserver observer = watching;
    if (progress) observer.progress = [progress](std::string_view phase) { progress->show(phase); };
    auto session = velmo::connect(*config, bounds, observer);
    if (progress) progress->clear();
    return session;
  };

  if (cli.command == Command::Watch) {
    catch_stop_signals();
    velmo::cli::WatchOptions options;
    options.report = cli.watched;
    options.json = cli.json;
    options.layout = cli.layout;
    options.terminal = ::isatty(STDOUT_FILENO) == 1;
    options.output_fd = STDOUT_FILENO;
    options.resized = &terminal_resized;
    return velmo::cli::run_watch(options, connect, std::cout, stop_requested);
  }

  // The reports read the first state and exit: their sessions never stream.
  if (cli.command != Command::ProbeHistory && cli.command != Command::Quote &&
      cli.command != Command::Trade) {
    bounds.use = velmo::SessionUse::Report;
  }
  auto session = connect(velmo::ConnectObserver{});
  if (!session) {
    // The error may quote the server's answer: nothing in it may drive the terminal.
    velmo::diag("Connection failed: {}", velmo::cli::error_text(session.error()));
    return kExitFailure;
  }
  if (auto lookup = cli.lookups.request(cli.json)) {
    return velmo::cli::run_lookup(*session->handle, *lookup, std::cout);
  }
  switch (cli.command) {
    case Command::Status:
      print_report(velmo::cli::Report::Status, cli, session->state);
      break;
    case Command::Positions:
      print_report(velmo::cli::Report::Positions, cli, session->state);
      break;
    case Command::Orders:
      print_report(velmo::cli::Report::Orders, cli, session->state);
      break;
    case Command::Accounts:
      print_report(velmo::cli::Report::Accounts, cli, session->state);
      break;
    case Command::Watch:  // handled above
      break;
    case Command::ProbeHistory:
      if (int status = velmo::cli::run_probe_history(*session, std::cout); status != 0) {
        return status;
      }
      break;
    case Command::Trade: {
      // Ctrl-C while waiting for the broker's answer ends the wait, and the run says what it
      // knows (sent, no answer yet) and logs it, instead of dying with the order unaccounted.
      catch_stop_signals();
      const int status = velmo::cli::trading::run_trade(*session, *cli.trade, config->trading,
                                                        velmo::cli::trading::terminal_prompter(),
                                                        std::cout, &stop_requested);
      if (!std::cout.flush()) {
        velmo::diag("Failed to write the outcome to standard output");
        return status == 0 ? kExitFailure : status;
      }
      return status;
    }
    case Command::Quote: {
      const int status = velmo::cli::run_quote(
          *session, velmo::cli::QuoteOptions{.symbols = cli.quoted, .json = cli.json}, std::cout);
      if (!std::cout.flush()) {
        velmo::diag("Failed to write the report to standard output");
        return kExitFailure;
      }
      return status;
    }
  }
  // A report that could not be written (closed pipe, full disk) is not a success.
  if (!std::cout.flush()) {
    velmo::diag("Failed to write the report to standard output");
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!hold_standard_descriptors()) return kExitFailure;
  // Blocks of 128 KiB and more come from and go straight back to the system. By default the
  // allocator raises that bound to the largest block freed so far, after which a large
  // snapshot's passing blocks land in the heap and stay resident until the process ends.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  CLI::App app{"Velmont Trader CLI", "velmo-cli"};
  app.set_version_flag("-V,--version", std::string{"velmo-cli "} + velmo::cli::kVersionText,
                       "Print version");
  Cli cli;
  add_global_options(app, cli);
  app.require_subcommand(1);

  const std::pair<Command, CLI::App*> commands[] = {
      {Command::Status, app.add_subcommand("status", "Connect and show account status")},
      {Command::Positions, app.add_subcommand("positions", "Connect and show open positions")},
      {Command::Orders, app.add_subcommand("orders", "Connect and show pending orders")},
      {Command::Accounts, app.add_subcommand("accounts", "Show accounts")},
      {Command::ProbeHistory,
       app.add_subcommand("probe-history",
                          "Probe trade journal and trade history endpoints (dumps raw JSON)")},
      {Command::Watch,
       app.add_subcommand("watch", "Keep a report on screen, updated as the account changes")},
  };
  CLI::App* quote = app.add_subcommand("quote", "Show the bid, ask and last of each symbol");
  quote->add_option("symbol", cli.quoted, "The symbols to quote")->required();
  add_global_options(*quote, cli);
  cli.lookups.add_to(app, [&cli](CLI::App& sub) { add_global_options(sub, cli); });
  std::string watched = "positions";
  commands[5]
      .second->add_option("report", watched, "The report to keep current (default: positions)")
      ->check(CLI::IsMember({"status", "positions", "orders", "accounts"}));
  for (const auto& [command, sub] : commands) add_global_options(*sub, cli);
  // The trading subcommands.
  velmo::cli::trading::TradeCli trade_cli;
  velmo::cli::trading::add_trade_subcommands(app, trade_cli);
  for (CLI::App* sub : trade_cli.subcommands) add_global_options(*sub, cli);

  if (argc <= 1) {
    std::cerr << app.help();
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& e) {
    // The parser checks for a missing subcommand before leftover words, so a mistyped
    // subcommand would be reported as a missing one; name the word instead.
    if (app.remaining().empty()) {
      app.exit(e);
    } else {
      app.exit(CLI::ExtrasError(app.remaining()));
    }
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    // Help and version print to stdout and succeed; every other parse failure is a usage
    // error, whatever code the parser gives it.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  for (const auto& [command, sub] : commands) {
    if (sub->parsed()) cli.command = command;
  }
  if (quote->parsed()) cli.command = Command::Quote;
  if (auto usage = trade_cli.usage_error()) {
    std::cerr << *usage << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  cli.trade = trade_cli.options(cli.json);
  if (cli.trade) cli.command = Command::Trade;
  const std::pair<const char*, velmo::cli::Report> reports[] = {
      {"status", velmo::cli::Report::Status},
      {"positions", velmo::cli::Report::Positions},
      {"orders", velmo::cli::Report::Orders},
      {"accounts", velmo::cli::Report::Accounts},
  };
  for (const auto& [name, report] : reports) {
    if (watched == name) cli.watched = report;
  }
  return run(cli);
}
