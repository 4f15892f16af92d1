// Scenario files of the simulated DXtrade server: what a file can say, and the errors that
// name the member a typo broke.
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/scenario.h>
#include <velmo/sim/dxtrade/timeline.h>

namespace velmo::sim::dxtrade {
namespace {

// Pins the contents of the shipped file, so a change to its accounts, orders or quotes has to be
// repeated here. List sizes are asserted before an element is read by index, because a wrong index
// would crash instead of failing.
TEST(DxtradeScenario, ShippedPaperScenarioLoads) {
  auto s = load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(s->accounts.size(), 2u);
  EXPECT_EQ(s->current_account, "PAPER-1001");
  EXPECT_EQ(s->accounts[0].positions.size(), 3u);
  EXPECT_EQ(s->accounts[0].orders.size(), 3u);
  EXPECT_EQ(s->accounts[0].default_routes.at("STOCK"), "NSDQ-PAPER");
  EXPECT_TRUE(s->accounts[1].default_routes.empty());
  // The curl tests expect this same token from the login page, so both places change together.
  EXPECT_EQ(s->csrf_token, "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper");
  // The history comes back in two pushes of 3 and 2 orders.
  ASSERT_EQ(s->accounts[0].history.size(), 2u);
  EXPECT_EQ(s->accounts[0].history[0].size(), 3u);
  EXPECT_EQ(s->accounts[0].history[1].size(), 2u);
  EXPECT_TRUE(s->accounts[1].history.empty());
  EXPECT_EQ(s->instruments.size(), 6u);
  ASSERT_EQ(s->quotes.size(), 6u);
  // Quotes stay JSON objects after loading, which is why members are read by name.
  EXPECT_EQ(s->quotes[1]["askSize"], 30);
  EXPECT_EQ(s->locate_offer_delay_ms, 100);
}

// The live account's scenario (for confirmations) and the timeline that moves the market.
TEST(DxtradeScenario, LiveScenarioAndQuoteTimelineLoad) {
  auto live = load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_live.json");
  ASSERT_TRUE(live.has_value()) << live.error();
  ASSERT_EQ(live->accounts.size(), 1u);
  EXPECT_EQ(live->current_account, "LIVE-2001");
  // The account object also stays as JSON, so a flag without a field of its own can be read from
  // it.
  EXPECT_EQ(live->accounts[0].account["paperMoney"], false);
  ASSERT_EQ(live->accounts[0].positions.size(), 1u);
  EXPECT_EQ(live->accounts[0].positions[0]["quantity"], 101);
  EXPECT_EQ(live->quotes.size(), 6u);
  auto ticks = load_timeline(VELMO_SIM_SCENARIOS "/dxtrade_quotes_timeline.json");
  ASSERT_TRUE(ticks.has_value()) << ticks.error();
  EXPECT_EQ(ticks->steps.size(), 3u);
  // A timeline is a list of steps and each step a list of messages: this is the first message of
  // the first step.
  EXPECT_EQ(ticks->steps[0][0]["type"], "QUOTE");
}

TEST(DxtradeScenario, DefaultsAndAccountIds) {
  struct Case {
    const char* json;
    // Nothing stands for a scenario without a current account, which differs from one whose member
    // is left out.
    std::optional<std::string> current;
    // Also tells the loop which case has a numeric id: only "12345" does.
    std::string first_id;
  };
  const Case cases[] = {
      // Without "current_account" a login starts on the first account ...
      {R"({"accounts": [{"account": {"id": "A1"}}, {"account": {"id": "A2"}}]})", "A1", "A1"},
      // ... null means no current account at all.
      {R"({"current_account": null, "accounts": [{"account": {"id": "A1"}}]})", std::nullopt, "A1"},
      // A numeric id is named by its decimal text.
      {R"({"current_account": "12345", "accounts": [{"account": {"id": 12345}}]})", "12345",
       "12345"},
  };
  for (const Case& c : cases) {
    auto s = parse_scenario(c.json);
    ASSERT_TRUE(s.has_value()) << c.json << ": " << s.error();
    EXPECT_EQ(s->current_account, c.current) << c.json;
    EXPECT_EQ(s->accounts.front().id, c.first_id) << c.json;
    // The parsed `id` is text in every case, while the account's JSON keeps the type the file
    // used. For 12345 that means id "12345" beside a JSON number.
    EXPECT_EQ(s->accounts.front().account.at("id").is_number(), c.first_id == "12345");
  }
  // An empty object is a valid scenario. With no accounts there is no first one to fall back on,
  // so the current account stays empty and this is no error.
  auto empty = parse_scenario("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->username, "trader");
  EXPECT_EQ(empty->heartbeat_ms, 5000);
  EXPECT_FALSE(empty->csrf_token.has_value());
  EXPECT_FALSE(empty->current_account.has_value());
}

TEST(DxtradeScenario, ErrorsNameTheMember) {
  // Each pair is an input and the beginning of its error. Errors open with the path to the member,
  // with names joined by dots and list positions counted from 0: "accounts[0].history[0][1]" is
  // the second order in the first push of the first account. The two exceptions are a member
  // written twice and text that is not JSON, whose errors have no path.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"acounts": []})", "acounts: unknown member"},
      {R"({"login": {"user": "x"}})", "login.user: unknown member"},
      {R"({"login": {"password": 42}})",
       "login.password: invalid type: number 42, expected a string"},
      {R"({"accounts": [{"account": {"accountCode": "X"}}]})", "accounts[0].account.id: missing"},
      {R"({"accounts": [{"account": {"id": true}}]})",
       "accounts[0].account.id: invalid type: boolean true, expected text or a whole number"},
      {R"({"accounts": [{"account": {"id": "A"}, "orders": {}}]})",
       "accounts[0].orders: invalid type: object, expected a sequence"},
      {R"({"accounts": [{"account": {"id": "A"}, "positions": [1]}]})",
       "accounts[0].positions[0]: invalid type: number 1, expected an object"},
      {R"({"accounts": [{"account": {"id": "A"}, "default_routes": {"STOCK": 1}}]})",
       "accounts[0].default_routes.STOCK: invalid type: number 1, expected a string"},
      {R"({"accounts": [{"account": {"id": "A"}, "history": [{}]}]})",
       "accounts[0].history[0]: invalid type: object, expected a sequence"},
      {R"({"accounts": [{"account": {"id": "A"}, "history": [[{}, 2]]}]})",
       "accounts[0].history[0][1]: invalid type: number 2, expected an object"},
      {R"({"instruments": [{"id": 1}]})", "instruments[0].symbol: expected text"},
      {R"({"quotes": [{"symbol": "A", "bid": 1}]})", "quotes[0].ask: expected a number"},
      {R"({"quotes": [{"bid": 1, "ask": 2}]})", "quotes[0].symbol: expected text"},
      {R"({"locate_offer_delay_ms": -5})",
       "locate_offer_delay_ms: expected a whole number from 0 to 60000"},
      {R"({"locate_rate": -0.01})", "locate_rate: expected a number of 0 or more"},
      {R"({"accounts": [{"account": {"id": "A"}}, {"account": {"id": "A"}}]})",
       "accounts[1].account.id: \"A\" is used twice"},
      {R"({"current_account": "B", "accounts": [{"account": {"id": "A"}}]})",
       "current_account: no account has the id \"B\""},
      {R"({"heartbeat_ms": -1})", "heartbeat_ms: expected a whole number from 0 to 86400000"},
      {R"({"extra_messages": [{"body": {}}]})",
       "extra_messages[0]: expected an envelope object with a text \"type\""},
      // The JSON parser would keep the second of two equal members silently.
      {R"({"accounts": [{"account": {"id": "A", "id": "B"}}]})", "member \"id\" is written twice"},
      {R"({"accounts": [)", "invalid JSON: "},
  };
  for (const auto& [json, error] : cases) {
    auto s = parse_scenario(json);
    ASSERT_FALSE(s.has_value()) << json;
    // Comparing only the beginning leaves open what follows "invalid JSON: ". A longer message
    // passes too, so an entry should hold all the text that matters.
    EXPECT_TRUE(s.error().starts_with(error)) << json << "\n got: " << s.error();
  }
  // A file that cannot be opened is reported before any parsing, and this error is compared as a
  // whole, including the path.
  auto missing = load_scenario("/nonexistent/dx.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot open scenario /nonexistent/dx.json");
}

}  // namespace
}  // namespace velmo::sim::dxtrade
