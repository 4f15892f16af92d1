// velmo-cli search and instrument as a trader runs them, against the simulated gateway and the
// simulated DXtrade server: the lines and documents printed, the exit status and what standard
// error says. The DXtrade login is put into the keyring first, so CTest starts this binary
// only inside a fresh user namespace (a throw-away keyring).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>
#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"

namespace velmo {
namespace {

namespace dx = velmo::sim::dxtrade;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// Far above a run's real time: only a hang reaches it.
constexpr auto kHangBound = 60s;

// Decides which simulator the test starts, which broker lines go into the configuration and
// whether a login is put into the keyring.
enum class Broker { ibkr, dxtrade };

// One command line with the result it must give. In these rows status 0 means something was found,
// 1 that nothing was found or the request failed, and 2 that the command line was wrong.
struct Row {
  const char* name;
  Broker broker;
  std::vector<std::string> args;
  int exit_code;
  /// Standard output, whole.
  std::string out;
  /// A line that standard error must hold ("" for none in particular).
  std::string err = "";
  // Read only for DXtrade rows. The simulated gateway is always started without a fault, so
  // setting this in an ibkr row has no effect.
  dx::FaultSet faults = {};
};

// Must stay above `kRows`, which copies it: objects in one source file are initialised from top to
// bottom, and the copy would otherwise be taken from a string not yet constructed.
const std::string kAaplLine =
    "AAPL  APPLE INC  type Stock  currency USD  price increment 0.01  trading hours "
    "20250102:0400-20250102:2000; 20250103:0400-20250103:2000; 20250104:CLOSED  id 265598\n";

// Outputs are compared whole, so the padding counts: the symbol fills nine columns, "AAPL" with
// five spaces and "AAP" with six. Two AAPL lines with different ids are both expected. An empty
// search still prints its JSON document with --json, along with status 1 and the message on
// standard error. Errors that quote a server address stop at "from " because the address differs
// between runs.
const Row kRows[] = {
    // Interactive Brokers: the gateway's symbol samples and contract details.
    {"IbSearch",
     Broker::ibkr,
     {"search", "AA"},
     0,
     "AAPL     Stock  APPLE INC  id 265598\n"
     "AAPL     Stock  APPLE INC  id 38708990\n"
     "AAP      Stock  ADVANCE AUTO PARTS INC  id 43645865\n"},
    {"IbSearchJsonAfterTheQuery",
     Broker::ibkr,
     {"search", "MSFT", "--json"},
     0,
     R"({"suggestions":[{"id":"272093","symbol":"MSFT","description":"MICROSOFT CORP",)"
     R"("type":"Stock"}]})"
     "\n"},
    {"IbSearchNothing", Broker::ibkr, {"search", "QQQZ"}, 1, "", "No instrument found for QQQZ"},
    {"IbInstrument", Broker::ibkr, {"instrument", "AAPL"}, 0, kAaplLine},
    {"IbInstrumentJson",
     Broker::ibkr,
     {"--json", "instrument", "SPY"},
     0,
     R"({"instrument":{"id":"756733","symbol":"SPY","description":"SPDR S&P 500 ETF TRUST",)"
     R"("type":"Stock","subtype":null,"currency":"USD","currencyPrecision":null,)"
     R"("precision":null,"pipsSize":null,"quantityIncrement":null,"quantityPrecision":null,)"
     R"("priceIncrement":0.01,"lotSize":null,"multiplier":null,"open":null,)"
     R"("tradingHours":"20250102:0400-20250102:2000; 20250103:CLOSED","additionalFields":null}})"
     "\n"},
    {"IbInstrumentUnknown",
     Broker::ibkr,
     {"instrument", "ZZZZ"},
     1,
     "",
     "No instrument found for ZZZZ"},
    // DXtrade: /api/suggest and /api/instruments/info.
    {"DxSearch",
     Broker::dxtrade,
     {"search", "a"},
     0,
     "AAPL     STOCK  Apple Inc.  id 3001\n"
     "AMD      STOCK  Advanced Micro Devices, Inc.  id 3004\n"},
    {"DxSearchNothingJson",
     Broker::dxtrade,
     {"search", "--json", "Q"},
     1,
     "{\"suggestions\":[]}\n",
     "No instrument found for Q"},
    {"DxSearchAnswerNotJson",
     Broker::dxtrade,
     {"search", "A"},
     1,
     "",
     "Search failed for A: ",
     dx::FaultSet{dx::Fault::search_not_json}},
    {"DxInstrument",
     Broker::dxtrade,
     {"instrument", "AMD"},
     0,
     "AMD  Advanced Micro Devices, Inc.  type STOCK  currency USD  price increment 0.01  "
     "quantity increment 1  lot size 1  id 3004\n"},
    {"DxInstrumentJson",
     Broker::dxtrade,
     {"instrument", "SPY", "--json"},
     0,
     R"({"instrument":{"id":"3010","symbol":"SPY","description":"SPDR S&P 500 ETF Trust",)"
     R"("type":"ETF","subtype":null,"currency":"USD","currencyPrecision":null,"precision":2,)"
     R"("pipsSize":null,"quantityIncrement":1.0,"quantityPrecision":null,)"
     R"("priceIncrement":0.01,"lotSize":1.0,"multiplier":null,"open":null,)"
     R"("tradingHours":null,"additionalFields":null}})"
     "\n"},
    {"DxInstrumentUnknown",
     Broker::dxtrade,
     {"instrument", "XYZ"},
     1,
     "",
     "No instrument found for XYZ: HTTP error: HTTP 404 from "},
    // Refused before the configuration is read or anything is contacted.
    {"EmptySymbolIsNotAsked", Broker::ibkr, {"instrument", ""}, 1, "", "The symbol is empty"},
    {"MissingQueryIsAUsageError", Broker::ibkr, {"search"}, 2, "", "query is required"},
};

class CliLookupRun : public ::testing::TestWithParam<Row> {
 protected:
  // A skip in SetUp keeps the test body from running. That matters because the body overwrites
  // "username" and "password" in the keyring, which outside a private namespace could be the
  // user's own.
  void SetUp() override {
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
  }
  test::TempDir home_;
};

TEST_P(CliLookupRun, PrintsTheAnswerWithItsStatus) {
  const Row& row = GetParam();
  // Declared outside the branches so that the simulator is still running when velmo-cli is started
  // further down.
  std::unique_ptr<sim::SimGateway> gateway;
  std::unique_ptr<dx::SimDxtrade> server;
  std::string broker_lines;
  if (row.broker == Broker::ibkr) {
    auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    auto started = sim::SimGateway::start(std::move(*scenario), {0, sim::Fault::none});
    ASSERT_TRUE(started.has_value()) << started.error();
    gateway = std::move(*started);
    // The port is known only once the gateway has started, so the configuration has to be written
    // after that.
    broker_lines = "broker_type = \"ibkr\"\nbase_url = \"tws\"\ngateway_address = \"127.0.0.1:" +
                   std::to_string(gateway->port()) + "\"\n";
  } else {
    auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    // The scenario is copied here, not moved as in the gateway branch, because its username and
    // password are still needed for the keyring below.
    auto started = dx::SimDxtrade::start(*scenario, {.faults = row.faults});
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
    // No broker_type is written, so these rows also depend on the program choosing DXtrade when
    // the key is absent.
    broker_lines = "base_url = \"" + server->base_url() + "\"\n";
    KeyringCredentialStore store;
    // The login comes from the same scenario the server was started with, so the two agree. It
    // must be stored before the run, as the configuration file holds no credentials.
    ASSERT_TRUE(store.set_secret("username", scenario->username));
    ASSERT_TRUE(store.set_secret("password", scenario->password));
  }
  // Written at the default path under HOME, since no row passes -c.
  test::write_file(home_ / ".config/velmo/config.toml", "[broker]\n" + broker_lines);

  const auto run = test::run_process(
      VELMO_CLI_PATH, row.args,
      {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "VELMO_TEST_TIMINGS=1000"},
      kHangBound);

  EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
  EXPECT_EQ(run.out, row.out) << run.err;
  // An empty `row.err` matches anything. The check after this one reads it too: `rfind("The ", 0)`
  // tests whether it starts with "The ", as "The symbol is empty" does, and such a row must not
  // announce a connection. A new row whose error starts that way falls under the same rule.
  EXPECT_THAT(run.err, HasSubstr(row.err));
  // Only a run that got as far as the broker says it connects.
  EXPECT_EQ(run.err.find("Connecting to") != std::string::npos,
            row.exit_code != 2 && row.err.rfind("The ", 0) != 0)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, CliLookupRun, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo
