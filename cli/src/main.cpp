// velmo-cli: reads the configuration, connects to the configured broker, prints one report from
// the first snapshot and exits. Exit status: 0 done, 1 configuration or connection failure,
// 2 usage error.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "probe_history.h"
#include "reports.h"
#include "test_timings.h"
#include "velmo/config.h"
#include "velmo/connect.h"
#include "velmo/debug.h"
#include "version.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory };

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
  std::optional<std::filesystem::path> config;
  Command command = Command::Status;
};

int run(const Cli& cli) {
  auto config = velmo::Config::load(cli.config);
  if (!config) {
    velmo::diag("Error loading config: {}", config.error());
    return kExitFailure;
  }
  velmo::diag("Connecting to {}...", config->broker.base_url);
  // VELMO_TEST_TIMINGS is a test hook (test_timings.h); without it, the program's own bounds.
  velmo::ConnectBounds bounds;
  if (const char* test_timings = std::getenv("VELMO_TEST_TIMINGS")) {
    bounds = velmo::cli::parse_test_timings(test_timings).value_or(bounds);
  }
  auto session = velmo::connect(*config, bounds);
  if (!session) {
    // The error may quote the server's answer: nothing in it may drive the terminal.
    velmo::diag("Connection failed: {}", velmo::cli::printable(session.error().to_string()));
    return kExitFailure;
  }
  switch (cli.command) {
    case Command::Status:
      velmo::cli::print_status(session->state, std::cout);
      break;
    case Command::Positions:
      velmo::cli::print_positions(session->state, std::cout);
      break;
    case Command::Orders:
      velmo::cli::print_orders(session->state, std::cout);
      break;
    case Command::Accounts:
      velmo::cli::print_accounts(session->state, std::cout);
      break;
    case Command::ProbeHistory:
      if (int status = velmo::cli::run_probe_history(*session, std::cout); status != 0) {
        return status;
      }
      break;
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
  CLI::App app{"Velmont Trader CLI", "velmo-cli"};
  app.set_version_flag("-V,--version", std::string{"velmo-cli "} + velmo::cli::kVersionText,
                       "Print version");
  std::string config_path;
  app.add_option("-c,--config", config_path, "Path to config file")->type_name("CONFIG");
  app.require_subcommand(1);

  Cli cli;
  const std::pair<Command, CLI::App*> commands[] = {
      {Command::Status, app.add_subcommand("status", "Connect and show account status")},
      {Command::Positions, app.add_subcommand("positions", "Connect and show open positions")},
      {Command::Orders, app.add_subcommand("orders", "Connect and show pending orders")},
      {Command::Accounts, app.add_subcommand("accounts", "Show accounts")},
      {Command::ProbeHistory,
       app.add_subcommand("probe-history",
                          "Probe trade journal and trade history endpoints (dumps raw JSON)")},
  };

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

  if (app.count("--config") > 0) cli.config = config_path;
  for (const auto& [command, sub] : commands) {
    if (sub->parsed()) cli.command = command;
  }
  return run(cli);
}
