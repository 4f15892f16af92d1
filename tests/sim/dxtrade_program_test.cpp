// velmo-sim dxtrade as the end-to-end tests and the demo run it: the ready line (and over TLS
// the authority's file) and serving until a stop signal. Its bad arguments are in
// velmo_sim_program_test.cpp with the gateway's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "child_process.h"
#include "support/dx_client.h"

namespace velmo::sim::testing {

using velmo::test::ChildProcess;
namespace {

using namespace std::chrono_literals;
constexpr const char* kScenario = VELMO_SIM_SCENARIOS "/dxtrade_paper.json";

std::uint16_t ready_port(ChildProcess& sim) {
  const auto line = sim.read_line(10s);
  EXPECT_TRUE(line.has_value()) << sim.err();
  std::smatch match;
  const std::regex ready("listening on 127\\.0\\.0\\.1:([0-9]+)");
  if (!line || !std::regex_match(*line, match, ready)) {
    ADD_FAILURE() << line.value_or("(no line)");
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(DxtradeProgram, ServesUntilAStopSignal) {
  ChildProcess sim({VELMO_SIM_BINARY, "dxtrade", "--port", "0", "--scenario", kScenario, "--fault",
                    "login-401", "--fault", "gzip"},
                   velmo::test::inherited_environment());
  ASSERT_TRUE(sim.started());
  const std::uint16_t port = ready_port(sim);
  ASSERT_NE(port, 0);
  // Both faults are on: the login is refused whatever the password.
  const auto page = http_exchange(port, "GET", "/", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Encoding"), "gzip");
  EXPECT_EQ(http_exchange(port, "POST", "/api/auth/login", {}, std::string("{}")).status, 401);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(10s), 0) << sim.err();
}

TEST(DxtradeProgram, TlsWritesTheAuthorityForClients) {
  char folder[] = "/tmp/velmo-dxprog-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string ca = std::string(folder) + "/ca.pem";
  for (const bool chosen_file : {true, false}) {
    std::vector<std::string> argv{VELMO_SIM_BINARY, "dxtrade", "--scenario", kScenario, "--tls"};
    if (chosen_file) argv.insert(argv.end(), {"--ca-out", ca});
    ChildProcess sim(argv, velmo::test::inherited_environment());
    ASSERT_TRUE(sim.started());
    ASSERT_NE(ready_port(sim), 0);
    const auto line = sim.read_line(10s);
    ASSERT_TRUE(line.has_value()) << sim.err();
    ASSERT_TRUE(line->starts_with("ca certificate ")) << *line;
    const std::string file = line->substr(15);
    if (chosen_file) {
      EXPECT_EQ(file, ca);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(std::filesystem::file_size(file), 0u);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(10s), 0) << sim.err();
    // A file of its own making goes with the server.
    EXPECT_EQ(std::filesystem::exists(file), chosen_file);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmo::sim::testing
