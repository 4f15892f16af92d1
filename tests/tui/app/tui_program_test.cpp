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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trading/audit_file.h"
#include "tui_run.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using test::masked_rows;
using test::rule;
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
  // Orders (2): the gateway's third open order is another account's.
  for (const char* text : {"Connected: DU1234567", "Orders (2)", "+1499.90"}) {
    if (auto shown = shows(run, text); !shown) return shown;
  }
  return ::testing::AssertionSuccess();
}

/// The header line: `left`, then the masked clock at the right edge.
std::string header(const std::string& left, int width) {
  return left + std::string(static_cast<std::size_t>(width - 8) - left.size(), ' ') + "hh:mm:ss";
}

struct GoldenCase {
  int rows;
  int cols;
  std::vector<std::string> screen;
};

TEST_F(TuiProgram, ScreenMatchesItsGoldenAtEachSizeInEveryTheme) {
  const std::string keys =
      "Tab:pane j/k:row Enter:pick /:search a:accounts c:cancel L:locate ?:help q:quit";
  const std::string top = "velmo-tui  PAPER   connected  ibkr  DU1234567  USD";
  const GoldenCase cases[] = {
      {24,
       80,
       {header(top, 80),
        "Equity 125310.20  Cash 98210.12  Avail 109406.33  P&L +1499.90  Margin 15903.87",
        rule(" Positions (2) ", 80),
        "Symbol              Qty     Avg cost        Last    Unreal P&L",
        "AAPL                100       150.25           -             -",
        "TSLA               -100        12.50           -             -", "", "",
        rule(" Orders (2) ", 80),
        "Id        Symbol   Side Type        Qty  Filled     Price Status           TIF",
        "11        AAPL     BUY  LIMIT        10       -    145.50 PENDING          DAY",
        "12        MSFT     SELL LIMIT         5       0    420.00 WORKING          GTC",
        // 13 is DU7654321's: not listed under DU1234567.
        "", "", rule(" Fills today (0) ", 80),
        "Time      Symbol   Side      Qty      Price Order        Commission", "", "",
        "No active instrument: Enter on a row, or / to search", rule(" Messages (2) ", 80),
        "hh:mm:ss Connecting to tws...", "hh:mm:ss Connected: DU1234567", "", keys}},
      {40,
       120,
       {header(top, 120),
        "Equity 125310.20  Cash 98210.12  Available funds 109406.33  Open P&L +1499.90  Initial "
        "margin 15903.87",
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
        rule(" Orders (2) ", 120),
        "Id             Symbol         Side Type            Qty   Filled      Price Status        "
        "       TIF",
        "11             AAPL           BUY  LIMIT            10        -     145.50 PENDING       "
        "       DAY",
        "12             MSFT           SELL LIMIT             5        0     420.00 WORKING       "
        "       GTC",
        "",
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
        "No active instrument: Enter on a row, or / to search",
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
  // Every theme draws the same cells; the open P&L is coloured by its sign except in mono.
  struct ThemeCase {
    const char* theme;
    bool coloured;
  };
  const ThemeCase themes[] = {{"dark", true}, {"light", true}, {"mono", false}};
  for (const auto& t : themes) {
    configure(debug_log_lines());
    // The theme is a top-level key: before the first table.
    test::write_file(setup_.config_path(), std::string("theme = \"") + t.theme + "\"\n" +
                                               test::read_file(setup_.config_path()));
    for (const auto& c : cases) {
      TerminalRun run(setup_.exec(), c.rows, c.cols, "");
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(connected(run)) << t.theme << " " << c.cols;
      // A frame may reach the terminal in more than one read: give the rest of it time.
      run.wait_for([&](const VirtualTerminal& s) { return masked_rows(s) == c.screen; });
      EXPECT_THAT(masked_rows(run.screen()), ::testing::ElementsAreArray(c.screen))
          << t.theme << " " << c.rows << "x" << c.cols << ":\n"
          << run.screen().text();
      const std::string metrics = run.screen().row(1);
      const auto pnl = metrics.find("+1499.90");
      ASSERT_NE(pnl, std::string::npos) << metrics;
      const VTermScreenCell cell = run.screen().cell(1, static_cast<int>(pnl));
      EXPECT_EQ(!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), t.coloured) << t.theme << " " << c.cols;
      run.type("q");
      EXPECT_EQ(run.wait(test::kTerminalWait), 0) << t.theme << " " << c.cols;
    }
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
  ASSERT_TRUE(shows(run, rule(" Orders (2) ", 100)));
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

TEST_F(TuiProgram, TheBadgeSaysPaperOrLiveInEveryTheme) {
  struct BadgeCase {
    const char* account;
    const char* theme;  // the configured theme; "NO_COLOR" for the variable instead
    const char* badge;
    bool reverse;
  };
  const BadgeCase cases[] = {
      {"DU1234567", "NO_COLOR", " PAPER ", false}, {"U9876543", "NO_COLOR", " LIVE ", true},
      {"U9876543", "dark", " LIVE ", true},        {"U9876543", "light", " LIVE ", true},
      {"U9876543", "mono", " LIVE ", true},
  };
  for (const auto& c : cases) {
    const bool no_color = std::string(c.theme) == "NO_COLOR";
    const std::string theme = no_color ? "" : std::string("theme = \"") + c.theme + "\"\n";
    // The theme is a top-level key: before the first table.
    setup_.write_config(broker_lines(), debug_log_lines() + "[account]\nallow_live = true\n");
    if (!no_color) {
      test::write_file(setup_.config_path(), theme + test::read_file(setup_.config_path()));
    }
    // --account picks the account for this run only.
    TerminalRun run(
        setup_.exec(no_color ? std::vector<std::string>{"NO_COLOR=1"} : std::vector<std::string>{},
                    {"--account", c.account}),
        24, 80, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(shows(run, std::string("Connected: ") + c.account)) << c.theme;
    const std::string top = run.screen().row(0);
    const auto at = top.find(c.badge);
    ASSERT_NE(at, std::string::npos) << top;
    // The badge's first letter (the column counts cells; the header is ASCII up to it).
    const VTermScreenCell cell = run.screen().cell(0, static_cast<int>(at) + 1);
    EXPECT_EQ(cell.attrs.reverse != 0, c.reverse) << c.account << " " << c.theme;
    EXPECT_NE(cell.attrs.bold, 0u) << c.account << " " << c.theme;
    // Colour only where the theme has it.
    const bool coloured = !no_color && std::string(c.theme) != "mono";
    EXPECT_EQ(!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), coloured) << c.theme;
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

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  std::string config_extra;
  int status;
  const char* out;
  const char* err;
};

TEST_F(TuiProgram, WhatEndsTheRunBeforeTheScreenStarts) {
  const std::string config = setup_.config_path().string();
  const StartCase cases[] = {
      {"help", {"--help"}, "", 0, "--client-id", ""},
      {"version", {"--version"}, "", 0, "velmo-tui ", ""},
      {"unknown option", {"--colour"}, "", 2, "", "--colour"},
      {"client id not a number", {"-c", config, "--client-id", "x"}, "", 2, "", "--client-id"},
      {"no config file", {"-c", config + ".missing"}, "", 1, "", "Error loading config: "},
      {"hotkey on a screen key",
       {"-c", config},
       "[[hotkeys]]\nkey = \"Shift+?\"\naction = \"limit_buy\"\nquantity = 1\n",
       1,
       "",
       "Hotkey Shift+? (limit_buy) collides with ? (help)"},
      {"not a terminal", {"-c", config}, "", 1, "", "must be a terminal"},
  };
  for (const auto& c : cases) {
    configure(c.config_extra);
    const auto r = test::run_process(VELMO_TUI_PATH, c.args,
                                     {"HOME=" + setup_.home().string(), "PATH=/usr/bin:/bin"},
                                     std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, c.status) << c.name << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
  }
  EXPECT_EQ(gateway_->connections_accepted(), 0u) << "a run that cannot start connected";
}

TEST_F(TuiProgram, TheScreensKeysShowHelpSwitchAccountsAndCancel) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // ? lists the keys and the configured hotkeys; Esc closes it.
  run.type("?");
  ASSERT_TRUE(shows(run, "Keys (Esc closes"));
  ASSERT_TRUE(shows(run, "limit_sell 1, offset 0.05"));
  run.type("\x1b");
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) { return !screen_has(s, "Keys (Esc"); }))
      << run.screen().text();
  // c on the first order (Tab: the orders pane) cancels it at the gateway.
  run.type("\t");
  run.type("c");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kCancelOrder, 10s))
      << "no cancel reached the gateway:\n"
      << run.screen().text();
  const auto cancels = gateway_->received(tws::out::kCancelOrder);
  ASSERT_EQ(cancels.size(), 1u);
  ASSERT_GE(cancels[0].fields.size(), 3u);
  EXPECT_EQ(cancels[0].fields[2], "11");
  // a lists the accounts; Down and Enter switch to the next one, and the screen follows.
  run.type("a");
  ASSERT_TRUE(shows(run, "Enter switches; Esc closes"));
  EXPECT_TRUE(screen_has(run.screen(), "U9876543")) << run.screen().text();
  run.type("j");
  run.type("\r");
  ASSERT_TRUE(shows(run, "Switched to account DU7654321"));
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("DU7654321") != std::string::npos;
  })) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, AQuoteOfDelayedDataIsMarkedDelayedAndALiveOneIsNot) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // AAPL's quotes are live: no marker.
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50 x 300  ask 185.52 x 200  last 185.51"));
  EXPECT_FALSE(screen_has(run.screen(), "delayed")) << run.screen().text();
  // The other account holds SPY, whose quotes the gateway sends as delayed data.
  run.type("a");
  ASSERT_TRUE(shows(run, "Enter switches; Esc closes"));
  run.type("j");
  run.type("\r");
  ASSERT_TRUE(shows(run, "Switched to account DU7654321"));
  ASSERT_TRUE(shows(run, "SPY"));
  run.type("\r");
  ASSERT_TRUE(shows(run, "SPY  bid 470.05 x 1200  ask 470.10 x 900  last 470.08  delayed"));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, TheGatewaysLinkNoticeShowsInTheHeader) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  gateway_->play({"notice", std::nullopt, "", 1100, "Connectivity between IB and TWS lost."});
  // The notice comes after the account, which stays whole at 80 columns.
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("ibkr  DU1234567  USD  TWS 1100: Conn") != std::string::npos;
  })) << run.screen().text();
  // Restored: the header has nothing left to warn about; the message log keeps the notice.
  gateway_->play({"notice", std::nullopt, "", 1102, "Connectivity between IB and TWS restored."});
  ASSERT_TRUE(shows(run, "TWS 1102: Connectivity between IB and TWS restored."));
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("TWS 11") == std::string::npos;
  })) << run.screen().text();
  EXPECT_THAT(run.screen().row(0), HasSubstr("ibkr  DU1234567  USD")) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, WhileTwsHasNoLinkToIbNothingIsSent) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 120, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50"));
  gateway_->play({"notice", std::nullopt, "", 1100, "Connectivity between IB and TWS lost."});
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("TWS 1100: Connectivity") != std::string::npos;
  })) << run.screen().text();
  EXPECT_NE(run.screen().row(0).find("IB link down"), std::string::npos) << run.screen().text();
  EXPECT_EQ(run.screen().row(0).find("connected"), std::string::npos) << run.screen().text();
  // A hotkey and a cancel are refused, and nothing reaches the gateway.
  run.type("!");
  ASSERT_TRUE(shows(run, "TWS has lost its link to IB (1100): nothing sent (BUY 1 AAPL"));
  run.type("\t");
  run.type("c");
  ASSERT_TRUE(shows(run, "TWS has lost its link to IB (1100): nothing sent (cancel of order 11"));
  EXPECT_TRUE(gateway_->received(tws::out::kPlaceOrder).empty()) << run.screen().text();
  EXPECT_TRUE(gateway_->received(tws::out::kCancelOrder).empty()) << run.screen().text();
  // 1102: the link is back, and so are the keys.
  gateway_->play({"notice", std::nullopt, "", 1102, "Connectivity between IB and TWS restored."});
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    return s.row(0).find("connected") != std::string::npos;
  })) << run.screen().text();
  run.type("\t\t\t\r");
  run.type("!");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, 10s)) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, ALiveAccountsHotkeyWaitsOnItsTicket) {
  configure(debug_log_lines() + "[account]\nallow_live = true\n");
  TerminalRun run(setup_.exec({}, {"--account", "U9876543"}), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "Connected: U9876543"));
  // The symbol comes from the search this time: / AAPL Enter, then Enter on the first answer.
  run.type("/");
  ASSERT_TRUE(shows(run, "Symbol search"));
  run.type("AAPL\r");
  ASSERT_TRUE(shows(run, "APPLE INC"));
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50"));
  // Esc drops the ticket: nothing is sent.
  run.type("!");
  ASSERT_TRUE(shows(run, "BUY 1 AAPL LMT 185.52 DAY, account U9876543 (LIVE)"));
  EXPECT_EQ(gateway_->received(tws::out::kPlaceOrder).size(), 0u) << "sent before Enter";
  run.type("\x1b");
  ASSERT_TRUE(shows(run, "Dropped: BUY 1 AAPL LMT 185.52 DAY"));
  // Enter sends it, once.
  run.type("!");
  ASSERT_TRUE(shows(run, "Enter sends it; Esc drops it"));
  run.type("\r");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, 10s)) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
  EXPECT_EQ(gateway_->received(tws::out::kPlaceOrder).size(), 1u);
  const auto outcomes = test::audit_outcomes(setup_.state_dir());
  ASSERT_GE(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0], "intent");
  EXPECT_EQ(outcomes[1], "declined");
  EXPECT_EQ(outcomes[2], "intent");
}

TEST_F(TuiProgram, ALiveAccountCannotBeSwitchedToWithoutAllowLive) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 30, 120, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // The list marks the live account; picking it is refused and the session stays where it is.
  run.type("a");
  ASSERT_TRUE(shows(run, "Enter switches; Esc closes"));
  ASSERT_TRUE(shows(run, "U9876543       live: allow_live is off"));
  EXPECT_THAT(run.screen().text(), Not(HasSubstr("DU7654321      live"))) << "a paper account";
  run.type("jj");
  run.type("\r");
  ASSERT_TRUE(shows(run,
                    "Switch to account U9876543 refused: live account guard: account "
                    "U9876543 is not a paper account"));
  EXPECT_NE(run.screen().row(0).find("DU1234567"), std::string::npos) << run.screen().text();
  EXPECT_THAT(run.screen().text(), Not(HasSubstr("Switching to account"))) << "a switch was asked";
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, AfterAnAccountSwitchTheScreenFollowsTheNewAccount) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 30, 120, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // What the screen shows of each account once switched to it (moving from the last one):
  // DU7654321's own summary and order 13; back on DU1234567 its orders, not an empty list.
  const struct {
    const char* move;
    std::string account;
    std::vector<std::string> shown;
  } steps[] = {{"j", "DU7654321", {"Cash 15000000.00", "Orders (1)"}},
               {"k", "DU1234567", {"Cash 98210.12", "Orders (2)", "Positions (2)"}}};
  for (const auto& step : steps) {
    run.type("a");
    ASSERT_TRUE(shows(run, "Enter switches; Esc closes"));
    run.type(std::string(step.move) + "\r");
    ASSERT_TRUE(shows(run, "Switched to account " + step.account));
    for (const auto& text : step.shown) EXPECT_TRUE(shows(run, text)) << step.account;
  }
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, AnOrderIdTheGatewayReportedIsNotTakenAgain) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 30, 120, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // Someone else places an order on the account: it takes the id the screen was given (101).
  sim::OrderSpec elsewhere;
  elsewhere.account = "DU1234567";
  elsewhere.contract.con_id = 4391;
  elsewhere.contract.symbol = "AMD";
  elsewhere.quantity = "5";
  elsewhere.lmt_price = 100.0;
  gateway_->play({"place", elsewhere});
  ASSERT_TRUE(shows(run, "Orders (3)"));
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50"));
  run.type("!");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, 10s)) << run.screen().text();
  const auto placed = gateway_->received(tws::out::kPlaceOrder);
  ASSERT_EQ(placed.size(), 1u);
  ASSERT_GE(placed[0].fields.size(), 2u);
  EXPECT_EQ(placed[0].fields[1], "102");
  ASSERT_TRUE(shows(run, "Order 102 WORKING"));
  EXPECT_THAT(run.screen().text(), Not(HasSubstr("Duplicate order id")));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, AFirstConnectThatFailsEndsWithItsReason) {
  configure(debug_log_lines());
  gateway_->set_fault(sim::Fault::refuse);
  TerminalRun run(setup_.exec(), 24, 80, (setup_.home() / "err.txt").string());
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wait(test::kTerminalWait), 1);
  EXPECT_THAT(test::read_file(setup_.home() / "err.txt"), HasSubstr("Connection failed: "));
}

TEST_F(TuiProgram, AClosedPositionsFillShowsInTheFillsPane) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  run.type("\r");
  ASSERT_TRUE(shows(run, "AAPL  bid 185.50"));
  // Shift+X closes the whole position: on IB an opposite market order, which the simulated
  // gateway fills.
  run.type("X");
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, 10s)) << run.screen().text();
  ASSERT_TRUE(shows(run, "Fills today (1)"));
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& s) {
    for (const auto& row : s.rows()) {
      if (row.find("AAPL     SELL      100") != std::string::npos) return true;
    }
    return false;
  })) << run.screen().text();
  const auto placed = gateway_->received(tws::out::kPlaceOrder);
  ASSERT_EQ(placed.size(), 1u);
  ASSERT_GE(placed[0].fields.size(), 19u);
  EXPECT_EQ(placed[0].fields[16], "SELL");
  EXPECT_EQ(placed[0].fields[17], "100");
  EXPECT_EQ(placed[0].fields[18], "MKT");
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, ASilentGatewayShowsSinceWhenUntilTheReconnect) {
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(connected(run));
  // The gateway keeps the socket and answers nothing: after 300 ms the probe goes out and the
  // header says since when nothing came; then the connection is given up.
  gateway_->set_fault(sim::Fault::go_silent);
  const std::regex silent("no data since \\d\\d:\\d\\d:\\d\\d");
  ASSERT_TRUE(run.wait_for([&](const VirtualTerminal& s) {
    return std::regex_search(s.row(0), silent);
  })) << run.screen().text();
  ASSERT_TRUE(shows(run, "connection lost: "));
  gateway_->set_fault(sim::Fault::none);
  ASSERT_TRUE(shows(run, "Reconnected: DU1234567"));
  ASSERT_TRUE(run.wait_for([&](const VirtualTerminal& s) {
    return !std::regex_search(s.row(0), silent) && s.row(0).find("connected") != std::string::npos;
  })) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiProgram, ALongTableScrollsInItsPaneWithTheSelectionInSight) {
  auto scenario = steady_scenario();
  ASSERT_FALSE(scenario.positions.empty());
  const sim::PositionSpec model = scenario.positions.front();
  for (int i = 0; i < 20; ++i) {
    sim::PositionSpec more = model;
    more.contract.symbol = "SYM" + std::to_string(i);
    more.position = "10";
    scenario.positions.push_back(more);
  }
  auto gateway = sim::SimGateway::start(std::move(scenario));
  ASSERT_TRUE(gateway.has_value()) << gateway.error();
  gateway_ = std::move(*gateway);
  port_ = gateway_->port();
  configure(debug_log_lines());
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "Positions (22) 1-4"));
  // Six rows down: the seventh position (SYM4) is selected, and the pane has scrolled so that
  // it is the last row shown.
  run.type("jjjjjj");
  ASSERT_TRUE(shows(run, "Positions (22) 4-7"));
  // The frame may reach the terminal in more than one read: wait until its rows are there too.
  const auto sym4_row = [](const VirtualTerminal& screen) {
    const auto rows = screen.rows();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      if (rows[static_cast<std::size_t>(r)].starts_with("SYM4 ")) return r;
    }
    return -1;
  };
  const bool drawn = run.wait_for([&](const VirtualTerminal& screen) {
    const int r = sym4_row(screen);
    return r > 0 && screen.cell(r, 0).attrs.reverse != 0u;
  });
  ASSERT_TRUE(drawn) << "SYM4 is not shown selected:\n" << run.screen().text();
  const int selected = sym4_row(run.screen());
  EXPECT_EQ(run.screen().cell(selected - 1, 0).attrs.reverse, 0u);
  // Enter makes the selected row's symbol the active one.
  run.type("\r");
  ASSERT_TRUE(shows(run, "SYM4  "));
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

}  // namespace
}  // namespace velmo
