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
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trading/audit_file.h"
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
      {24,
       80,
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
      {40,
       120,
       {header(top, 120),
        "Equity 125310.20  Cash 98210.12  Available funds 109406.33  Open P&L +1499.90  Initial "
        "margin 15903.87",
        "No active instrument: Enter on a row, or / to search",
        rule(" Positions (2) ", 120),
        "Symbol                      Qty     Avg cost        Last    Unreal P&L",
        "AAPL                        100       150.25           -             -",
        "TSLA                       -100        12.50           -             -",
        "",
        "",
        "",
        "",
        "",
        "",
        rule(" Orders (3) ", 120),
        "Id             Symbol         Side Type            Qty   Filled      Price Status        "
        "       TIF",
        "11             AAPL           BUY  LIMIT            10        -     145.50 PENDING       "
        "       DAY",
        "12             MSFT           SELL LIMIT             5        0     420.00 WORKING       "
        "       GTC",
        "13             TSLA           SELL TRAIL            20        -       0.00 WORKING       "
        "       GTC",
        "",
        "",
        "",
        "",
        "",
        rule(" Fills today (0) ", 120),
        "Time                 Symbol         Side      Qty      Price Order            Commission",
        "",
        "",
        "",
        "",
        "",
        rule(" Messages (2) ", 120),
        "hh:mm:ss Connecting to tws...",
        "hh:mm:ss Connected: DU1234567",
        "",
        "",
        "",
        "",
        "",
        "",
        keys}},
  };
  configure(debug_log_lines());
  for (const auto& c : cases) {
    TerminalRun run(setup_.exec(), c.rows, c.cols, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(connected(run)) << c.cols;
    EXPECT_THAT(masked_rows(run.screen()), ::testing::ElementsAreArray(c.screen))
        << c.rows << "x" << c.cols << ":\n"
        << run.screen().text();
    run.type("q");
    EXPECT_EQ(run.wait(test::kTerminalWait), 0) << c.cols;
  }
}

TEST_F(TuiProgram, TooSmallATerminalSaysSoAndAResizeRedraws) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 20, 60, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "60x20: velmo-tui needs at least 80x24"));
  EXPECT_TRUE(screen_has(run.screen(), "Terminal too small")) << run.screen().text();
  run.resize(24, 80);
  ASSERT_TRUE(shows(run, "Positions (2)"));
  ASSERT_TRUE(shows(run, "Connected: DU1234567"));
  EXPECT_FALSE(screen_has(run.screen(), "too small")) << run.screen().text();
  // One column short of the least.
  run.resize(24, 79);
  ASSERT_TRUE(shows(run, "79x24: velmo-tui needs at least 80x24"));
  EXPECT_FALSE(screen_has(run.screen(), "Positions")) << run.screen().text();
  // Wider: the rules reach the new edge.
  run.resize(30, 100);
  ASSERT_TRUE(shows(run, rule(" Orders (3) ", 100)));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

struct QuitCase {
  const char* name;
  std::function<void(TerminalRun&)> quit;
  int status;
};

TEST_F(TuiProgram, EveryWayOutGivesTheTerminalBack) {
  const QuitCase cases[] = {
      {"q", [](TerminalRun& r) { r.type("q"); }, 0},
      {"Ctrl-C", [](TerminalRun& r) { r.type("\x03"); }, 0},
      {"SIGINT", [](TerminalRun& r) { r.signal(SIGINT); }, 0},
      {"SIGTERM", [](TerminalRun& r) { r.signal(SIGTERM); }, 0},
      {"SIGHUP", [](TerminalRun& r) { r.signal(SIGHUP); }, 0},
      // A fatal signal restores the terminal too, and the program still dies of it.
      {"SIGSEGV", [](TerminalRun& r) { r.signal(SIGSEGV); }, 128 + SIGSEGV},
  };
  configure(debug_log_lines());
  for (const auto& c : cases) {
    TerminalRun run(setup_.exec(), 24, 80, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(connected(run)) << c.name;
    // While the screen runs, keys are read one by one and not echoed.
    const auto running = run.modes();
    ASSERT_TRUE(running.has_value()) << c.name;
    EXPECT_EQ(running->c_lflag & (ICANON | ECHO), 0u) << c.name;
    c.quit(run);
    EXPECT_EQ(run.wait(test::kTerminalWait), c.status) << c.name;
    const auto after = run.modes();
    ASSERT_TRUE(after.has_value()) << c.name;
    EXPECT_EQ(after->c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
        << c.name << ": the terminal was left in the screen's modes";
  }
}

TEST_F(TuiProgram, DiagnosticsGoToTheDebugLogOrElseTheMessageLog) {
  const auto log_path = setup_.home() / "debug.log";
  configure(debug_log_lines());
  for (int run_number = 1; run_number <= 2; ++run_number) {
    TerminalRun run(setup_.exec(), 24, 80, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(connected(run));
    EXPECT_FALSE(screen_has(run.screen(), "[ibkr]")) << run.screen().text();
    run.type("q");
    ASSERT_EQ(run.wait(test::kTerminalWait), 0);
  }
  EXPECT_EQ(test::file_mode(log_path), 0600u);
  // Appended: both runs' lines are there.
  const std::string log = test::read_file(log_path);
  std::size_t connects = 0;
  for (auto at = log.find("[ibkr] connected successfully"); at != std::string::npos;
       at = log.find("[ibkr] connected successfully", at + 1)) {
    ++connects;
  }
  EXPECT_EQ(connects, 2u) << log;

  // Without a debug log the same lines are in the message log, and nothing else reaches the
  // terminal.
  configure("");
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "[ibkr] connected successfully"));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

/// Whether the cells of `text` on the screen are drawn in the terminal's own colour.
bool default_colour(const VirtualTerminal& screen, const std::string& text) {
  const auto rows = screen.rows();
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const auto at = rows[static_cast<std::size_t>(r)].find(text);
    if (at == std::string::npos) continue;
    const VTermScreenCell cell = screen.cell(r, static_cast<int>(at));
    return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && cell.attrs.bold == 0;
  }
  ADD_FAILURE() << "\"" << text << "\" is not on the screen:\n" << screen.text();
  return false;
}

TEST_F(TuiProgram, AGatewayRestartIsSurvivedWithTheLastStateGreyed) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  EXPECT_TRUE(default_colour(run.screen(), "TSLA               -100"));
  // The gateway restarts: it drops the connection and refuses new ones for a while. The
  // screen says so and keeps the last state, greyed.
  gateway_->set_fault(sim::Fault::refuse);
  gateway_->drop_connections();
  ASSERT_TRUE(shows(run, "connection lost"));
  ASSERT_TRUE(shows(run, "reconnect"));
  EXPECT_TRUE(screen_has(run.screen(), "TSLA               -100")) << run.screen().text();
  EXPECT_FALSE(default_colour(run.screen(), "TSLA               -100"))
      << "the last state is not greyed while disconnected";
  // Back: the program connects again by itself.
  gateway_->set_fault(sim::Fault::none);
  ASSERT_TRUE(shows(run, "Reconnected: DU1234567"));
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("connected") != std::string::npos &&
           s.row(0).find("reconnect") == std::string::npos;
  })) << run.screen().text();
  EXPECT_TRUE(default_colour(run.screen(), "TSLA               -100"));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, TheBadgeSaysPaperOrLiveWithoutColourToo) {
  struct BadgeCase {
    const char* account;
    const char* badge;
    bool reverse;
  };
  const BadgeCase cases[] = {{"DU1234567", " PAPER ", false}, {"U9876543", " LIVE ", true}};
  for (const auto& c : cases) {
    configure(debug_log_lines() + "[account]\nallow_live = true\n");
    // --account picks the account for this run only.
    TerminalRun run(setup_.exec({"NO_COLOR=1"}, {"--account", c.account}), 24, 80, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(shows(run, std::string("Connected: ") + c.account));
    const std::string top = run.screen().row(0);
    const auto at = top.find(c.badge);
    ASSERT_NE(at, std::string::npos) << top;
    // The badge's first letter (the column counts cells; the header is ASCII up to it).
    const VTermScreenCell cell = run.screen().cell(0, static_cast<int>(at) + 1);
    EXPECT_EQ(cell.attrs.reverse != 0, c.reverse) << c.account;
    EXPECT_NE(cell.attrs.bold, 0u) << c.account;
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) << "NO_COLOR still coloured " << c.account;
    run.type("q");
    EXPECT_EQ(run.wait(test::kTerminalWait), 0);
  }
}

TEST_F(TuiProgram, AHotkeyPlacesExactlyOneOrderPricedFromTheQuote) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // Enter on the first position (AAPL) makes it the active instrument; its quote follows.
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50 x 300  ask 185.52 x 200  last 185.51"));
  EXPECT_EQ(gateway_->received(tws::out::kPlaceOrder).size(), 0u) << "an order before the key";
  // Shift+! is the first default hotkey: buy 1 at the ask, on a paper account at once.
  run.type("!");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, 10s))
      << "no order reached the gateway:\n"
      << run.screen().text();
  ASSERT_TRUE(shows(run, "BUY 1 AAPL LMT 185.52 DAY"));
  const auto placed = gateway_->received(tws::out::kPlaceOrder);
  ASSERT_EQ(placed.size(), 1u);
  // PLACE_ORDER's 4th field is the symbol, the 17th the action, the 18th the quantity, the
  // 19th the order type, the 20th the limit price.
  const auto& fields = placed[0].fields;
  ASSERT_GE(fields.size(), 20u);
  EXPECT_EQ(fields[3], "AAPL");
  EXPECT_EQ(fields[16], "BUY");
  EXPECT_EQ(fields[17], "1");
  EXPECT_EQ(fields[18], "LMT");
  EXPECT_EQ(fields[19], "185.52");
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
  EXPECT_EQ(gateway_->received(tws::out::kPlaceOrder).size(), 1u) << "an order was sent twice";
  // The audit log has the intent before the send and the answer after it.
  const auto lines = test::audit_lines(setup_.state_dir());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("\"outcome\":\"intent\""));
  EXPECT_THAT(lines[0], HasSubstr("\"action\":\"buy\""));
  EXPECT_THAT(lines[1], Not(HasSubstr("\"outcome\":\"intent\"")));
}

}  // namespace
}  // namespace velmo
