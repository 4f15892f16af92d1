// The trading commands as a trader runs them against the simulated DXtrade server in this
// process: the built velmo-cli, with the login in the keyring of a fresh user namespace (CTest
// starts this binary only there) and the audit log under a scratch XDG_STATE_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"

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
    auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    auto server = dx::SimDxtrade::start(*scenario, {});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    KeyringCredentialStore store;
    ASSERT_TRUE(store.set_secret("username", "velmo.paper@example.com"));
    ASSERT_TRUE(store.set_secret("password", "paper-Pa55word!"));
    test::write_file(
        home_ / ".config/velmo/config.toml",
        "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + server_->base_url() + "\"\n");
  }

  test::RunResult run(const std::vector<std::string>& args) {
    // Short handshake windows: the run's own bounds are not what is tested here.
    return test::run_process(
        VELMO_CLI_PATH, args,
        {"HOME=" + home_.path().string(), "XDG_STATE_HOME=" + (home_.path() / "state").string(),
         "PATH=/usr/bin:/bin", "VELMO_TEST_TIMINGS=300"},
        kHangBound);
  }

  std::vector<std::string> audit_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(home_.path() / "state/velmo/audit.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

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
  EXPECT_TRUE(dry.exit_code == 0 ||
              dry.err.find("Order preview not supported") != std::string::npos)
      << dry.err;
  const auto nothing = run({"close", "NFLX"});
  EXPECT_EQ(nothing.exit_code, 1) << nothing.err;
  EXPECT_THAT(nothing.err, HasSubstr("No position in NFLX to close"));
  EXPECT_EQ(requests_to("/api/orders/single"), 0u) << "an order was placed";
  EXPECT_EQ(requests_to("/api/positions/close"), 0u) << "a position was closed";
}

}  // namespace
}  // namespace velmo
