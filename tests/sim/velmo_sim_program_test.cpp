// velmo-sim as the demo and the end-to-end tests run it: one ready line, then serving until
// SIGTERM or SIGINT; clear errors for a bad scenario or fault name.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "child_process.h"
#include "support/raw_client.h"

namespace velmo::sim::testing {
namespace {

using test::ChildProcess;
using test::inherited_environment;

TEST(VelmoSimProgram, ServesUntilAStopSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    ChildProcess sim({VELMO_SIM_BINARY, "gateway", "--port", "0", "--scenario",
                      VELMO_SIM_SCENARIOS "/paper.json"},
                     inherited_environment());
    ASSERT_TRUE(sim.started());
    const auto line = sim.read_line(10s);
    ASSERT_TRUE(line.has_value()) << sim.err();
    std::smatch match;
    const std::regex ready("listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(std::regex_match(*line, match, ready)) << *line;

    RawClient client(static_cast<std::uint16_t>(std::stoi(match[1])));
    const auto startup = client.start(2001);
    ASSERT_FALSE(startup.empty());
    EXPECT_EQ(startup.back().front(), "9");

    sim.signal(signo);
    EXPECT_EQ(sim.wait(10s), 0) << sim.err();
  }
}

TEST(VelmoSimProgram, RefusesBadArguments) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"gateway", "--scenario", "/nonexistent/scenario.json"}, 1, "cannot open scenario"},
      {{"gateway", "--scenario", VELMO_SIM_SCENARIOS "/paper.json", "--fault", "explode"},
       2,
       "unknown fault \"explode\""},
      {{"gateway"}, 106, "--scenario is required"},  // CLI11's code for a missing option
      {{"dxtrade", "--scenario", "/nonexistent/dx.json"}, 1, "cannot open scenario"},
      {{"dxtrade", "--scenario", VELMO_SIM_SCENARIOS "/dxtrade_paper.json", "--fault", "explode"},
       2,
       "unknown fault \"explode\" (one of: login-page-500, "},
      // CLI11's code for an option whose required option is missing.
      {{"dxtrade", "--scenario", VELMO_SIM_SCENARIOS "/dxtrade_paper.json", "--ca-out", "x.pem"},
       107,
       "--ca-out requires --tls"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{VELMO_SIM_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess sim(argv, inherited_environment());
    ASSERT_TRUE(sim.started());
    const auto status = sim.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_NE(sim.err().find(c.error), std::string::npos) << sim.err();
  }
}

}  // namespace
}  // namespace velmo::sim::testing
