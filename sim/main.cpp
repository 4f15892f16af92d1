// velmo-sim: the simulated broker peers as a program, for the demo and end-to-end tests.
//   velmo-sim gateway --port 4002 --scenario FILE [--fault NAME]
//   velmo-sim dxtrade --port 0 --scenario FILE [--tls] [--fault NAME ...]
// prints "listening on 127.0.0.1:PORT" once it accepts connections and runs until SIGINT or
// SIGTERM.
#include <fmt/core.h>
#include <velmo/sim/fault.h>
#include <velmo/sim/scenario.h>
#include <velmo/sim/sim_gateway.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "dxtrade_command.h"

namespace {

std::string fault_names() {
  std::string names;
  for (velmo::sim::Fault fault : velmo::sim::kAllFaults) {
    if (!names.empty()) names += ", ";
    names += velmo::sim::fault_name(fault);
  }
  return names;
}

/// Blocks until SIGINT or SIGTERM arrives (both blocked in every thread first).
void wait_for_stop_signal(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

int run_gateway(std::uint16_t port, const std::string& scenario_path, const std::string& fault_text,
                const sigset_t& signals) {
  const auto fault = velmo::sim::parse_fault(fault_text);
  if (!fault) {
    fmt::print(stderr, "velmo-sim: unknown fault \"{}\" (one of: {})\n", fault_text, fault_names());
    return 2;
  }
  auto scenario = velmo::sim::load_scenario(scenario_path);
  if (!scenario) {
    fmt::print(stderr, "velmo-sim: {}\n", scenario.error());
    return 1;
  }
  auto gateway = velmo::sim::SimGateway::start(std::move(*scenario), {port, *fault});
  if (!gateway) {
    fmt::print(stderr, "velmo-sim: {}\n", gateway.error());
    return 1;
  }
  fmt::print("listening on 127.0.0.1:{}\n", (*gateway)->port());
  std::fflush(stdout);
  wait_for_stop_signal(signals);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  CLI::App app{"velmo-sim: simulated broker peers for tests and demos"};
  app.require_subcommand(1);

  auto* gateway = app.add_subcommand("gateway", "Simulated TWS / IB Gateway (TWS API, v176)");
  std::uint16_t port = 4002;
  std::string scenario;
  std::string fault = "none";
  gateway->add_option("--port", port, "Port on 127.0.0.1 (0: any free port)")
      ->capture_default_str();
  gateway->add_option("--scenario", scenario, "Scenario file (JSON)")->required();
  gateway->add_option("--fault", fault, "Misbehaviour: " + fault_names())->capture_default_str();

  velmo::sim::DxtradeCommand dxtrade;
  velmo::sim::add_dxtrade_command(app, dxtrade);

  CLI11_PARSE(app, argc, argv);
  if (gateway->parsed()) return run_gateway(port, scenario, fault, signals);
  if (dxtrade.app->parsed()) {
    return velmo::sim::run_dxtrade_command(dxtrade, [&] { wait_for_stop_signal(signals); });
  }
  return 2;
}
