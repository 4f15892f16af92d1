// dxtrade::connect against the simulated DXtrade server (a second, independent peer next to
// the scripted platform of bootstrap_test): the account cases a trader meets (another account
// than the session's, none configured, none current, live, paperMoney absent), the default
// stock route written, already there, or sent over REST when the push channel is gone, and the
// failures of login and upgrade. Short timings; this executable runs with VELMO_DEBUG set, so
// every debug line is checked for the secrets of the session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim_session.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::sim_session;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kGuardTail = ". Set allow_live = true to trade on live accounts.";

std::vector<std::string> switch_targets(const sim::SimDxtrade& server) {
  std::vector<std::string> targets;
  for (const auto& r : server.requests("/api/accounts/switch")) targets.push_back(r.target);
  return targets;
}

// The account the trader asked for decides the switch, the re-handshake and what the first
// snapshot shows; the guard decides whether there is a session at all.
TEST(SimConnect, AccountCases) {
  struct Case {
    const char* name;
    std::function<void(sim::Scenario&)> edit;
    std::optional<std::string> configured;
    bool allow_live;
    std::vector<std::string> switches;
    std::size_t upgrades;
    std::optional<std::string> account;  // the snapshot's account
    std::optional<std::string> refusal;
  };
  const auto nothing = [](sim::Scenario&) {};
  const auto no_current = [](sim::Scenario& s) { s.current_account.reset(); };
  const auto live = [](sim::Scenario& s) { paper_1001(s).account["paperMoney"] = false; };
  const auto unsaid = [](sim::Scenario& s) { paper_1001(s).account.erase("paperMoney"); };
  const auto said_null = [](sim::Scenario& s) { paper_1001(s).account["paperMoney"] = nullptr; };
  const std::string to_1001 = "/api/accounts/switch?accountId=PAPER-1001";
  const std::string to_1002 = "/api/accounts/switch?accountId=PAPER-1002";
  const Case cases[] = {
      {"the current account configured",
       nothing,
       "PAPER-1001",
       false,
       {to_1001},
       1,
       "PAPER-1001",
       std::nullopt},
      {"another account configured: switch and a second channel",
       nothing,
       "PAPER-1002",
       false,
       {to_1002},
       2,
       "PAPER-1002",
       std::nullopt},
      {"no account configured: the current one, one channel",
       nothing,
       std::nullopt,
       false,
       {to_1001},
       1,
       "PAPER-1001",
       std::nullopt},
      {"no current account",
       no_current,
       std::nullopt,
       false,
       {},
       1,
       std::nullopt,
       "live account guard: account unknown is not a paper account (paperMoney=None)" + kGuardTail},
      {"no current account, live allowed",
       no_current,
       std::nullopt,
       true,
       {},
       1,
       std::nullopt,
       std::nullopt},
      {"live account",
       live,
       std::nullopt,
       false,
       {to_1001},
       1,
       std::nullopt,
       "live account guard: account PAPER-1001 is not a paper account (paperMoney=Some(false))" +
           kGuardTail},
      {"live account allowed", live, std::nullopt, true, {to_1001}, 1, "PAPER-1001", std::nullopt},
      {"paperMoney absent",
       unsaid,
       std::nullopt,
       false,
       {to_1001},
       1,
       std::nullopt,
       "live account guard: account PAPER-1001 is not a paper account (paperMoney=None)" +
           kGuardTail},
      {"paperMoney null",
       said_null,
       std::nullopt,
       false,
       {to_1001},
       1,
       std::nullopt,
       "live account guard: account PAPER-1001 is not a paper account (paperMoney=None)" +
           kGuardTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = paper_scenario();
    c.edit(scenario);
    const auto run = connect_to_sim(std::move(scenario), {}, c.configured, c.allow_live);
    ASSERT_TRUE(run.server);
    EXPECT_EQ(switch_targets(*run.server), c.switches);
    EXPECT_EQ(run.upgrades(), c.upgrades);
    if (c.refusal) {
      ASSERT_FALSE(run.session);
      EXPECT_TRUE(run.session.error().is<Error::LiveAccountGuard>());
      EXPECT_EQ(run.session.error().to_string(), *c.refusal);
      EXPECT_THAT(run.server->client_messages(), IsEmpty()) << "nothing written when refused";
      EXPECT_THAT(run.server->requests("/api/userSettings"), IsEmpty());
      continue;
    }
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    EXPECT_EQ(run.session->state.current_account_id(), c.account);
    EXPECT_EQ(run.handle().account_id(), c.account);
    if (!c.account) {
      EXPECT_THAT(run.server->client_messages(), IsEmpty()) << "no route without an account";
    }
  }
}

// A configured account the login cannot select fails the connect, naming the accounts the
// platform listed, instead of showing the figures of another one. Without a configured
// account a refused switch only prints its line: the session stays on the current account.
TEST(SimConnect, ConfiguredAccountThatCannotBeSelectedFailsTheConnect) {
  struct Case {
    const char* name;
    sim::FaultSet faults;
    std::optional<std::string> configured;
    std::size_t switches;
    std::optional<std::string> refusal;
  };
  const std::string available = " (available: PAPER-1001, PAPER-1002)";
  const Case cases[] = {
      {"not among the accounts",
       {},
       "PAPER-9999",
       0,
       "account PAPER-9999 is not managed by this login" + available},
      {"case differs",
       {},
       "paper-1002",
       0,
       "account paper-1002 is not managed by this login" + available},
      {"switch refused",
       {sim::Fault::switch_refused},
       "PAPER-1002",
       1,
       "account PAPER-1002 is not managed by this login: the platform refused the switch with "
       "HTTP 403" +
           available},
      {"switch refused, none configured",
       {sim::Fault::switch_refused},
       std::nullopt,
       1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = connect_to_sim(paper_scenario(), c.faults, c.configured);
    ASSERT_TRUE(run.server);
    EXPECT_EQ(switch_targets(*run.server).size(), c.switches);
    if (!c.refusal) {
      ASSERT_TRUE(run.session) << run.session.error().to_string();
      EXPECT_EQ(run.session->state.current_account_id(), "PAPER-1001");
      continue;
    }
    ASSERT_FALSE(run.session);
    EXPECT_TRUE(run.session.error().is<Error::Config>());
    EXPECT_EQ(run.session.error().message(), *c.refusal);
    EXPECT_EQ(run.upgrades(), 1u) << "no second channel";
    EXPECT_THAT(run.server->client_messages(), IsEmpty()) << "nothing written when refused";
  }
}

// After the switch the first channel is closed and a second one opened with the cookies the
// switch answer set; the snapshot is the second account's, with the first channel's short-locate
// destinations carried over (the second channel repeats none of them).
TEST(SimConnect, SwitchReopensTheChannelWithTheNewCookies) {
  auto run = connect_to_sim(paper_scenario(), {}, "PAPER-1002");
  ASSERT_TRUE(run.session) << run.session.error().to_string();
  const auto upgrades = run.server->requests("/client/connector");
  ASSERT_EQ(upgrades.size(), 2u);
  const auto switches = run.server->requests("/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_NE(upgrades[0].header("Cookie"), upgrades[1].header("Cookie"));
  EXPECT_EQ(run.server->current_account(), "PAPER-1002");

  const AppState& state = run.session->state;
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].accountId, "PAPER-1002");
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, "60001");
  EXPECT_THAT(state.short_locate_destinations, ::testing::ElementsAre("LOCATE-A", "LOCATE-B"));
  EXPECT_THAT(run.stderr_text, HasSubstr("[connect] "));
}

// The default stock route: written once on the push channel when the user has none, left
// alone when the user settings hold one, and sent with PUT /api/userSettings when the push
// channel is already closed.
TEST(SimConnect, DefaultStockRoute) {
  const std::string key = "DEFAULT_ORDER_ROUTE_PAPER-1001 STOCK";
  {
    SCOPED_TRACE("written on the push channel");
    auto run = connect_to_sim(paper_scenario(), {}, "PAPER-1001");
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    EXPECT_EQ(run.handle().default_stock_route(), "NSDQ-PAPER");
    ASSERT_TRUE(run.server->wait_for_client_messages(1, std::chrono::seconds(10)));
    EXPECT_THAT(run.server->client_messages(),
                ::testing::ElementsAre(R"({"body":{"settings":{")" + key +
                                       R"(":"NSDQ-PAPER"}},"type":"SAVE_USER_SETTINGS"})"));
    EXPECT_EQ(run.server->user_settings().at(key), "NSDQ-PAPER");
    EXPECT_THAT(run.server->requests("/api/userSettings"), IsEmpty());
  }
  {
    SCOPED_TRACE("already in the user settings");
    auto scenario = paper_scenario();
    scenario.user_settings[key] = "MINE";
    auto run = connect_to_sim(std::move(scenario), {}, "PAPER-1001");
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    EXPECT_THAT(run.server->client_messages(), IsEmpty());
    EXPECT_THAT(run.server->requests("/api/userSettings"), IsEmpty());
    EXPECT_EQ(run.server->user_settings().at(key), "MINE");
  }
  {
    // The platform's user settings and its pushes after the accounts may be missing: no route
    // is written over the user's own, neither on the push channel nor over REST.
    SCOPED_TRACE("push channel closed after the burst: the connect fails, nothing written");
    auto scenario = paper_scenario();
    scenario.user_settings[key] = "MINE";
    auto run = connect_to_sim(std::move(scenario), {sim::Fault::close_after_burst}, "PAPER-1001");
    ASSERT_FALSE(run.session);
    EXPECT_THAT(run.session.error().to_string(),
                HasSubstr("the push channel closed while the platform was sending the account's "
                          "first snapshot"));
    EXPECT_THAT(run.server->client_messages(), IsEmpty());
    EXPECT_THAT(run.server->requests("/api/userSettings"), IsEmpty());
    EXPECT_EQ(run.server->user_settings().at(key), "MINE");
  }
}

TEST(SimConnect, Failures) {
  struct Case {
    const char* name;
    sim::FaultSet faults;
    std::string password;
    std::string text;  // what the error text holds
  };
  const Case cases[] = {
      {"wrong password", {}, "not-the-password", "401"},
      {"login page 500", {sim::Fault::login_page_500}, kPassword, "500"},
      {"upgrade refused", {sim::Fault::upgrade_refused}, kPassword, "WebSocket error: upgrade: "},
      {"closed in the handshake",
       {sim::Fault::close_in_handshake},
       kPassword,
       "WebSocket error: the push channel closed before the platform sent the accounts "
       "(code 1000)"},
      {"closed in the handshake by policy",
       {sim::Fault::close_in_handshake, sim::Fault::policy_close},
       kPassword,
       "WebSocket error: the push channel closed before the platform sent the accounts "
       "(code 1008: session replaced by a newer login)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = connect_to_sim(paper_scenario(), c.faults, "PAPER-1001", false, c.password);
    ASSERT_TRUE(run.server);
    ASSERT_FALSE(run.session);
    EXPECT_THAT(run.session.error().to_string(), HasSubstr(c.text));
    EXPECT_THAT(run.server->client_messages(), IsEmpty());
  }
}

// A close frame from the platform once the session runs ends the stream with its code and
// reason, which is what `watch` reports before it reconnects.
TEST(SimConnect, CloseFrameMidStreamIsTheStreamsEnd) {
  auto run = connect_to_sim(paper_scenario(), {}, "PAPER-1001");
  ASSERT_TRUE(run.session) << run.session.error().to_string();
  ASSERT_NE(run.session->streamer, nullptr);
  auto started = std::move(*run.session->streamer).start();
  ASSERT_TRUE(started) << started.error().to_string();
  run.server->close_push_channels(4000, "maintenance\x1b[2J");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto [event, status] = started->receiver.recv_until(deadline);
    if (event) continue;
    ASSERT_EQ(status, RecvError::Disconnected) << "the stream did not end within 10 s";
    break;
  }
  velmo::test::join_within(started->thread, "the stream thread to end after the close frame");
  ASSERT_NE(started->end_reason, nullptr);
  EXPECT_EQ(started->end_reason->get(),
            "the platform closed the push channel (code 4000: maintenance\uFFFD[2J)");
}

}  // namespace
}  // namespace velmo::dxtrade
