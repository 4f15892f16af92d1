// The "dxtrade" subcommand of velmo-sim:
//   velmo-sim dxtrade --port 0 --scenario FILE [--tls [--ca-out FILE]] [--fault NAME ...]
// prints "listening on 127.0.0.1:PORT" once it accepts connections (with --tls, then
// "ca certificate FILE": the authority a client must trust) and serves until told to stop.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmo::sim {

struct DxtradeCommand {
  CLI::App* app = nullptr;
  std::uint16_t port = 0;
  std::string scenario;
  bool tls = false;
  std::string ca_out;
  std::vector<std::string> faults;
  /// A push timeline to play (empty: none).
  std::string timeline;
};

/// Adds the subcommand and its options to `app`; `command` must outlive the parse.
void add_dxtrade_command(CLI::App& app, DxtradeCommand& command);

/// Runs the server until `wait_for_stop` returns. The exit status: 0, 1 when the scenario or
/// the server fails, 2 for an unknown fault name.
int run_dxtrade_command(const DxtradeCommand& command, const std::function<void()>& wait_for_stop);

}  // namespace velmo::sim
