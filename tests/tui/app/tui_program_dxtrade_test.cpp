// velmo-tui against the simulated DXtrade server in this process, with the login in the keyring
// of a fresh user namespace (CTest starts this binary only there): the screen with its
// short-locate pane, an Alt hotkey that sells at the bid less its offset, and a short locate
// asked for, offered and accepted from the keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/keyring_store.h"
#include "tui_run.h"

namespace velmo {
namespace {

namespace dx = velmo::sim::dxtrade;
using namespace std::chrono_literals;
using test::masked_rows;
using test::screen_has;
using test::shows;
using test::TerminalRun;
using ::testing::HasSubstr;

// Each test gets its own server, keyring entries and settings from SetUp, then runs the program in
// a terminal of 24 by 80 and reads its screen. Most checks wait for a text to appear, since the
// program draws in its own time.
class TuiDxtradeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes before the keyring is touched: outside the private namespace the login below
    // would be written to the user's own keyring. A skip in SetUp also keeps the test's body from
    // running.
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
    auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    // Port 0 lets the system pick a free port, so runs side by side do not collide.
    auto server = dx::SimDxtrade::start(*scenario, {.port = 0});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    KeyringCredentialStore store;
    ASSERT_TRUE(store.set_secret("username", "velmo.paper@example.com"));
    ASSERT_TRUE(store.set_secret("password", "paper-Pa55word!"));
    // Written only now because the settings need the address of the running server, whose port is
    // not known before it has started.
    setup_.write_config("broker_type = \"dxtrade\"\nbase_url = \"" + server_->base_url() + "\"\n",
                        "[tui]\ndebug_log = \"" + (setup_.home() / "debug.log").string() + "\"\n");
  }

  std::size_t requests_to(std::string_view path) const { return server_->requests(path).size(); }

  /// Waits for the first state, then makes the first position (AAPL) active with Enter.
  ::testing::AssertionResult aapl_active(TerminalRun& run) {
    // Failures are returned and not asserted, so the calling test stops at its own line with the
    // reason from here.
    if (!run.started()) return ::testing::AssertionFailure() << "the program did not start";
    if (auto up = shows(run, "Connected: PAPER-1001"); !up) return up;
    // Enter is typed only after the connection is reported; sent earlier, it could come before
    // there is a position to pick.
    run.type("\r");
    return shows(run, "AAPL  bid 189.50 x 400  ask 189.55 x 500");
  }

  // Declared before the setup, so it is destroyed after it; a test's TerminalRun is local to the
  // body and ends before both.
  std::unique_ptr<dx::SimDxtrade> server_;
  test::TuiSetup setup_{"", ""};
};

TEST_F(TuiDxtradeProgram, ScreenShowsTheAccountAndItsShortLocates) {
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "Connected: PAPER-1001"));
  ASSERT_TRUE(shows(run, "Short locates ("));
  const auto title = [](const std::string& text) { return test::rule(text, 80); };
  // What changes from run to run, the clock times and the port, is masked on the screen before the
  // comparison. The 24 rows are full: the five panes take 5, 5, 3, 3 and 4, and the other four are
  // the header, metrics, quote and keys lines.
  const std::vector<std::string> golden{
      "velmo-tui  PAPER   connected  dxtrade  PAPER-1001 (Paper Margin \u2014 \u00c9quit hh:mm:ss",
      "Equity 102450.75  Cash 61200.00  Avail 84210.55  P&L +1234.50  Margin 18240.20",
      title(" Positions (3) "),
      "Symbol              Qty     Avg cost        Last    Unreal P&L",
      "AAPL                100       182.50           -             -",
      "TSLA                -50       242.00           -             -",
      "MSFT               25.5       420.00           -             -",
      title(" Orders (3) "),
      "Id        Symbol   Side Type        Qty  Filled     Price Status           TIF",
      "50001     AAPL     BUY  LIMIT       100       0    180.25 WORKING          GTC",
      "50002     TSLA     SELL LIMIT        40      15    245.00 PARTIALLY_FILLED DAY",
      "50003     MSFT     SELL STOP       25.5       0         - WORKING          GTC",
      title(" Fills today (0) "),
      "Time      Symbol   Side      Qty      Price Order        Commission",
      "",
      "No active instrument: Enter on a row, or / to search",
      title(" Short locates (1) "),
      "Id       Symbol        Qty Status       Rate      Total Expires",
      "7001     GME           200 Quoted     0.0400       8.00 2025-01-03Thh:mm:ssZ",
      title(" Messages (2) "),
      "hh:mm:ss Connecting to http://127.0.0.1:port...",
      "hh:mm:ss Connected: PAPER-1001",
      "",
      "Tab:pane j/k:row Enter:pick /:search a:accounts c:cancel L:locate ?:help q:quit"};
  // A frame may reach the terminal in more than one read: give the rest of it time.
  run.wait_for([&](const test::VirtualTerminal& s) { return masked_rows(s) == golden; });
  // The result of the wait above is not used: if the screen never matches, this comparison fails
  // and shows which rows differ.
  EXPECT_THAT(masked_rows(run.screen()), ::testing::ElementsAreArray(golden))
      << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

TEST_F(TuiDxtradeProgram, AnAltHotkeySellsAtTheBidLessItsOffset) {
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(aapl_active(run));
  // Picking the instrument must not send anything, and the zero here makes the count of one below
  // belong to the hotkey.
  EXPECT_EQ(requests_to("/api/orders/single"), 0u) << "an order before the key";
  // Alt+1 (ESC 1): sell 1 at the bid less 0.05.
  run.type(
      "\x1b"
      "1");
  // Waits on the server's side first, so a missing order is told apart from one that was sent but
  // not shown. The bid is 189.50, and less 0.05 it gives the limit of 189.45.
  ASSERT_TRUE(server_->wait_for_requests("/api/orders/single", 1, 10s))
      << "no order reached the server:\n"
      << run.screen().text();
  ASSERT_TRUE(shows(run, "SELL 1 AAPL LMT 189.45 DAY"));
  const auto placed = server_->requests("/api/orders/single");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_THAT(placed[0].body, HasSubstr("\"limitPrice\":189.45"));
  EXPECT_THAT(placed[0].body, HasSubstr("\"orderSide\":\"SELL\""));
  // DXtrade gives a sell its quantity as a negative number.
  EXPECT_THAT(placed[0].body, HasSubstr("\"quantity\":-1,"));
  // It fills at once (the limit is below the bid), and the fills pane shows it.
  ASSERT_TRUE(shows(run, "Fills today (1)")) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
  // Counted again after the program has ended, when no late or repeated request can still arrive.
  EXPECT_EQ(requests_to("/api/orders/single"), 1u) << "an order was sent twice";
}

TEST_F(TuiDxtradeProgram, AShortLocateIsAskedOfferedAndAccepted) {
  TerminalRun run(setup_.exec(), 24, 80, "");
  // The locate is for the active instrument: the dialog is given a quantity and no symbol, so AAPL
  // has to be active before it opens.
  ASSERT_TRUE(aapl_active(run));
  run.type("L");
  ASSERT_TRUE(shows(run, "Short locate"));
  run.type("100\r");
  // The offer comes from the server, so the second Enter has to wait for it; typed too soon, it
  // would not be an answer to the offer.
  ASSERT_TRUE(shows(run, "Enter accepts, d declines"));
  EXPECT_TRUE(screen_has(run.screen(), ": 100 AAPL")) << run.screen().text();
  run.type("\r");
  ASSERT_TRUE(shows(run, " accepted"));
  EXPECT_TRUE(screen_has(run.screen(), "Locate offer ")) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

// The server drops the channel while the program runs, and the program has to come back without a
// key being pressed.
TEST_F(TuiDxtradeProgram, AClosedPushChannelIsReconnected) {
  TerminalRun run(setup_.exec(), 24, 80, "");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(shows(run, "Connected: PAPER-1001"));
  server_->close_push_channels();
  // The loss is awaited before the reconnection, so the test shows that the program noticed the
  // closed channel.
  ASSERT_TRUE(shows(run, "connection lost: "));
  ASSERT_TRUE(shows(run, "Reconnected: PAPER-1001"));
  // "connected" is also part of "reconnected", so the header must hold the one and be free of
  // "reconnect" before the state counts as settled.
  ASSERT_TRUE(run.wait_for([](const test::VirtualTerminal& s) {
    return s.row(0).find("connected") != std::string::npos &&
           s.row(0).find("reconnect") == std::string::npos;
  })) << run.screen().text();
  // The positions must be on the screen after the reconnection too, and not just the header's word
  // for it.
  EXPECT_TRUE(screen_has(run.screen(), "Positions (3)")) << run.screen().text();
  run.type("q");
  EXPECT_EQ(run.wait(test::kTerminalWait), 0);
}

}  // namespace
}  // namespace velmo
