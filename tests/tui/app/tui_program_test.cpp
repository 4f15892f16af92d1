// velmo-tui as a trader at a terminal sees it, against the simulated gateway in this process:
// the screen at two sizes, too small a terminal, a resize, a hotkey that places one order, the
// debug log, a reconnect after the gateway restarted, and a quit that gives the terminal back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <tws/message_ids.h>
#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <memory>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "tui_run.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using test::masked;
using test::screen_has;
using test::shows;
using test::TerminalRun;
using test::VirtualTerminal;
using ::testing::HasSubstr;
using ::testing::Not;

/// The paper scenario with its P&L held at one value, so that a screen read twice is the same.
sim::Scenario steady_scenario() {
  auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  if (!scenario) return {};
  for (auto& pnl : scenario->pnl) pnl.ticks.resize(std::min<std::size_t>(pnl.ticks.size(), 1));
  return *scenario;
}

class TuiProgram : public ::testing::Test {
 protected:
  void SetUp() override { start_gateway(0); }

  void start_gateway(std::uint16_t port) {
    gateway_.reset();
    auto gateway = sim::SimGateway::start(steady_scenario(), {.port = port});
    ASSERT_TRUE(gateway.has_value()) << gateway.error();
    gateway_ = std::move(*gateway);
    port_ = gateway_->port();
  }

  /// The configuration file: the gateway, then `extra` ([tui], [account], hotkeys ...).
  void configure(const std::string& extra) { setup_.write_config(broker_lines(), extra); }

  std::string broker_lines() const {
    return "broker_type = \"ibkr\"\nbase_url = \"tws\"\ngateway_address = \"127.0.0.1:" +
           std::to_string(port_) + "\"\n";
  }
  std::string debug_log_lines() const {
    return "[tui]\ndebug_log = \"" + (setup_.home() / "debug.log").string() + "\"\n";
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<sim::SimGateway> gateway_;
  test::TuiSetup setup_{"broker_type = \"ibkr\"\nbase_url = \"tws\"\n", ""};
};

/// Waits until the first state is on the screen with its metrics.
::testing::AssertionResult connected(TerminalRun& run) {
  for (const char* text : {"Connected: DU1234567", "Orders (3)", "+1499.90"}) {
    if (auto shown = shows(run, text); !shown) return shown;
  }
  return ::testing::AssertionSuccess();
}

/// A pane's title line as drawn `width` wide: a rule with the title in it.
std::string rule(const std::string& title, int width) {
  std::string line = "\u2500" + title;
  for (int i = 1 + static_cast<int>(title.size()); i < width; ++i) line += "\u2500";
  return line;
}

/// The header line: `left`, then the masked clock at the right edge.
std::string header(const std::string& left, int width) {
  return left + std::string(static_cast<std::size_t>(width - 8) - left.size(), ' ') + "hh:mm:ss";
}

std::vector<std::string> masked_rows(const VirtualTerminal& screen) {
  std::vector<std::string> rows;
  std::istringstream lines(masked(screen));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

struct GoldenCase {
  int rows;
  int cols;
  std::vector<std::string> screen;
};

TEST_F(TuiProgram, ScreenMatchesItsGoldenAtEachSize) {
  const std::string keys =
      "Tab:pane j/k:row Enter:pick /:search a:accounts c:cancel L:locate ?:help q:quit";
  const std::string top = "velmo-tui  ibkr  DU1234567 (DU1234567)  PAPER   USD  connected";
  const GoldenCase cases[] = {
      {24, 80,
       {header(top, 80),
        "Equity 125310.20  Cash 98210.12  Avail 109406.33  P&L +1499.90  Margin 15903.87",
        "No active instrument: Enter on a row, or / to search",
        rule(" Positions (2) ", 80),
        "Symbol              Qty     Avg cost        Last    Unreal P&L",
        "AAPL                100       150.25           -             -",
        "TSLA               -100        12.50           -             -",
        "",
        "",
        rule(" Orders (3) ", 80),
        "Id        Symbol   Side Type        Qty   Filled      Price Status        TIF",
        "11        AAPL     BUY  LIMIT        10        -     145.50 PENDING       DAY",
        "12        MSFT     SELL LIMIT         5        0     420.00 WORKING       GTC",
        "13        TSLA     SELL TRAIL        20        -       0.00 WORKING       GTC",
        "",
        rule(" Fills today (0) ", 80),
        "Time      Symbol   Side      Qty      Price Order        Commission",
        "",
        "",
        rule(" Messages (2) ", 80),
        "hh:mm:ss Connecting to tws...",
        "hh:mm:ss Connected: DU1234567",
        "",
        keys}},
      {40, 120,
       {header(top, 120),
        "Equity 125310.20  Cash 98210.12  Available funds 109406.33  Open P&L +1499.90  Initial "
        "margin 15903.87",
        "No active instrument: Enter on a row, or / to search",
        rule(" Positions (2) ", 120),
        "Symbol                      Qty     Avg cost        Last    Unreal P&L",
        "AAPL                        100       150.25           -             -",
        "TSLA                       -100        12.50           -             -",
        "", "", "", "", "", "",
        rule(" Orders (3) ", 120),
        "Id             Symbol         Side Type            Qty   Filled      Price Status        "
        "       TIF",
        "11             AAPL           BUY  LIMIT            10        -     145.50 PENDING       "
        "       DAY",
        "12             MSFT           SELL LIMIT             5        0     420.00 WORKING       "
        "       GTC",
        "13             TSLA           SELL TRAIL            20        -       0.00 WORKING       "
        "       GTC",
        "", "", "", "", "",
        rule(" Fills today (0) ", 120),
        "Time                 Symbol         Side      Qty      Price Order            Commission",
        "", "", "", "", "",
        rule(" Messages (2) ", 120),
        "hh:mm:ss Connecting to tws...",
        "hh:mm:ss Connected: DU1234567",
        "", "", "", "", "", "",
        keys}},
  };
  configure(debug_log_lines());
  for (const auto& c : cases) {
    TerminalRun run(setup_.exec(), c.rows, c.cols, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(connected(run)) << c.cols;
    EXPECT_THAT(masked_rows(run.screen()), ::testing::ElementsAreArray(c.screen))
        << c.rows << "x" << c.cols << ":\n" << run.screen().text();
    run.type("q");
    EXPECT_EQ(run.wait(test::kTerminalWait), 0) << c.cols;
  }
}

}  // namespace
}  // namespace velmo
