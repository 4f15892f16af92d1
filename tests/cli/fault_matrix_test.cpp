// The fault matrix: velmo-cli, as a trader runs it, against both simulators with each of their
// fault knobs. Every row ends with the exit status and the error text the trader sees, within
// a generous bound on the run time (a hang check, not a speed check), and leaves the
// configuration file and the keyring as they were. The program's bounds are shortened with its
// test hook (VELMO_TEST_TIMINGS), so a stall row ends after about a third of a second.
// CTest starts this binary only inside a fresh user namespace: the keyring is a throw-away one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>
#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"

namespace velmo {
namespace {

namespace dx = velmo::sim::dxtrade;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kUser = "velmo.paper@example.com";
constexpr const char* kPassword = "paper-Pa55word!";
/// Far above any row's real run time: only a hang reaches it.
constexpr auto kHangBound = 30s;

/// Nothing listens on the port (a simulator started and stopped again).
struct NothingListening {};

struct Row {
  const char* name;
  /// The peer: a simulated gateway with a fault, a simulated DXtrade server with faults, or
  /// nothing at all (`dxtrade` then says which back end is configured).
  std::variant<sim::Fault, dx::FaultSet, NothingListening> peer;
  bool dxtrade = false;
  int exit_code = 1;
  /// On standard error ("" for a run that succeeds; it then prints its report).
  std::string error;
  /// The VELMO_TEST_TIMINGS value: every bound in milliseconds[, the TWS answer budget].
  std::string timings = "300";
};

const std::string kFailed = "Connection failed: config error: ";
const std::string kTwsFailed =
    kFailed + "Failed to connect to TWS/Gateway at 127.0.0.1:";  // port and client id follow

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // Interactive Brokers.
      {"ibkr nothing listening", NothingListening{}, false, 1,
       "is TWS/Gateway running and accepting API connections?"},
      {"ibkr refuse", sim::Fault::refuse, false, 1, "may have rejected the connection"},
      {"ibkr close in handshake", sim::Fault::close_in_handshake, false, 1,
       "may have rejected the connection"},
      {"ibkr stall in handshake", sim::Fault::stall, false, 1, "handshake timed out after 300 ms"},
      {"ibkr client id in use", sim::Fault::duplicate_client_id, false, 1,
       kFailed + "client id 2001 is already in use (another velmo-cli watch?): set [broker] "
                 "client_id or pass --client-id\n"},
      {"ibkr no managed accounts", sim::Fault::no_managed_accounts, false, 1,
       kFailed + "Failed to get managed accounts: the gateway did not answer the managed "
                 "accounts request within 300 ms"},
      {"ibkr stall positions", sim::Fault::stall_positions, false, 1,
       kFailed + "the gateway did not answer the positions request within 300 ms"},
      {"ibkr short frame", sim::Fault::short_frame, false, 1,
       kFailed + "the gateway did not answer the positions request within 300 ms"},
      {"ibkr stall mid open orders", sim::Fault::stall_mid_open_orders, false, 1,
       kFailed + "the gateway did not answer the open orders request within 300 ms"},
      {"ibkr stall mid account summary", sim::Fault::stall_mid_summary, false, 1,
       kFailed + "the gateway did not answer the account summary request within 300 ms"},
      {"ibkr drop mid snapshot", sim::Fault::drop_mid_answer, false, 1,
       kFailed + "Failed to start order update stream: "},
      {"ibkr oversize frame", sim::Fault::oversize_frame, false, 1,
       kFailed + "Failed to start order update stream: "},
      {"ibkr endless positions", sim::Fault::endless_positions, false, 1,
       kFailed + "the positions answer grew past 1 MiB without its end marker", "300,1048576"},
      {"ibkr garbage messages", sim::Fault::malformed_message, false, 0, ""},
      // DXtrade.
      {"dxtrade nothing listening", NothingListening{}, true, 1,
       "Connection failed: HTTP error: Couldn't connect to server"},
      {"dxtrade login page 500", dx::FaultSet{dx::Fault::login_page_500}, true, 1,
       "Connection failed: HTTP error: HTTP 500 from "},
      {"dxtrade login refused", dx::FaultSet{dx::Fault::login_401}, true, 1,
       "Connection failed: HTTP error: HTTP 401 from "},
      // The platform's answer is shown as indented JSON: its lines stay lines.
      {"dxtrade login unsuccessful", dx::FaultSet{dx::Fault::login_unsuccessful}, true, 1,
       "Connection failed: login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"reason\": "
       "\"INVALID_CREDENTIALS\",\n    \"successful\": false\n  }\n}\n"},
      {"dxtrade login stall", dx::FaultSet{dx::Fault::stall_login}, true, 1,
       "Connection failed: HTTP error: Timeout was reached"},
      {"dxtrade upgrade refused", dx::FaultSet{dx::Fault::upgrade_refused}, true, 1,
       "Connection failed: WebSocket error: "},
      {"dxtrade close in upgrade", dx::FaultSet{dx::Fault::close_in_upgrade}, true, 1,
       "Connection failed: WebSocket error: "},
      // A push channel that ends before the accounts message, or while the first snapshot
      // comes, fails the connect with how it ended.
      {"dxtrade close in handshake", dx::FaultSet{dx::Fault::close_in_handshake}, true, 1,
       "Connection failed: WebSocket error: the push channel closed before the platform sent the "
       "accounts (code 1000)\n"},
      {"dxtrade policy close in handshake",
       dx::FaultSet{dx::Fault::close_in_handshake, dx::Fault::policy_close}, true, 1,
       "Connection failed: WebSocket error: the push channel closed before the platform sent the "
       "accounts (code 1008: session replaced by a newer login)\n"},
      {"dxtrade close after the push burst", dx::FaultSet{dx::Fault::close_after_burst}, true, 1,
       "Connection failed: WebSocket error: the push channel closed while the platform was "
       "sending the account's first snapshot (code 1000)\n"},
      // A channel that says nothing leaves the session without an account, which the
      // live-account guard refuses.
      {"dxtrade silent push channel", dx::FaultSet{dx::Fault::silent_push}, true, 1,
       "Connection failed: live account guard: account unknown is not a paper account"},
  };
  return all;
}

/// What a run must leave as it found it.
struct Kept {
  std::string config;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const Kept&, const Kept&) = default;
};

Kept kept(const std::filesystem::path& config) {
  KeyringCredentialStore store;
  auto secret = [&](const char* user) -> std::optional<std::string> {
    auto value = store.get_secret(user);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  return {test::read_file(config), secret("username"), secret("password")};
}

/// The simulator of a row, and the broker lines of a configuration that points at it.
struct Peer {
  std::unique_ptr<sim::SimGateway> gateway;
  std::unique_ptr<dx::SimDxtrade> server;
  std::string broker_lines;
};

std::unique_ptr<sim::SimGateway> start_gateway(sim::Fault fault) {
  auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  if (!scenario) return nullptr;
  auto gateway = sim::SimGateway::start(std::move(*scenario), {0, fault});
  EXPECT_TRUE(gateway.has_value()) << gateway.error();
  return gateway ? std::move(*gateway) : nullptr;
}

std::unique_ptr<dx::SimDxtrade> start_server(dx::FaultSet faults) {
  auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  if (!scenario) return nullptr;
  auto server = dx::SimDxtrade::start(*scenario, {.faults = faults});
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

std::string ibkr_lines(std::uint16_t port) {
  return "broker_type = \"ibkr\"\nbase_url = \"tws\"\ngateway_address = \"127.0.0.1:" +
         std::to_string(port) + "\"\n";
}

std::string dxtrade_lines(const std::string& base_url) {
  return "broker_type = \"dxtrade\"\nbase_url = \"" + base_url + "\"\n";
}

Peer start_peer(const Row& row) {
  Peer peer;
  if (const auto* fault = std::get_if<sim::Fault>(&row.peer)) {
    peer.gateway = start_gateway(*fault);
    if (peer.gateway) peer.broker_lines = ibkr_lines(peer.gateway->port());
  } else if (const auto* faults = std::get_if<dx::FaultSet>(&row.peer)) {
    peer.server = start_server(*faults);
    if (peer.server) peer.broker_lines = dxtrade_lines(peer.server->base_url());
  } else if (row.dxtrade) {
    const auto stopped = start_server({});
    if (stopped) peer.broker_lines = dxtrade_lines(stopped->base_url());
  } else {
    const auto stopped = start_gateway(sim::Fault::none);
    if (stopped) peer.broker_lines = ibkr_lines(stopped->port());
  }
  return peer;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
  }
  test::TempDir root_;
};

TEST_P(FaultMatrix, EndsWithItsErrorInTimeAndChangesNothing) {
  const Row& row = GetParam();
  const Peer peer = start_peer(row);
  ASSERT_FALSE(peer.broker_lines.empty());
  // The login is in the keyring already (a run moved it there), not in the file.
  KeyringCredentialStore store;
  ASSERT_TRUE(store.set_secret("username", kUser));
  ASSERT_TRUE(store.set_secret("password", kPassword));
  const auto config = root_.path() / ".config/velmo/config.toml";
  test::write_file(config, "[broker]\n" + peer.broker_lines);
  const Kept before = kept(config);

  const auto started = std::chrono::steady_clock::now();
  const auto run = test::run_process(
      VELMO_CLI_PATH, {"status"},
      {"HOME=" + root_.path().string(), "PATH=/usr/bin:/bin", "VELMO_TEST_TIMINGS=" + row.timings},
      kHangBound);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
  EXPECT_LT(took, kHangBound);
  if (row.exit_code == 0) {
    EXPECT_THAT(run.out, HasSubstr("=== Account Status ==="));
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(row.error));
  }
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr(kPassword)));
  EXPECT_TRUE(kept(config) == before) << "the configuration file or the keyring changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
});

}  // namespace
}  // namespace velmo
