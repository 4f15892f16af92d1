// velmo-cli against the simulated gateway: the four reports (golden standard output) and the
// connection failures as the user sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process_runner.h"
#include "sim_session.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// Reads in binary so that the golden text is compared byte for byte. A file that cannot be opened
// gives an empty string and no error, so a missing golden file shows up as a mismatch with the
// report.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A scratch home with a configuration file pointing velmo-cli at a gateway port.
class CliAgainstGateway : public testing::Test {
 protected:
  // The process id and the test name keep runs and tests that go on at the same time in separate
  // directories. A name such as "PrintsTheGoldenReport/0" would otherwise add a directory level,
  // so its slash becomes an underscore. The directory is removed first in case an earlier run with
  // the same process id left one behind.
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterized names contain '/'
    home_ = std::filesystem::temp_directory_path() /
            ("velmo-ibkr-e2e-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  /// `redirect`: shell redirections to start velmo-cli with (">&-"), through /bin/sh.
  ProcessResult run_cli(std::uint16_t port, const std::string& report,
                        const std::string& account_lines = "", const std::string& redirect = "") {
    const auto config = home_ / "config.toml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before velmo-cli starts and reads it. The account lines must come last, because they open a
    // TOML table of their own and any key after them would belong to it.
    std::ofstream(config) << "[broker]\n"
                          << "broker_type = \"ibkr\"\n"
                          << "base_url = \"tws-gateway\"\n"
                          << "gateway_address = \"127.0.0.1:" << port << "\"\n"
                          << account_lines;
    const std::vector<std::string> env{"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    if (redirect.empty())
      return run_process(VELMO_CLI_PATH, {"-c", config.string(), report}, env, home_);
    // The shell takes the first argument after the script as $0 and the others as "$@", so the
    // path and the arguments need no quoting of their own. With exec velmo-cli replaces the shell,
    // and the exit status is its own.
    return run_process(
        "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" " + redirect, VELMO_CLI_PATH, "-c", config.string(), report},
        env, home_);
  }

  std::filesystem::path home_;
};

// The parameter is the name of the report, which serves both as the command-line argument and as
// the name of the golden file: "orders" is checked against golden/orders.txt.
class CliReport : public CliAgainstGateway, public testing::WithParamInterface<std::string> {};

TEST_P(CliReport, PrintsTheGoldenReport) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), GetParam());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, read_text(test_scenario("golden/" + GetParam() + ".txt")));
  // A fresh process connects with the default client id.
  EXPECT_EQ(result.err, fmt::format("Connecting to tws-gateway...\n"
                                    "[ibkr] connecting to 127.0.0.1:{} with client_id=2001\n"
                                    "[ibkr] connected successfully (server_version=176)\n",
                                    gateway->port()));
}

// A new report needs an entry here and a golden file of the same name.
INSTANTIATE_TEST_SUITE_P(Reports, CliReport,
                         testing::Values("status", "positions", "orders", "accounts"));

TEST_F(CliAgainstGateway, ReportToAClosedStandardOutputIsAFailure) {
  // With descriptor 1 closed the gateway's socket could take its number and receive the report.
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  // The redirection closes descriptor 1 before velmo-cli starts, which is why this run goes
  // through the shell.
  const auto result = run_cli(gateway->port(), "status", "", ">&-");
  EXPECT_EQ(result.exit_status, 1);
  // Only the end is compared, since the connection messages go to standard error before it.
  EXPECT_THAT(result.err, ::testing::EndsWith("Failed to write the report to standard output\n"));
}

TEST_F(CliAgainstGateway, LiveAccountIsRefusedBeforeAnyAccountRequest) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  // The configuration names a live account and leaves allow_live out, so this also covers the
  // default.
  const auto result = run_cli(gateway->port(), "status", "[account]\nid = \"U9876543\"\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              HasSubstr("Connection failed: live account guard: account U9876543 is not a paper "
                        "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                        "accounts.\n"));
  // The session has to have got as far as this message; otherwise the missing requests below would
  // prove only that no connection was made.
  EXPECT_TRUE(gateway->was_received(tws::out::kStartApi));
  for (int request : {tws::out::kReqPositions, tws::out::kReqAllOpenOrders,
                      tws::out::kReqAccountSummary, tws::out::kReqPnl}) {
    EXPECT_FALSE(gateway->was_received(request)) << "request " << request;
  }
}

TEST_F(CliAgainstGateway, LiveAccountWithAllowLiveIsShown) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  // The account is the same as in the refused case and allow_live is the only difference, so it
  // alone must lift the guard.
  const auto result =
      run_cli(gateway->port(), "status", "[account]\nid = \"U9876543\"\nallow_live = true\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Account:  U9876543 (U9876543)\nType:     Live\n"));
}

// Both faults end in this same hint, because in either case the gateway accepts the connection and
// the session then fails to start.
const std::string kRejectedHint =
    " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
    "Check that TWS is running and API connections are enabled.\n";

struct FailureCase {
  const char* name;
  sim::Fault fault;
  std::string ending;
};

class CliConnectFailure : public CliAgainstGateway,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(CliConnectFailure, ExitsWithTheHint) {
  auto gateway = start_gateway(paper_scenario(), GetParam().fault);
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), "status");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  // The port is chosen at run time, so the message is built from it. The cause that stands between
  // this part and the closing hint is not compared.
  EXPECT_THAT(result.err,
              HasSubstr(fmt::format("Connection failed: config error: Failed to connect to "
                                    "TWS/Gateway at 127.0.0.1:{} (client_id=2001): ",
                                    gateway->port())));
  EXPECT_THAT(result.err, ::testing::EndsWith(GetParam().ending));
}

// The last argument names each test after its case, so a failure reads "ClientIdInUse" and not an
// index. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliConnectFailure,
    testing::Values(FailureCase{"CloseInHandshake", sim::Fault::close_in_handshake, kRejectedHint},
                    FailureCase{"ClientIdInUse", sim::Fault::duplicate_client_id, kRejectedHint}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliAgainstGateway, NothingListeningAsksWhetherTwsRuns) {
  // The port is kept outside the block because it must outlive the gateway. Taking it from a
  // gateway that has just closed gives a number that was free to bind, where a fixed one might be
  // in use by another program.
  std::uint16_t port = 0;
  {
    auto gateway = start_gateway(paper_scenario());
    ASSERT_TRUE(gateway);
    port = gateway->port();
  }  // closed again: nothing listens on this port now
  const auto result = run_cli(port, "positions");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Connecting to tws-gateway...\n"));
  // The hint differs from the one for a rejected connection, so the user can tell a gateway that
  // is not running from one that turned the client away.
  EXPECT_THAT(result.err,
              ::testing::EndsWith(" — is TWS/Gateway running and accepting API connections?\n"));
}

}  // namespace
}  // namespace velmo::ibkr
