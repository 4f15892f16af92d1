// The simulated gateway checked against an independent client: @stoqey/ib (npm) drives every
// operation velmo uses against an in-process SimGateway and must decode every answer without a
// leftover or missing field (tests/sim/node/drive_gateway.js does the driving and checking).
#include <velmo/sim/sim_gateway.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <tws/message_ids.h>

#include "support/child_process.h"

namespace velmo::sim {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

/// Where node and the npm client are.
struct NodePeer {
  std::string node;
  std::string modules;
};

std::string node_modules_dir() {
  const char* from_env = std::getenv("VELMO_NODE_MODULES");
  return from_env != nullptr ? from_env : VELMO_NODE_MODULES_DEFAULT;
}

std::optional<NodePeer> find_node_peer() {
  const std::string node = VELMO_NODE;  // found when the build was configured
  const std::string modules = node_modules_dir();
  if (node.empty() || !std::filesystem::exists(node) ||
      !std::filesystem::exists(std::filesystem::path(modules) / "@stoqey/ib/package.json")) {
    return std::nullopt;
  }
  return NodePeer{node, modules};
}

// In CI a missing peer is a failure (the check must not pass by not running); on a
// developer machine without it, a skip that says how to install it.
#define REQUIRE_NODE_PEER(peer)                                                      \
  const auto peer = find_node_peer();                                                \
  if (!peer) {                                                                       \
    const std::string why = "node (\"" VELMO_NODE "\") or @stoqey/ib in " +          \
                            node_modules_dir() +                                     \
                            " missing; run scripts/install-node-peer <build dir>";   \
    if (std::getenv("CI") != nullptr) FAIL() << why;                                 \
    GTEST_SKIP() << why;                                                             \
  }

constexpr const char* kScenario = VELMO_SIM_SCENARIOS "/paper.json";

struct DriverRun {
  std::unique_ptr<ChildProcess> process;
  std::optional<int> status;  // nothing: did not start or did not finish in time
  std::string output() const { return process->out() + process->err(); }
};

/// Runs the npm driver against the gateway on `port` and waits for it.
DriverRun run_driver(const NodePeer& peer, std::uint16_t port) {
  DriverRun run;
  run.process = std::make_unique<ChildProcess>(
      std::vector<std::string>{peer.node, VELMO_NPM_DRIVER, "--port", std::to_string(port),
                               "--scenario", kScenario},
      std::vector<std::string>{"NODE_PATH=" + peer.modules});
  if (run.process->started()) run.status = run.process->wait(120s);
  return run;
}

std::unique_ptr<SimGateway> start_gateway(Fault fault = Fault::none) {
  auto scenario = load_scenario(kScenario);
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  auto gateway = SimGateway::start(std::move(scenario).value_or(Scenario{}), {0, fault});
  EXPECT_TRUE(gateway.has_value()) << gateway.error();
  return gateway ? std::move(*gateway) : nullptr;
}

TEST(NpmPeer, DecodesEveryAnswerOfTheSimulatedGateway) {
  REQUIRE_NODE_PEER(peer);
  auto gateway = start_gateway();
  ASSERT_NE(gateway, nullptr);

  const auto run = run_driver(*peer, gateway->port());
  ASSERT_TRUE(run.status.has_value()) << "npm driver did not finish\n" << run.output();
  EXPECT_EQ(*run.status, 0) << run.output();

  // Every request kind came from the npm client and was answered by the gateway.
  std::set<int> kinds;
  for (const auto& message : gateway->received()) {
    if (auto id = message.message_id()) kinds.insert(*id);
  }
  for (int id : {tws::out::kStartApi, tws::out::kReqManagedAccts, tws::out::kReqAccountSummary,
                 tws::out::kCancelAccountSummary, tws::out::kReqPositions,
                 tws::out::kCancelPositions, tws::out::kReqAllOpenOrders, tws::out::kReqPnl,
                 tws::out::kCancelPnl, tws::out::kReqIds, tws::out::kPlaceOrder,
                 tws::out::kCancelOrder, tws::out::kReqMatchingSymbols,
                 tws::out::kReqContractData}) {
    EXPECT_TRUE(kinds.contains(id)) << "no " << tws::outgoing_message_name(id);
  }
}

// The driver is only worth something if it notices a decode problem: a gateway that sends a
// message with missing fields before every answer must make it fail.
TEST(NpmPeer, DriverFailsOnMessagesItCannotDecode) {
  REQUIRE_NODE_PEER(peer);
  auto gateway = start_gateway(Fault::malformed_message);
  ASSERT_NE(gateway, nullptr);

  const auto run = run_driver(*peer, gateway->port());
  ASSERT_TRUE(run.status.has_value()) << run.output();
  EXPECT_NE(*run.status, 0) << run.output();
  EXPECT_NE(run.process->err().find("Underrun error"), std::string::npos) << run.output();
}

}  // namespace
}  // namespace velmo::sim
