// The trading commands as a trader runs them: the built velmo-cli against the simulated
// gateway in this process. Each run checks what reached the gateway (nothing at all where
// nothing may), the exit status, what was printed and the audit lines, written under a
// scratch XDG_STATE_HOME so that no run touches a real log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>
#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"
#include "trading/audit_file.h"

namespace velmo {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

/// Far above any run's real time: only a hang reaches it.
constexpr auto kHangBound = 60s;

// Starts a simulated gateway in the test process, writes a configuration pointing at its port, and
// runs the built program as a child process against it. A test then compares three views of the
// same run: the messages the gateway received, the exit status with the two output streams, and
// the audit log under the temporary home. The gateway and the log outlive a single run, so a
// second command in the same test sees the effects of the first, and the counts add up. The
// gateway has to exist before the configuration is written, and a replaced gateway needs the
// configuration written again.
class TradeProgram : public ::testing::Test {
 protected:
  // The gateway starts first because write_config asks it for its port.
  void SetUp() override {
    auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    auto gateway = sim::SimGateway::start(std::move(*scenario));
    ASSERT_TRUE(gateway.has_value()) << gateway.error();
    gateway_ = std::move(*gateway);
    write_config("");
  }

  // The extra text follows the [broker] table, so it must open with a table header of its own;
  // bare keys would be read as part of [broker]. Needs a running gateway, and has to be called
  // again whenever gateway_ is replaced.
  void write_config(const std::string& extra) {
    test::write_file(home_ / ".config/velmo/config.toml",
                     "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws\"\n"
                     "gateway_address = \"127.0.0.1:" +
                         std::to_string(gateway_->port()) + "\"\n" + extra);
  }

  // Blocks until the program ends or is killed at the bound, in which case the exit code is -1.
  // The child gets exactly these environment variables, so the developer's own settings do not
  // leak in, and HOME leads it to the configuration written above.
  test::RunResult run(const std::vector<std::string>& args) {
    return test::run_process(
        VELMO_CLI_PATH, args,
        {"HOME=" + home_.path().string(), "XDG_STATE_HOME=" + (home_.path() / "state").string(),
         "PATH=/usr/bin:/bin"},
        kHangBound);
  }

  std::vector<std::string> audit_lines() const { return test::audit_lines(home_.path() / "state"); }

  // Counts what the current gateway has received since it started, over all runs against it.
  std::size_t orders_placed() const { return gateway_->received(tws::out::kPlaceOrder).size(); }

  test::TempDir home_;
  std::unique_ptr<sim::SimGateway> gateway_;
};

struct InvalidCase {
  const char* name;
  std::vector<std::string> args;
  // 1 for an action that was understood and refused, 2 for a command line that does not parse. The
  // test also derives from it whether audit lines are expected.
  int exit_code;
  std::string error;
};

TEST_F(TradeProgram, InvalidInputEndsBeforeConnecting) {
  const InvalidCase cases[] = {
      {"quantity 0", {"buy", "AAPL", "0"}, 1, "The quantity must be a finite number above 0"},
      {"negative quantity", {"sell", "AAPL", "-5"}, 1, "above 0"},
      {"infinite quantity", {"buy", "AAPL", "inf"}, 1, "above 0"},
      {"limit 0", {"buy", "AAPL", "1", "--limit", "0"}, 1, "The limit price must be"},
      {"empty symbol", {"buy", "", "1"}, 1, "The symbol must not be empty"},
      {"unprintable symbol", {"buy", "AA\x1b[2JPL", "1"}, 1, "cannot be printed"},
      {"quantity not a number", {"buy", "AAPL", "ten"}, 2, "'ten' is not a number"},
      {"limit not a number", {"buy", "AAPL", "1", "--limit", "1,5"}, 2, "is not a number"},
      {"unknown time in force", {"buy", "AAPL", "1", "--tif", "FOK"}, 2, "--tif"},
      {"wait and no-wait", {"buy", "AAPL", "1", "--wait", "5", "--no-wait"}, 2, "excludes"},
      {"cancel without ids", {"cancel"}, 2, "give the order ids, or --all"},
      {"close half and quantity", {"close", "AAPL", "--half", "--quantity", "3"}, 2, "excludes"},
      {"locate is a DXtrade service",
       {"locate", "AAPL", "100"},
       1,
       "short locates are a DXtrade service"},
      {"locate accept on IB", {"locate", "accept", "7"}, 1, "short locates are a DXtrade service"},
  };
  for (const auto& c : cases) {
    // The log grows across the cases, so each one is measured against its length just before the
    // run.
    const std::size_t logged = audit_lines().size();
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    // A refused action is logged (intent, then refused); a command line that does not parse
    // is no action.
    const auto lines = audit_lines();
    if (c.exit_code == 1) {
      // An assertion that stops the test, because the checks below call back() on the lines, which
      // must not be empty.
      ASSERT_EQ(lines.size(), logged + 2) << c.name;
      EXPECT_THAT(lines.back(), HasSubstr("\"outcome\":\"refused\"")) << c.name;
      // The symbol with an escape character is refused, yet it is still logged; the raw escape
      // must not end up in the log.
      EXPECT_EQ(lines.back().find('\x1b'), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(lines.size(), logged) << c.name;
    }
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name << ": an escape reached stderr";
    EXPECT_EQ(r.out, "") << c.name;
  }
  // Checked once after the loop, and so covers all the cases: even the refused ones, which parse
  // correctly, must not open a connection.
  EXPECT_EQ(gateway_->connections_accepted(), 0u) << "an invalid command connected";
}

TEST_F(TradeProgram, GlobalOptionsStandBeforeOrAfterAndTifIsCaseInsensitive) {
  // A quantity of 0 is refused before connecting, so the whole JSON document is predictable and
  // can be compared exactly, with null for the account and the order ids.
  const auto before = run({"--json", "buy", "AAPL", "0"});
  const auto after = run({"buy", "AAPL", "0", "--json"});
  EXPECT_EQ(before.exit_code, 1) << before.err;
  EXPECT_EQ(after.exit_code, 1) << after.err;
  for (const auto* r : {&before, &after}) {
    EXPECT_EQ(r->out,
              "{\"action\":\"buy\",\"account\":null,\"symbol\":\"AAPL\",\"side\":\"BUY\","
              "\"quantity\":0.0,\"type\":\"MARKET\",\"limit_price\":null,\"time_in_force\":"
              "\"DAY\",\"order_id\":null,\"order_ref\":null,\"status\":\"refused\",\"reason\":"
              "\"The quantity must be a finite number above 0, not 0\"}\n");
  }
  // The exit status tells the two outcomes apart: an unknown time in force would not parse and
  // would give 2, as FOK does above, while 1 means that gtc was accepted.
  const auto lower = run({"buy", "AAPL", "0", "--tif", "gtc"});
  EXPECT_EQ(lower.exit_code, 1) << "gtc is GTC, so only the quantity is refused: " << lower.err;
}

TEST_F(TradeProgram, DryRunSendsNoOrder) {
  const auto r = run({"buy", "AAPL", "10", "--limit", "150.25", "--dry-run"});
  EXPECT_EQ(orders_placed(), 0u) << "a dry run placed an order";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Dry run: BUY 10 AAPL LMT 150.25 DAY, account DU1234567"));
  EXPECT_THAT(r.out, HasSubstr("  orderType=LMT\n  lmtPrice=150.25\n  tif=DAY\n"));
  const auto lines = audit_lines();
  // One action leaves two lines, the intent first and then the outcome.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("\"outcome\":\"dry-run\""));
  EXPECT_THAT(lines[0], HasSubstr("\"action\":\"buy\""));
  EXPECT_THAT(lines[0], HasSubstr("\"outcome\":\"intent\""));
  // Only the owner may read or write the log.
  EXPECT_EQ(test::file_mode(test::audit_file(home_.path() / "state")), 0600u);
}

TEST_F(TradeProgram, ALiveAccountWithoutYesIsRefusedAndNothingIsSent) {
  // With this setting on, the next test's order goes through when given --yes, so what stops this
  // one is the missing confirmation. The child's standard input is closed, so no prompt can be
  // answered either.
  write_config("[account]\nallow_live = true\n");
  const auto r = run({"buy", "AAPL", "1", "--account", "U9876543"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("LIVE account U9876543: not sent without confirmation (answer the "
                               "prompt on a terminal, or pass --yes)"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(orders_placed(), 0u);
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("\"account\":\"U9876543\""));
  EXPECT_THAT(lines[1], HasSubstr("\"outcome\":\"refused\""));
}

TEST_F(TradeProgram, ALiveAccountWithYesIsSentOnce) {
  write_config("[account]\nallow_live = true\n");
  const auto r = run({"sell", "AAPL", "1", "--account", "U9876543", "--yes", "--no-wait"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Sending SELL 1 AAPL MKT DAY to LIVE account U9876543"));
  // With --no-wait the program does not wait for an answer, but the order must have reached the
  // gateway by the time it exits.
  EXPECT_EQ(orders_placed(), 1u);
}

TEST_F(TradeProgram, CancelAllTakesTheWorkingOrdersOfTheSymbolWithOnePairEach) {
  const auto r = run({"cancel", "--all", "--symbol", "AAPL"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Compared as a whole, so a line about any other order would fail.
  EXPECT_EQ(r.out, "Order 11 CANCELLED, account DU1234567\n");
  const auto cancels = gateway_->received(tws::out::kCancelOrder);
  ASSERT_EQ(cancels.size(), 1u);
  // Guards the access to index 2, where the cancelled order's id is expected.
  ASSERT_GE(cancels[0].fields.size(), 3u);
  EXPECT_EQ(cancels[0].fields[2], "11");
  const auto lines = audit_lines();
  // A single intent and outcome pair, because one order matched; the symbol is already in the
  // intent line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("\"symbol\":\"AAPL\""));
  EXPECT_THAT(lines[1], HasSubstr("\"outcome\":\"cancelled\""));
}

TEST_F(TradeProgram, APaperOrderIsSentOnceWithItsTicket) {
  const auto r = run({"buy", "AAPL", "5", "--tif", "gtc", "--no-wait"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Sending BUY 5 AAPL MKT GTC to paper account DU1234567"));
  // A part only, since the line begins with the order's id. The lower-case gtc from the command
  // line must appear as GTC here and in the announcement on standard error.
  EXPECT_THAT(r.out, HasSubstr("SENT: BUY 5 AAPL MKT GTC, account DU1234567"));
  EXPECT_EQ(orders_placed(), 1u);
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  // Without waiting, the outcome can only say that the order was sent, not what became of it.
  EXPECT_THAT(lines[1], HasSubstr("\"outcome\":\"sent\""));
}

TEST_F(TradeProgram, AnOffTickLimitIsRefusedBeforeSending) {
  // 150.253 falls between the valid prices 150.25 and 150.26. Without --round the program must
  // name both and send nothing, rather than pick one itself.
  const auto r = run({"sell", "AAPL", "1", "--limit", "150.253"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("nearest valid prices 150.25 or 150.26 (or pass --round)"));
  EXPECT_EQ(orders_placed(), 0u);
}

TEST_F(TradeProgram, CancelOfAnOrderNoLongerWorkingNamesTheGatewaysReason) {
  const auto first = run({"cancel", "11"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Order 11 CANCELLED, account DU1234567\n");
  // The gateway lives in the test process, so it remembers that the first run cancelled order 11
  // and refuses the second request.
  const auto again = run({"cancel", "11", "--json"});
  EXPECT_EQ(again.exit_code, 1) << again.err;
  EXPECT_THAT(again.err, HasSubstr("Order 11 not cancelled: "));
  EXPECT_THAT(again.err, HasSubstr("10148"));
  EXPECT_THAT(again.out, HasSubstr("\"status\":\"rejected\""));
  // Two lines for each of the two runs: a refused cancel is logged in full as well.
  EXPECT_EQ(audit_lines().size(), 4u);
}

TEST_F(TradeProgram, CloseOfHalfAnOddPositionSendsWholeSharesOnce) {
  // DU7654321 holds 12.5 SPY: half is 6.25, and whole shares make it 6.
  const auto r = run({"close", "SPY", "--half", "--account", "DU7654321", "--no-wait"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Sending SELL 6 SPY MKT DAY to paper account DU7654321"));
  const auto placed = gateway_->received(tws::out::kPlaceOrder);
  ASSERT_EQ(placed.size(), 1u);
  // PLACE_ORDER's 4th field is the symbol, the 17th the action, the 18th the quantity.
  const auto& fields = placed[0].fields;
  // The highest index read below is 18, so at least 19 fields are needed.
  ASSERT_GE(fields.size(), 19u);
  EXPECT_EQ(fields[3], "SPY");
  EXPECT_EQ(fields[16], "SELL");
  EXPECT_EQ(fields[17], "6");
  EXPECT_EQ(fields[18], "MKT");
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("\"action\":\"close\""));
  // The log has to show the quantity actually sent, 6, and not the computed half of 6.25.
  EXPECT_THAT(lines[0], HasSubstr("\"quantity\":6.0"));
}

TEST_F(TradeProgram, CloseWithNothingToCloseSendsNothing) {
  const auto none = run({"close", "MSFT"});  // a position of 0
  EXPECT_EQ(none.exit_code, 1) << none.err;
  EXPECT_THAT(none.err, HasSubstr("No position in MSFT to close"));
  // One share more than is held. The program must refuse instead of selling into a short position
  // or quietly reducing the quantity to 100.
  const auto above = run({"close", "AAPL", "--quantity", "101"});
  EXPECT_EQ(above.exit_code, 1) << above.err;
  EXPECT_THAT(above.err, HasSubstr("--quantity 101 is above the position of 100"));
  // Covers both runs above, since the gateway keeps its count between them.
  EXPECT_EQ(orders_placed(), 0u);
}

// Each answer the gateway can give a new order, as the trader sees it: the outcome line, the
// exit status, the audit outcome, and the order sent exactly once.
struct OutcomeCase {
  const char* name;
  std::vector<std::string> args;
  // Changes the loaded scenario before the gateway starts, for instance to leave only 2 shares
  // available at the quote.
  std::function<void(sim::Scenario&)> market;  // may be empty
  sim::Fault fault = sim::Fault::none;
  int exit_code;
  // Empty for the unanswered order: with no outcome to report, the message goes to standard error
  // only.
  std::string out;    // the whole of standard output
  std::string err;    // a part of standard error ("" for none to check)
  std::string audit;  // the outcome line's outcome
};

TEST_F(TradeProgram, EachAnswerOfTheGatewayHasItsExitStatus) {
  const std::string kTail = ", account DU1234567\n";
  const OutcomeCase cases[] = {
      {"a limit below the ask rests",
       {"buy", "AAPL", "10", "--limit", "150.25"},
       {},
       sim::Fault::none,
       0,
       "Order 101 WORKING: BUY 10 AAPL LMT 150.25 DAY" + kTail,
       "",
       "working"},
      {"a market order fills at the quote",
       {"buy", "AAPL", "5"},
       {},
       sim::Fault::none,
       0,
       "Order 101 FILLED: BUY 5 AAPL MKT DAY" + kTail,
       "",
       "filled"},
      {"a marketable limit fills",
       {"sell", "AAPL", "5", "--limit", "185.50", "--tif", "gtc"},
       {},
       sim::Fault::none,
       0,
       "Order 101 FILLED: SELL 5 AAPL LMT 185.50 GTC" + kTail,
       "",
       "filled"},
      {"part of it fills, the rest works",
       {"buy", "AAPL", "5"},
       [](sim::Scenario& s) { s.order_handling.available_at_quote = 2; },
       sim::Fault::none,
       0,
       "Order 101 PARTIALLY_FILLED: BUY 5 AAPL MKT DAY" + kTail,
       "",
       "partially_filled"},
      {"a closed market keeps it PreSubmitted, which is acknowledged",
       {"buy", "AAPL", "5"},
       [](sim::Scenario& s) { s.order_handling.market_closed = true; },
       sim::Fault::none,
       0,
       "Order 101 WORKING: BUY 5 AAPL MKT DAY" + kTail,
       "",
       "working"},
      {"insufficient funds",
       {"buy", "AAPL", "590", "--limit", "185.52"},
       {},
       sim::Fault::none,
       1,
       "Order 101 REJECTED: BUY 590 AAPL LMT 185.52 DAY" + kTail,
       "Order 101 rejected: Order rejected - reason:YOUR ORDER IS NOT ACCEPTED",
       "rejected"},
      {"an unknown symbol",
       {"buy", "ZZZZ", "1"},
       {},
       sim::Fault::none,
       1,
       "Order 101 REJECTED: BUY 1 ZZZZ MKT DAY" + kTail,
       "No security definition has been found for the request",
       "rejected"},
      {"no answer within the wait",
       {"buy", "AAPL", "1", "--wait", "1"},
       {},
       sim::Fault::ignore_orders,
       3,
       "",
       "No answer for order 101 within 1 s: the order may be working: check `velmo-cli orders`",
       "unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each case, because the case may alter the scenario and the gateway then
    // takes it over; nothing carries over to the next row.
    auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    // Most rows leave this empty, and calling an empty std::function throws.
    if (c.market) c.market(*scenario);
    // Each case gets a new gateway, the first one replacing the gateway from SetUp. That is why
    // the order id is 101 in every row and why the count of orders below starts from zero.
    gateway_.reset();
    auto gateway = sim::SimGateway::start(std::move(*scenario), {.port = 0, .fault = c.fault});
    ASSERT_TRUE(gateway.has_value()) << gateway.error();
    gateway_ = std::move(*gateway);
    // The new gateway may listen on another port, so the configuration must follow the assignment
    // above.
    write_config("");
    // Removes the previous case's log; otherwise the exact match on two outcomes below would fail
    // from the second row on.
    std::filesystem::remove_all(home_.path() / "state");

    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    // Holds for the unanswered order as well: the gateway records it without replying, and the
    // program must not send it again, since the first one may be working.
    EXPECT_EQ(orders_placed(), 1u) << "the order was not sent exactly once";
    EXPECT_THAT(test::audit_outcomes(home_.path() / "state"),
                ::testing::ElementsAre("intent", c.audit));
    const auto lines = audit_lines();
    ASSERT_FALSE(lines.empty());
    // The reference is already in the intent line, so an order that ends as unconfirmed has one on
    // record too.
    EXPECT_THAT(lines[0], HasSubstr("\"order_ref\":\"velmo-"));
  }
}

}  // namespace
}  // namespace velmo
