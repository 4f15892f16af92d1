// velmo-cli against the simulated DXtrade server, as a trader runs it: the login written once in
// the configuration file moves into the kernel keyring on the first run and is read back from
// there by the next ones; the four reports (golden standard output); a configured account other
// than the session's; a failed connect. The program always waits the platform's real windows
// (several seconds per run), so the many bootstrap cases are covered in-process with short
// timings (sim_connect_test) and only these runs go through the program. CTest starts this
// binary only inside a fresh user namespace, so the keyring it fills is a throw-away one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"

namespace velmo::dxtrade {
namespace {

namespace sim = velmo::sim::dxtrade;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUser = "velmo.paper@example.com";
constexpr const char* kPassword = "paper-Pa55word!";
constexpr const char* kCsrf = "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper";

std::unique_ptr<sim::SimDxtrade> start_server(sim::FaultSet faults = {}) {
  auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  if (!scenario) return nullptr;
  auto server = sim::SimDxtrade::start(*scenario, {.faults = faults});
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

std::filesystem::path golden_path(const std::string& report) {
  return std::filesystem::path(VELMO_DXTRADE_GOLDEN) / (report + ".txt");
}

/// The expected report. With VELMO_UPDATE_GOLDEN set, the output of this run becomes the
/// expected text (review the difference before committing it).
void expect_golden(const std::string& report, const std::string& out) {
  if (std::getenv("VELMO_UPDATE_GOLDEN") != nullptr) test::write_file(golden_path(report), out);
  std::ifstream in(golden_path(report), std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden_path(report);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(out, text.str());
}

/// The secrets of a session with the simulated server: the login, the page's CSRF token and
/// every cookie value the client sent back.
std::vector<std::string> session_secrets(const sim::SimDxtrade& server) {
  std::vector<std::string> secrets = {kUser, kPassword, kCsrf};
  for (const auto& r : server.requests()) {
    const auto cookie = r.header("Cookie");
    if (!cookie) continue;
    std::istringstream pairs(*cookie);
    for (std::string pair; std::getline(pairs, pair, ';');) {
      if (const auto eq = pair.find('='); eq != std::string::npos && eq + 1 < pair.size()) {
        secrets.push_back(pair.substr(eq + 1));
      }
    }
  }
  return secrets;
}

void expect_no_secret(const test::RunResult& r, const sim::SimDxtrade& server) {
  for (const auto& secret : session_secrets(server)) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret))) << "a secret on standard output";
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << "a secret on standard error";
  }
}

class CliAgainstSimDxtrade : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
  }

  /// A home of its own with a configuration that holds the login in plain text (moved into the
  /// keyring by the first run).
  std::filesystem::path make_home(const std::string& name, const sim::SimDxtrade& server,
                                  const std::string& account_lines = "",
                                  const std::string& password = kPassword) {
    auto home = root_ / name;
    test::write_file(home / ".config/velmo/config.toml",
                     "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server.base_url() +
                         "/\"\nusername = \"" + kUser + "\"\npassword = \"" + password + "\"\n" +
                         account_lines);
    return home;
  }

  static test::RunResult run(const std::filesystem::path& home, const std::string& report,
                             bool debug = false) {
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    if (debug) env.push_back("VELMO_DEBUG=1");
    return test::run_process(VELMO_CLI_PATH, {report}, env, std::chrono::seconds(90));
  }

  test::TempDir root_;
};

// The first run moves the login into the keyring and prints the status report; the other
// three reports then run side by side (one server each, so no run sees another's route write)
// with the login read back from the keyring alone.
TEST_F(CliAgainstSimDxtrade, ReportsWithTheLoginMovedIntoTheKeyring) {
  auto first_server = start_server();
  ASSERT_TRUE(first_server);
  const auto home = make_home("first", *first_server);
  const auto first = run(home, "status");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  expect_golden("status", first.out);
  EXPECT_THAT(first.err, StartsWith("Connecting to " + first_server->base_url() + "/...\n"));
  expect_no_secret(first, *first_server);

  const std::string config = test::read_file(home / ".config/velmo/config.toml");
  EXPECT_THAT(config, Not(HasSubstr(kUser)));
  EXPECT_THAT(config, Not(HasSubstr(kPassword)));
  KeyringCredentialStore store;
  EXPECT_EQ(store.get_secret("username").value_or("<none>"), kUser);
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), kPassword);

  struct Next {
    std::string report;
    std::unique_ptr<sim::SimDxtrade> server;
    std::future<test::RunResult> result;
  };
  std::vector<Next> next;
  for (const char* report : {"positions", "orders", "accounts"}) {
    auto server = start_server();
    ASSERT_TRUE(server);
    auto report_home = root_ / report;
    // The migrated file, pointed at this run's server: the login comes from the keyring.
    std::string text = config;
    const auto at = text.find(first_server->base_url());
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, first_server->base_url().size(), server->base_url());
    test::write_file(report_home / ".config/velmo/config.toml", text);
    auto result =
        std::async(std::launch::async, [report_home, report] { return run(report_home, report); });
    next.push_back({report, std::move(server), std::move(result)});
  }
  for (auto& n : next) {
    SCOPED_TRACE(n.report);
    // Each run has its own limit of a minute (run_process); this one is past it.
    const auto r =
        velmo::test::get_within(n.result, "velmo-cli " + n.report, std::chrono::minutes(2));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_golden(n.report, r.out);
    ASSERT_FALSE(n.server->requests("/api/auth/login").empty());
    EXPECT_THAT(n.server->requests("/api/auth/login")[0].body, HasSubstr(kPassword))
        << "the keyring's login was sent";
    expect_no_secret(r, *n.server);
  }
}

// A configured account other than the session's: the switch, then the reports of the second
// push channel, opened with the cookies the switch set. Debug output on: still no secret.
TEST_F(CliAgainstSimDxtrade, SwitchesToTheConfiguredAccount) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto r =
      run(make_home("switch", *server, "[account]\nid = \"PAPER-1002\"\n"), "status", true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PAPER-1002"));
  EXPECT_THAT(r.out, Not(HasSubstr("PAPER-1001")));
  EXPECT_EQ(server->current_account(), "PAPER-1002");
  const auto upgrades = server->requests("/client/connector");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_NE(upgrades[0].header("Cookie"), upgrades[1].header("Cookie"));
  EXPECT_THAT(r.err, HasSubstr("[connect] "));
  expect_no_secret(r, *server);
}

// An account the login cannot select, from the file or from --account after the subcommand,
// ends the run with the accounts that are available, before any report.
TEST_F(CliAgainstSimDxtrade, AccountThatCannotBeSelectedFailsTheRun) {
  struct Case {
    const char* name;
    sim::FaultSet faults;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string available = " (available: PAPER-1001, PAPER-1002)\n";
  const Case cases[] = {
      {"unlisted-by-option",
       {},
       {"status", "--account", "PAPER-9999"},
       "Connection failed: config error: account PAPER-9999 is not managed by this login" +
           available},
      {"switch-refused",
       {sim::Fault::switch_refused},
       {"positions"},
       "Connection failed: config error: account PAPER-1002 is not managed by this login: the "
       "platform refused the switch with HTTP 403" +
           available},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server(c.faults);
    ASSERT_TRUE(server);
    const auto home = make_home(c.name, *server, "[account]\nid = \"PAPER-1002\"\n");
    const auto r =
        test::run_process(VELMO_CLI_PATH, c.args, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"},
                          std::chrono::seconds(90));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::EndsWith(c.error));
    EXPECT_THAT(server->client_messages(), ::testing::IsEmpty()) << "no route written";
  }
}

// Failed connects: nothing on standard output, one "Connection failed: " line last, exit
// status 1, and no secret even with debug output on.
TEST_F(CliAgainstSimDxtrade, FailuresExitOneWithOneLine) {
  struct Case {
    const char* name;
    sim::FaultSet faults;
    std::string password;
  };
  const Case cases[] = {
      {"wrong-password", {}, "not-the-password"},
      {"login-page-500", {sim::Fault::login_page_500}, kPassword},
      {"upgrade-refused", {sim::Fault::upgrade_refused}, kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server(c.faults);
    ASSERT_TRUE(server);
    const auto r = run(make_home(c.name, *server, "", c.password), "positions", true);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const auto line = r.err.rfind("Connection failed: ");
    ASSERT_NE(line, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', line), r.err.size() - 1) << "one line, the last: " << r.err;
    auto secrets = session_secrets(*server);
    for (const auto& secret : secrets) EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    EXPECT_THAT(r.err, Not(HasSubstr(c.password)));
  }
}

// probe-history as the program runs it, with its own 10 s window (the other cases run in
// process with a short one): the history comes back in two pushes of 3 and 2 orders.
TEST_F(CliAgainstSimDxtrade, ProbeHistoryDumpsTheOrdersPushedBack) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const auto r = run(make_home("probe", *server), "probe-history");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("=== ORDERS event: account=PAPER-1001 count=3 ===\n{\n"));
  EXPECT_THAT(r.out, HasSubstr("}\n=== ORDERS event: account=PAPER-1001 count=2 ===\n{\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("}\nTotal orders received: 5\n"));
  EXPECT_THAT(r.err, HasSubstr("Orders from WS handshake: 3\n"));
  EXPECT_THAT(r.err, HasSubstr("POST sent, listening for WS response...\n"));
  const auto requests = server->requests("/api/orders/historyToOrders");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 200) << requests[0].target;
  expect_no_secret(r, *server);
}

}  // namespace
}  // namespace velmo::dxtrade
