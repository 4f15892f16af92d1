// Writes the DXtrade push seeds of dxtrade_push_fuzz from what the simulated server sends:
// the burst of every account of a scenario (and of no account), plain and with the faults that
// change the framing (a "|" inside order texts, POSITIONS split over two messages), each as one
// file of WebSocket messages cut at 0xFF.
//   fuzz_seed_dump sim/scenarios/dxtrade_paper.json fuzz/corpus/dxtrade_push_fuzz
#include <velmo/sim/dxtrade/fault.h>
#include <velmo/sim/dxtrade/scenario.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../sim/dxtrade/push_messages.h"
#include "fuzz_input.h"

namespace dx = velmo::sim::dxtrade;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seed_dump SCENARIO OUT_DIR\n");
    return 2;
  }
  auto scenario = dx::load_scenario(argv[1]);
  if (!scenario) {
    std::fprintf(stderr, "fuzz_seed_dump: %s\n", scenario.error().c_str());
    return 1;
  }
  const std::filesystem::path out_dir = argv[2];
  std::filesystem::create_directories(out_dir);

  std::vector<std::optional<std::string>> accounts{std::nullopt};
  for (const auto& account : scenario->accounts) accounts.emplace_back(account.id);
  const std::vector<std::pair<std::string, dx::FaultSet>> framings{
      {"plain", {}},
      {"pipe", {dx::Fault::pipe_in_envelope}},
      {"split", {dx::Fault::split_envelope}}};

  for (const auto& account : accounts) {
    for (const auto& [framing, faults] : framings) {
      const auto burst =
          dx::push::account_burst(*scenario, account, scenario->user_settings, faults);
      std::string seed;
      for (const auto& message : dx::push::to_websocket_messages(burst, faults)) {
        if (!seed.empty()) seed += velmo::fuzz::kPieceSeparator;
        seed += message;
      }
      const auto name = "burst_" + account.value_or("none") + "_" + framing;
      std::ofstream(out_dir / name, std::ios::binary) << seed;
    }
  }
  return 0;
}
