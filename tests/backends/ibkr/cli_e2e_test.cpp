// velmo-cli against the simulated gateway: the four reports (golden standard output) and the
// connection failures as the user sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <tws/message_ids.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "child_process.h"
#include "sim_session.h"
#include "test_names.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened gives an empty string and no error of its own, so a wrong path shows
// up later as a mismatch or a JSON parse failure.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A scratch home with a configuration file pointing velmo-cli at a gateway port.
class CliAgainstGateway : public testing::Test {
 protected:
  // The directory name joins the process id and the test name, so tests running in parallel
  // processes do not share a configuration file.
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // With the slash left in, a name such as EndsWithStatusZeroAndClosesTheConnection/Sigint would
    // make a nested directory, and TearDown would remove only the inner one.
    std::replace(name.begin(), name.end(), '/', '_');  // parameterized names contain '/'
    home_ = std::filesystem::temp_directory_path() /
            ("velmo-ibkr-e2e-" + std::to_string(::getpid()) + "-" + name);
    // Process ids come round again, so a directory left by a run that was killed could have the
    // same name; it is emptied before use.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  // Runs after a failed ASSERT as well. The gateways are locals of the test bodies and are gone by
  // then, so a file put under home_ only has to outlive the test body.
  void TearDown() override { std::filesystem::remove_all(home_); }

  /// Writes the configuration file for a gateway port; its path.
  std::string write_config(std::uint16_t port, const std::string& account_lines = "") {
    const auto config = home_ / "config.toml";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before its path is handed to a child process. A second call in the same test replaces the
    // file. account_lines goes last because it may open its own TOML table, and keys written after
    // that would belong to [account] instead of [broker].
    std::ofstream(config) << "[broker]\n"
                          << "broker_type = \"ibkr\"\n"
                          << "base_url = \"tws-gateway\"\n"
                          << "gateway_address = \"127.0.0.1:" << port << "\"\n"
                          << account_lines;
    return config.string();
  }
  // HOME is the scratch directory, so a lookup through it does not reach the developer's own
  // files.
  std::vector<std::string> environment() const {
    return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
  }

  /// `redirect`: shell redirections to start velmo-cli with (">&-"), through /bin/sh.
  test::RunResult run_cli(std::uint16_t port, const std::string& report,
                          const std::string& account_lines = "", const std::string& redirect = "") {
    const std::string config = write_config(port, account_lines);
    const std::vector<std::string> env = environment();
    // Without a redirection the program is started directly. Otherwise sh takes the program path
    // as $0 and the rest as $@, which passes the arguments on without quoting them again, and exec
    // replaces the shell, so the exit status seen is velmo-cli's own.
    if (redirect.empty()) return test::run_process(VELMO_CLI_PATH, {"-c", config, report}, env);
    return test::run_process(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" " + redirect, VELMO_CLI_PATH, "-c", config, report},
        env);
  }

  // Set anew in SetUp for each test; write_config and environment both build on it, so a child
  // finds its configuration and its HOME in the same place.
  std::filesystem::path home_;
};

// The parameter does double duty: it is the subcommand given to velmo-cli and the stem of the
// golden file, so "orders" is compared with golden/orders.txt.
class CliReport : public CliAgainstGateway, public testing::WithParamInterface<std::string> {};

TEST_P(CliReport, PrintsTheGoldenReport) {
  auto gateway = start_gateway(paper_scenario());
  // Stops the test here if the gateway did not start, since the next lines dereference the
  // pointer.
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), GetParam());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, read_text(test_scenario("golden/" + GetParam() + ".txt")));
  // A fresh process connects with the default client id.
  EXPECT_EQ(result.err, fmt::format("Connecting to tws-gateway...\n"
                                    "[ibkr] connecting to 127.0.0.1:{} with client_id=2001\n"
                                    "[ibkr] connected successfully (server_version=176)\n",
                                    gateway->port()));
}

// A report added here needs a golden text file of the same name.
INSTANTIATE_TEST_SUITE_P(Reports, CliReport,
                         testing::Values("status", "positions", "orders", "accounts"),
                         test::CamelCaseName{});

// The redirection ">&-" sends run_cli through the shell, which closes descriptor 1 before
// velmo-cli starts. The gateway itself works normally, so status 1 can be put down to the output
// and not to the connection.
TEST_F(CliAgainstGateway, ReportToAClosedStandardOutputIsAFailure) {
  // With descriptor 1 closed the gateway's socket could take its number and receive the report.
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), "status", "", ">&-");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, ::testing::EndsWith("Failed to write the report to standard output\n"));
}

TEST_F(CliAgainstGateway, LiveAccountIsRefusedBeforeAnyAccountRequest) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), "status", "[account]\nid = \"U9876543\"\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              HasSubstr("Connection failed: live account guard: account U9876543 is not a paper "
                        "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                        "accounts.\n"));
  // Shows that the session did get as far as starting the API. Without this check the loop below
  // would also pass for a run that never reached the gateway.
  EXPECT_TRUE(gateway->was_received(tws::out::kStartApi));
  // These are the account, position, order and profit-and-loss requests; the guard has to act
  // before the first of them goes out.
  for (int request : {tws::out::kReqPositions, tws::out::kReqAllOpenOrders,
                      tws::out::kReqAccountSummary, tws::out::kReqPnl}) {
    EXPECT_FALSE(gateway->was_received(request)) << "request " << request;
  }
}

TEST_F(CliAgainstGateway, ConfiguredAccountThatTwsDoesNotListFailsTheRun) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const auto result = run_cli(gateway->port(), "positions", "[account]\nid = \"DU0000000\"\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The leading newline in the expected text pins the message to the start of a line, and EndsWith
  // makes it the last one, whatever progress lines came before.
  EXPECT_THAT(result.err, ::testing::EndsWith(
                              "\nConnection failed: config error: account DU0000000 is not managed "
                              "by this login (available: DU1234567, DU7654321, U9876543)\n"));
  EXPECT_FALSE(gateway->was_received(tws::out::kReqPositions));
}

// Same account as in the refusal test above; the added allow_live line is the only difference in
// the configuration, so it alone turns the failure into a report.
TEST_F(CliAgainstGateway, LiveAccountWithAllowLiveIsShown) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const auto result =
      run_cli(gateway->port(), "status", "[account]\nid = \"U9876543\"\nallow_live = true\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Account:  U9876543 (U9876543)\nType:     Live\n"));
}

TEST_F(CliAgainstGateway, JsonPositionsIsOneDocumentWithTheModelsNames) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  // run_cli has no place for extra options, so tests that need them build the argument list
  // themselves from write_config and environment.
  const auto result = test::run_process(
      VELMO_CLI_PATH, {"--json", "-c", write_config(gateway->port()), "positions"}, environment());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Asserted first because the lines below take size() - 1, which would wrap round on empty
  // output, and parse text that has to be a complete object.
  ASSERT_TRUE(result.out.ends_with("}\n"));
  // The first newline is also the last character, so the document takes exactly one line.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  const auto document = nlohmann::json::parse(result.out);
  // The count is asserted before indexing: the document is const, and operator[] on a const JSON
  // array must not be given an index past its end.
  ASSERT_EQ(document.at("positions").size(), 2u);
  EXPECT_EQ(document["positions"][1]["symbol"], "TSLA");
  EXPECT_EQ(document["positions"][1]["quantity"], -100.0);
  EXPECT_EQ(document["positions"][1]["positionKey"]["instrumentId"], "76792991");
  // A cost that is not known is expected as JSON null, so a reader can tell it from a real 0.
  EXPECT_TRUE(document["positions"][1]["openCost"].is_null());
  EXPECT_THAT(result.err, ::testing::StartsWith("Connecting to tws-gateway...\n"));
}

// Options read the same after the subcommand as before it.
TEST_F(CliAgainstGateway, OptionsAfterTheSubcommandReadAsBefore) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const std::string config = write_config(gateway->port());
  // Both runs use one gateway and one configuration file. Standard error names the port, so
  // separate gateways would make the comparison of before.err and after.err fail.
  const auto before =
      test::run_process(VELMO_CLI_PATH, {"--json", "-c", config, "positions"}, environment());
  const auto after =
      test::run_process(VELMO_CLI_PATH, {"positions", "--json", "-c", config}, environment());
  EXPECT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, ::testing::StartsWith("{\"positions\":["));
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.err, before.err);
}

// --account takes the place of the file's [account] id for the run, and is held to the same
// rule: an account TWS does not list fails the run.
TEST_F(CliAgainstGateway, AccountOptionOverridesTheFile) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  // The file names an account that TWS does not list, which fails a run on its own. A status of 0
  // below therefore proves that the option replaced it.
  const std::string config = write_config(gateway->port(), "[account]\nid = \"DU0000000\"\n");
  // The option is tried both before and after the subcommand.
  for (const auto& args :
       {std::vector<std::string>{"--account", "DU7654321", "-c", config, "status"},
        std::vector<std::string>{"-c", config, "status", "--account", "DU7654321"}}) {
    const auto result = test::run_process(VELMO_CLI_PATH, args, environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Account:  DU7654321 (DU7654321)\n"));
  }
  const auto unknown = test::run_process(
      VELMO_CLI_PATH, {"-c", config, "accounts", "--account", "DU1111111"}, environment());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err,
              ::testing::EndsWith("Connection failed: config error: account DU1111111 is not "
                                  "managed by this login (available: DU1234567, DU7654321, "
                                  "U9876543)\n"));
}

// -o wide shows what the normal reports leave out: the contract's type and local symbol (an
// option is not shown as stock) and the order's id, account, fill, stop and time in force.
TEST_F(CliAgainstGateway, WideReportsShowTheContractAndTheOrdersOwnFigures) {
  // The stock scenario is parsed and changed in memory, then written to a file of this test's own,
  // so other tests keep reading the original.
  nlohmann::json scenario = nlohmann::json::parse(read_text(paper_scenario()));
  auto& positions = scenario.at("positions");
  positions[0]["contract"]["sec_type"] = "STK";
  positions[0]["contract"]["local_symbol"] = "AAPL";
  positions[1]["contract"]["sec_type"] = "OPT";
  positions[1]["contract"]["local_symbol"] = "TSLA  250117P00200000";
  auto& orders = scenario.at("open_orders");
  // The edits below go by position in the array. This check stops the test if the scenario's third
  // order is no longer the trailing one they are meant for.
  ASSERT_EQ(orders[2].at("order_type"), "TRAIL");
  orders[2]["aux_price"] = 2.5;
  orders[2]["status_first"] = true;  // the snapshot takes its fill from the status before it
  const auto scenario_file = home_ / "scenario.json";
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the gateway is started with it.
  std::ofstream(scenario_file) << scenario.dump();
  auto gateway = start_gateway(scenario_file);
  ASSERT_TRUE(gateway);
  const std::string config = write_config(gateway->port());

  const auto wide_positions =
      test::run_process(VELMO_CLI_PATH, {"-c", config, "positions", "-o", "wide"}, environment());
  EXPECT_EQ(wide_positions.exit_code, 0) << wide_positions.err;
  // Cost is quantity times cost basis without the sign: 100 x 150.25 = 15025.00 for AAPL, and 100
  // x 12.50 = 1250.00 for the short TSLA row, whose minus shows only under Qty. The 92 dashes
  // match the width of the heading line.
  EXPECT_EQ(wide_positions.out,
            "Account      Symbol     Type       Local Symbol                Qty         Cost   "
            "Cost Basis\n" +
                std::string(92, '-') +
                "\n"
                "DU1234567    AAPL       Stock      AAPL                      100.0     15025.00  "
                "     150.25\n"
                "DU1234567    TSLA       Option     TSLA  250117P00200000    -100.0      1250.00  "
                "      12.50\n");
  const auto wide_orders = test::run_process(
      VELMO_CLI_PATH, {"--output", "wide", "-c", config, "orders"}, environment());
  EXPECT_EQ(wide_orders.exit_code, 0) << wide_orders.err;
  // Order 13 shows the two edits: Filled is 5.0 of 20.0, taken from the early status, and the
  // aux_price of 2.5 appears under Stop. The limit orders have no stop and show a dash. The rule
  // is again as wide as the heading, 110 characters.
  EXPECT_EQ(
      wide_orders.out,
      "Id           Account      Symbol       Side       Type      Qty   Filled      Price  "
      "     Stop  TIF     Status\n" +
          std::string(110, '-') +
          "\n"
          "11           DU1234567    AAPL          BUY      LIMIT     10.0      0.0     145.50"
          "          -  DAY    PENDING\n"
          "12           DU1234567    MSFT         SELL      LIMIT      5.0      0.0     420.00"
          "          -  GTC    WORKING\n"
          "13           DU7654321    TSLA         SELL      TRAIL     20.0      5.0       2.50"
          "       2.50  GTC    WORKING\n");
  // Without -o wide the report keeps its own bytes; --json keeps its members.
  const auto normal = test::run_process(VELMO_CLI_PATH, {"-c", config, "orders"}, environment());
  // The unchanged golden file still matches although the scenario was edited, so neither the stop
  // nor the early status may leak into the normal report.
  EXPECT_EQ(normal.out, read_text(test_scenario("golden/orders.txt")));
  const auto json =
      test::run_process(VELMO_CLI_PATH, {"-c", config, "--json", "positions"}, environment());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  // The scenario does hold an option here, so the word would appear if the wide columns had found
  // their way into the JSON.
  EXPECT_THAT(json.out, Not(HasSubstr("Option")));
  EXPECT_THAT(json.out, Not(HasSubstr("localSymbol")));
}

// A second velmo-cli with the client id of a running watch is refused by the gateway (error
// 326); the message says what to do. Another id connects alongside.
TEST_F(CliAgainstGateway, ClientIdHeldByAWatchIsNamedWithTheWayOut) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const std::string config = write_config(gateway->port());
  // watch runs until it is signalled, so it needs a ChildProcess that can be read while alive;
  // run_process hands back a result only once there is an exit code.
  test::ChildProcess watch({VELMO_CLI_PATH, "-c", config, "watch", "--client-id", "2005"},
                           environment());
  ASSERT_TRUE(watch.started());
  std::optional<std::string> line;
  // Skips the lines up to the dashes under the report's heading. Once they are out, the watch is
  // connected and holds its client id, so the next process is sure to collide with it. An empty
  // line value means that nothing more came within the wait, and the assertion after the loop
  // reports it.
  while ((line = watch.read_line(kWait)) && !line->starts_with("-----")) {
  }
  ASSERT_TRUE(line) << "no report: " << watch.err();

  const auto refused = test::run_process(
      VELMO_CLI_PATH, {"--client-id", "2005", "-c", config, "status"}, environment());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              ::testing::EndsWith("\nConnection failed: config error: client id 2005 is already "
                                  "in use (another velmo-cli watch?): set [broker] client_id or "
                                  "pass --client-id\n"));
  // Runs while the watch is still connected, which shows that the refusal concerns the id and not
  // a second connection as such.
  const auto other = test::run_process(
      VELMO_CLI_PATH, {"-c", config, "status", "--client-id", "2006"}, environment());
  EXPECT_EQ(other.exit_code, 0) << other.err;

  // A clean exit here also shows that the watch survived the refused attempt and the second
  // client.
  watch.signal(SIGTERM);
  EXPECT_EQ(watch.wait(kWait), 0) << watch.err();
}

// watch ends cleanly on either signal: status 0 and the gateway's socket closed.
class CliWatchSignal : public CliAgainstGateway, public testing::WithParamInterface<int> {};

TEST_P(CliWatchSignal, EndsWithStatusZeroAndClosesTheConnection) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  test::ChildProcess cli({VELMO_CLI_PATH, "-c", write_config(gateway->port()), "watch", "orders"},
                         environment());
  ASSERT_TRUE(cli.started());
  std::optional<std::string> line;
  // The signal must not be sent before the report has begun, or the test would cover an
  // interrupted start instead of a running watch.
  while ((line = cli.read_line(kWait)) && !line->starts_with("-----")) {
  }
  ASSERT_TRUE(line) << "no report: " << cli.err();
  // Seeing one open connection first gives the later wait for zero its meaning: a connection was
  // there and has been closed.
  ASSERT_TRUE(gateway->wait_for_open_connections(1, kWait));
  cli.signal(GetParam());
  EXPECT_EQ(cli.wait(kWait), 0) << cli.err();
  // The gateway notices the closed socket on its own time, possibly after the process has ended,
  // so the count is waited for and not read once.
  EXPECT_TRUE(gateway->wait_for_open_connections(0, kWait));
  // Not a terminal: the report follows its ISO-8601 time line.
  const std::string& out = cli.out();
  // The checks below reach index 26: substr(19, 8) covers 19 to 26. In a line of the form
  // 2025-01-31T12:34:56Z, index 4 is a dash, 10 is the T and 19 is the Z, followed by the newline
  // and the report's first heading.
  ASSERT_GT(out.size(), 27u);
  EXPECT_EQ(out[4], '-');
  EXPECT_EQ(out[10], 'T');
  EXPECT_EQ(out.substr(19, 8), "Z\nSymbol");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliWatchSignal, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           // The text becomes part of the test name, and so of the scratch
                           // directory's name; GoogleTest allows only letters, digits and
                           // underscores in it and needs the names to differ.
                           return info.param == SIGINT ? "Sigint" : "Sigterm";
                         });

// How a failed connect reaches the user: the progress lines, then one "Connection failed: "
// line, nothing on standard output, exit status 1. The error texts with their hints are the
// library's and are checked there (connect_test.cpp).
struct FailureCase {
  // Used as the test name's suffix, so it has to be a valid identifier part and unique among the
  // cases.
  const char* name;
  std::optional<sim::Fault> fault;  // none: nothing listens on the port
};

class CliConnectFailure : public CliAgainstGateway,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(CliConnectFailure, IsOneLineOnStandardErrorAndExitStatusOne) {
  // Declared outside the branch so that a gateway with a fault stays up for the whole run of
  // velmo-cli.
  std::unique_ptr<sim::SimGateway> gateway;
  std::uint16_t port = 0;
  if (GetParam().fault) {
    gateway = start_gateway(paper_scenario(), *GetParam().fault);
    ASSERT_TRUE(gateway);
    port = gateway->port();
  } else {
    // Starting a real gateway and letting it go at the end of this block yields a port number that
    // was just in use and is now free, so the connection attempt meets no listener.
    auto closed = start_gateway(paper_scenario());
    ASSERT_TRUE(closed);
    port = closed->port();
  }  // a gateway closed again: nothing listens on its port now

  const auto result = run_cli(port, "positions");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // A fresh process connects with the default client id.
  const std::string progress = fmt::format(
      "Connecting to tws-gateway...\n[ibkr] connecting to 127.0.0.1:{} with client_id=2001\n",
      port);
  // An assertion and not an expectation, because the next line cuts the text at the length of this
  // prefix.
  ASSERT_THAT(result.err, ::testing::StartsWith(progress));
  const std::string failure = result.err.substr(progress.size());
  EXPECT_THAT(failure, ::testing::StartsWith("Connection failed: config error: Failed to connect "
                                             "to TWS/Gateway at "));
  // The only newline is the final character, so no second message or hint line follows the
  // failure.
  EXPECT_EQ(failure.find('\n'), failure.size() - 1) << "one line, the last: " << failure;
}

INSTANTIATE_TEST_SUITE_P(Faults, CliConnectFailure,
                         testing::Values(FailureCase{"CloseInHandshake",
                                                     sim::Fault::close_in_handshake},
                                         FailureCase{"NothingListening", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// quote: one line per symbol (each once, in the order given), the delayed one said once on
// standard error; the lines are unsubscribed before the program ends.
TEST_F(CliAgainstGateway, QuotePrintsOneLinePerSymbolAndUnsubscribes) {
  auto gateway = start_gateway(with_quotes(0));
  ASSERT_TRUE(gateway);
  const auto result = test::run_process(
      VELMO_CLI_PATH, {"-c", write_config(gateway->port()), "quote", "AAPL", "SPY", "AAPL"},
      environment());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // AAPL is asked for twice but printed once, at the place of its first mention.
  EXPECT_EQ(result.out,
            "AAPL     bid 185.50 x 300  ask 185.52 x 200  last 185.51 x 100\n"
            "SPY      bid 470.05 x 1200  ask 470.10 x 900  last 470.08 x 300\n");
  const std::string delayed =
      "[ibkr] delayed quotes (15 min) for SPY: no market-data subscription\n";
  EXPECT_THAT(result.err, HasSubstr(delayed));
  // The first and the last occurrence are at the same position, so the notice appears exactly
  // once. Both searches would also agree if it were absent, which the check before this one rules
  // out.
  EXPECT_EQ(result.err.find(delayed), result.err.rfind(delayed)) << result.err;
  // Three arguments lead to two subscriptions: the repeated symbol is dropped before the request,
  // not just when printing.
  EXPECT_EQ(gateway->received(tws::out::kReqMktData).size(), 2u);
  // Waits for one cancellation per subscription, since the gateway may still be reading them after
  // the process has exited.
  EXPECT_TRUE(gateway->wait_for_received(tws::out::kCancelMktData, kWait, 2));
}

TEST_F(CliAgainstGateway, QuoteAsJsonHasTheModelsNames) {
  auto gateway = start_gateway(with_quotes(0));
  ASSERT_TRUE(gateway);
  const auto result = test::run_process(
      VELMO_CLI_PATH, {"--json", "-c", write_config(gateway->port()), "quote", "AAPL"},
      environment());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
  const auto document = nlohmann::json::parse(result.out);
  ASSERT_EQ(document.at("quotes").size(), 1u);
  const auto& q = document["quotes"][0];
  EXPECT_EQ(q["symbol"], "AAPL");
  EXPECT_EQ(q["bid"], 185.5);
  EXPECT_EQ(q["ask"], 185.52);
  EXPECT_EQ(q["last"], 185.51);
  // The size members are spelled with underscores, unlike positionKey and openCost in the
  // positions document; whoever reads this output depends on the exact spelling.
  EXPECT_EQ(q["bid_size"], 300.0);
  EXPECT_EQ(q["ask_size"], 200.0);
  EXPECT_EQ(q["last_size"], 100.0);
  EXPECT_EQ(q["min_tick"], 0.01);
  // The time differs from run to run, so only its presence is checked.
  EXPECT_TRUE(q.contains("timestamp"));
}

// A symbol the account may not see fails the run: the gateway's reason on the [ibkr] line,
// then the command's own; the other symbol is still shown.
TEST_F(CliAgainstGateway, QuoteForASymbolWithoutQuotesFailsSayingWhy) {
  auto gateway = start_gateway(with_quotes(0));
  ASSERT_TRUE(gateway);
  const auto result = test::run_process(
      VELMO_CLI_PATH, {"-c", write_config(gateway->port()), "quote", "TSLA", "AAPL"},
      environment());
  // One missing symbol is enough for status 1, even though AAPL, asked for after it, is still
  // printed.
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out, "AAPL     bid 185.50 x 300  ask 185.52 x 200  last 185.51 x 100\n");
  // A single expected text spans both lines, so it also fixes their order and that nothing comes
  // between the gateway's reason and the command's own message.
  EXPECT_THAT(result.err, HasSubstr("[ibkr] no quotes for TSLA: 354: Requested market data is not "
                                    "subscribed.\nNo quote for TSLA within 5 s\n"));
}

}  // namespace
}  // namespace velmo::ibkr
