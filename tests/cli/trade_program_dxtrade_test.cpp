// The trading commands as a trader runs them against the simulated DXtrade server in this
// process: the built velmo-cli, with the login in the keyring of a fresh user namespace (CTest
// starts this binary only there) and the audit log under a scratch XDG_STATE_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"
#include "trading/audit_file.h"

namespace velmo {
namespace {

namespace dx = velmo::sim::dxtrade;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr auto kHangBound = 60s;

class DxtradeTradeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
    ASSERT_NO_FATAL_FAILURE(start({}));
    if (!server_) return;
    KeyringCredentialStore store;
    ASSERT_TRUE(store.set_secret("username", "velmo.paper@example.com"));
    ASSERT_TRUE(store.set_secret("password", "paper-Pa55word!"));
    test::write_file(
        home_ / ".config/velmo/config.toml",
        "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server_->base_url() + "\"\n");
  }

  void start(dx::FaultSet faults) {
    server_.reset();
    auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    auto server = dx::SimDxtrade::start(*scenario, {.port = 0, .faults = faults});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  test::RunResult run(const std::vector<std::string>& args) {
    // Short handshake windows: the run's own bounds are not what is tested here.
    return test::run_process(
        VELMO_CLI_PATH, args,
        {"HOME=" + home_.path().string(), "XDG_STATE_HOME=" + (home_.path() / "state").string(),
         "PATH=/usr/bin:/bin", "VELMO_TEST_TIMINGS=300"},
        kHangBound);
  }

  std::vector<std::string> audit_lines() const { return test::audit_lines(home_.path() / "state"); }

  std::size_t requests_to(std::string_view path) const { return server_->requests(path).size(); }

  test::TempDir home_;
  std::unique_ptr<dx::SimDxtrade> server_;
};

TEST_F(DxtradeTradeProgram, LocateShowsTheOfferAndAcceptTakesIt) {
  const auto offer = run({"locate", "AAPL", "100"});
  ASSERT_EQ(offer.exit_code, 0) << offer.err;
  EXPECT_THAT(offer.err, HasSubstr("Sending short locate of 100 AAPL to paper account"));
  EXPECT_THAT(offer.out, ::testing::MatchesRegex("Locate offer [0-9]+: 100 AAPL at [0-9.]+ per "
                                                 "share, total [0-9.]+, expires "
                                                 "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\n"));
  const std::string id = offer.out.substr(13, offer.out.find(':') - 13);
  const auto accepted = run({"locate", "accept", id});
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_THAT(accepted.out, HasSubstr("Locate offer " + id + " accepted"));
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("\"action\":\"locate\""));
  EXPECT_THAT(lines[1], HasSubstr("\"outcome\":\"quoted\""));
  EXPECT_THAT(lines[3], HasSubstr("\"action\":\"locate-accept\""));
  EXPECT_THAT(lines[3], HasSubstr("\"outcome\":\"accepted\""));
}

TEST_F(DxtradeTradeProgram, ARefusedDeclineIsStatus1WithThePlatformsAnswer) {
  const auto r = run({"locate", "decline", "no-such-offer"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Locate offer no-such-offer not declined: "));
}

TEST_F(DxtradeTradeProgram, DryRunAndRefusalsPlaceNoOrder) {
  const auto dry = run({"buy", "AAPL", "1", "--limit", "150.25", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // The exact body, and the pre-check's answer, which places nothing.
  EXPECT_THAT(dry.out, HasSubstr("Dry run: BUY 1 AAPL LMT 150.25 DAY, account PAPER-1001"));
  EXPECT_THAT(dry.out, HasSubstr("\"limitPrice\":150.25,\"orderSide\":\"BUY\""));
  EXPECT_THAT(dry.out, HasSubstr("Pre-check: {\"allowed\":true"));
  EXPECT_EQ(requests_to("/api/prospectiveMetrics/orders/single"), 1u);
  // Limits of the [trading] table refuse before anything is sent, inclusive at the bound.
  test::write_file(home_ / ".config/velmo/config.toml",
                   "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server_->base_url() +
                       "\"\n[trading]\nmax_order_quantity = 10\nmax_order_notional = 1000\n");
  const auto too_many = run({"buy", "AAPL", "11", "--limit", "1.00"});
  EXPECT_EQ(too_many.exit_code, 1) << too_many.err;
  EXPECT_THAT(too_many.err, HasSubstr("max_order_quantity"));
  const auto too_dear = run({"buy", "AAPL", "6", "--limit", "180.25"});
  EXPECT_EQ(too_dear.exit_code, 1) << too_dear.err;
  EXPECT_THAT(too_dear.err, HasSubstr("max_order_notional"));
  const auto market = run({"buy", "AAPL", "6"});  // 6 x the ask 189.55 is past 1000
  EXPECT_EQ(market.exit_code, 1) << market.err;
  EXPECT_THAT(market.err, HasSubstr("max_order_notional"));
  const auto nothing = run({"close", "NFLX"});
  EXPECT_EQ(nothing.exit_code, 1) << nothing.err;
  EXPECT_THAT(nothing.err, HasSubstr("No position in NFLX to close"));
  EXPECT_EQ(requests_to("/api/orders/single"), 0u) << "an order was placed";
  EXPECT_EQ(requests_to("/api/positions/close"), 0u) << "a position was closed";
}

// Each answer the platform can give a new order, as the trader sees it: the outcome line, the
// exit status, the audit outcome, and the order posted exactly once.
TEST_F(DxtradeTradeProgram, EachAnswerOfThePlatformHasItsExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    dx::FaultSet faults;
    int exit_code;
    std::string out;  // the whole of standard output
    std::string err;  // a part of standard error ("" for none to check)
    std::string audit;
  };
  const std::string kTail = ", account PAPER-1001\n";
  const Case cases[] = {
      {"a limit below the ask rests",
       {"buy", "AAPL", "5", "--limit", "180.25"},
       {},
       0,
       "Order 90001 WORKING: BUY 5 AAPL LMT 180.25 DAY" + kTail,
       "",
       "working"},
      {"a market order fills at the quote",
       {"buy", "AAPL", "5"},
       {},
       0,
       "Order 90001 FILLED: BUY 5 AAPL MKT DAY" + kTail,
       "",
       "filled"},
      {"part of it fills, the rest works",
       {"buy", "AMD", "50"},
       {},
       0,
       "Order 90001 PARTIALLY_FILLED: BUY 50 AMD MKT DAY" + kTail,
       "",
       "partially_filled"},
      {"insufficient funds",
       {"buy", "AAPL", "1000"},
       {},
       1,
       "Order 90001 REJECTED: BUY 1000 AAPL MKT DAY" + kTail,
       "Order 90001 rejected: Insufficient funds: the order needs ",
       "rejected"},
      {"rejected by the knob",
       {"buy", "AAPL", "1"},
       {dx::Fault::insufficient_funds},
       1,
       "Order 90001 REJECTED: BUY 1 AAPL MKT DAY" + kTail,
       "Order 90001 rejected: ",
       "rejected"},
      {"an unknown symbol",
       {"sell", "ZZZZ", "1"},
       {},
       1,
       "",
       "Order rejected: unknown symbol ZZZZ",
       "failed"},
      {"no answer within the wait",
       {"buy", "AAPL", "1", "--wait", "1"},
       {dx::Fault::silent_orders},
       3,
       "",
       "No answer for order 90001 within 1 s: the order may be working: check `velmo-cli orders`",
       "unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(c.faults));
    test::write_file(
        home_ / ".config/velmo/config.toml",
        "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server_->base_url() + "\"\n");
    std::filesystem::remove_all(home_.path() / "state");
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    EXPECT_EQ(requests_to("/api/orders/single"), 1u) << "the order was not posted exactly once";
    EXPECT_THAT(test::audit_outcomes(home_.path() / "state"),
                ::testing::ElementsAre("intent", c.audit));
  }
}

// A cancel of a working order is confirmed by the push; one of a filled order is refused in the
// platform's words; the platform's own close of a whole position is followed to its fill, and
// half of an odd position is an opposite order of whole units.
TEST_F(DxtradeTradeProgram, CancelAndCloseAsTheTraderSeesThem) {
  const auto resting = run({"buy", "AAPL", "5", "--limit", "180.25"});
  ASSERT_EQ(resting.exit_code, 0) << resting.err;
  const auto filled = run({"buy", "AAPL", "5"});
  ASSERT_EQ(filled.exit_code, 0) << filled.err;

  const auto cancelled = run({"cancel", "90001"});
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  EXPECT_THAT(cancelled.out, HasSubstr("Order 90001 CANCELLED"));
  const auto refused = run({"cancel", "90002"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_THAT(refused.err,
              HasSubstr("Order 90002 not cancelled: order 90002 is not working: COMPLETED"));
  EXPECT_EQ(requests_to("/api/orders/cancel"), 2u);

  // MSFT 25.5 in PAPER-1001: half is 12.75, whole units 12.
  const auto half = run({"close", "MSFT", "--half"});
  EXPECT_EQ(half.exit_code, 0) << half.err;
  EXPECT_THAT(half.out, HasSubstr("FILLED: SELL 12 MSFT MKT DAY, account PAPER-1001"));
  const auto whole = run({"close", "AAPL"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_THAT(whole.out, HasSubstr("FILLED: SELL 105 AAPL MKT DAY, account PAPER-1001"));
  EXPECT_EQ(requests_to("/api/positions/close"), 1u) << "the whole close is the platform's";
  EXPECT_EQ(requests_to("/api/orders/single"), 3u) << "two buys and the half close";
}

}  // namespace
}  // namespace velmo
