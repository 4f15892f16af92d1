/*
 * Registers the subcommand's options with CLI11 and runs the simulated server in the foreground.
 * Parsing fills a DxtradeCommand; the run step turns it into a fault set, a scenario and an
 * optional push timeline, in that order, and starts the server only when all of them are good.
 * Error messages go to stderr, while the ready lines go to stdout for a parent process to read.
 */
#include "dxtrade_command.h"

#include <fmt/core.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>
#include <velmo/sim/dxtrade/timeline.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace velmo::sim {
namespace {

namespace dx = velmo::sim::dxtrade;

std::string fault_names() {
  std::string names;
  for (dx::Fault fault : dx::kAllFaults) {
    if (!names.empty()) names += ", ";
    names += dx::fault_name(fault);
  }
  return names;
}

/// Writes the certificate authority for clients to trust: to `path`, or to a new file in a
/// temporary folder (which `made_folder` then names) when `path` is empty. Returns the file,
/// empty on failure.
std::string write_ca_certificate(const std::string& pem, std::string path,
                                 std::filesystem::path& made_folder) {
  if (path.empty()) {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char folder[] = "/tmp/velmo-sim-ca-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return "";
    made_folder = folder;
    path = made_folder / "ca.pem";
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pem;
  // Closing first flushes the buffer, so the single good() check below covers a failed open, a
  // failed write and a failed flush.
  out.close();
  return out.good() ? path : "";
}

}  // namespace

void add_dxtrade_command(CLI::App& app, DxtradeCommand& command) {
  command.app =
      app.add_subcommand("dxtrade", "Simulated DXtrade web platform (HTTP API + push channel)");
  command.app->add_option("--port", command.port, "Port on 127.0.0.1 (0: any free port)")
      ->capture_default_str();
  command.app->add_option("--scenario", command.scenario, "Scenario file (JSON)")->required();
  auto* tls = command.app->add_flag("--tls", command.tls,
                                    "TLS, with a certificate from a throw-away authority");
  // With needs(tls), CLI11 rejects --ca-out at parse time unless --tls is given too.
  command.app
      ->add_option("--ca-out", command.ca_out,
                   "Where to write that authority's certificate (PEM; default: a temporary file)")
      ->needs(tls);
  command.app->add_option("--fault", command.faults, "Misbehaviour (repeatable): " + fault_names());
  command.app->add_option("--timeline", command.timeline,
                          "Pushes to play over time (JSON: fills, new orders, cancels, P&L)");
}

int run_dxtrade_command(const DxtradeCommand& command, const std::function<void()>& wait_for_stop) {
  dx::FaultSet faults;
  for (const std::string& name : command.faults) {
    const auto fault = dx::parse_fault(name);
    if (!fault) {
      fmt::print(stderr, "velmo-sim: unknown fault \"{}\" (one of: {})\n", name, fault_names());
      return 2;
    }
    faults.insert(*fault);
  }
  auto scenario = dx::load_scenario(command.scenario);
  if (!scenario) {
    fmt::print(stderr, "velmo-sim: {}\n", scenario.error());
    return 1;
  }
  std::optional<dx::PushTimeline> timeline;
  if (!command.timeline.empty()) {
    auto loaded = dx::load_timeline(command.timeline);
    if (!loaded) {
      fmt::print(stderr, "velmo-sim: {}\n", loaded.error());
      return 1;
    }
    timeline = std::move(*loaded);
  }
  auto server = dx::SimDxtrade::start(std::move(*scenario), {command.port, faults, command.tls});
  if (!server) {
    fmt::print(stderr, "velmo-sim: {}\n", server.error());
    return 1;
  }
  // Declared after the server, so it is destroyed first, while the server it was given still
  // exists.
  std::optional<dx::TimelinePlayer> player;
  if (timeline) player.emplace(**server, std::move(*timeline));
  std::filesystem::path made_folder;
  std::string ca_file;
  if (command.tls) {
    ca_file = write_ca_certificate((*server)->ca_certificate_pem(), command.ca_out, made_folder);
    if (ca_file.empty()) {
      fmt::print(stderr, "velmo-sim: cannot write the CA certificate\n");
      return 1;
    }
  }
  // The port is read back from the server because command.port may be 0, which is not the port in
  // use.
  fmt::print("listening on 127.0.0.1:{}\n", (*server)->port());
  if (command.tls) fmt::print("ca certificate {}\n", ca_file);
  // Output to a pipe is buffered in full, so without the flush a waiting parent would see nothing
  // while wait_for_stop blocks.
  std::fflush(stdout);
  wait_for_stop();
  // The error_code overload keeps a failed cleanup from throwing. made_folder stays empty when
  // --ca-out was given, so the user's own file is left in place.
  std::error_code ignored;
  if (!made_folder.empty()) std::filesystem::remove_all(made_folder, ignored);
  return 0;
}

}  // namespace velmo::sim
