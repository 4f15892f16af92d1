// What the simulated DXtrade server pushes, checked as text: length markers in UTF-16 code
// units, the envelopes of the initial burst and the faults that bend the framing.
#include <gtest/gtest.h>

#include "push_messages.h"
#include "support/dx_client.h"

namespace velmo::sim::dxtrade {
namespace {

using testing::unframe;
using testing::utf16_length;

TEST(DxtradePushFraming, LengthCountsUtf16CodeUnitsNotBytes) {
  // The text with the invalid byte is written as two literals because a hex escape takes in every
  // hex digit after it, so "b" would otherwise become part of the escape.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"{\"a\":1}", 7},
      {"\xC3\xA9", 1},          // é: two bytes, one character
      {"\xE2\x80\x94", 1},      // em dash: three bytes
      {"\xF0\x9F\x98\x80", 2},  // an emoji: a surrogate pair in UTF-16
      {"a\xFF"
       "b",
       3},              // a byte that is not UTF-8 counts as one
      {"\xE2\x80", 2},  // a cut sequence: each byte counts
  };
  for (const auto& [text, units] : cases) {
    EXPECT_EQ(push::message_length(text), units) << text;
    // The marker is the count in decimal, then a bar, then the text: {"a":1} becomes 7|{"a":1},
    // and the two-byte é gets the marker 1.
    EXPECT_EQ(push::frame(text), std::to_string(units) + "|" + text);
  }
}

TEST(DxtradePushFraming, EnvelopeLeavesANullAccountOut) {
  // Comparing text and not parsed JSON also fixes the order of the keys: type, accountId, body.
  EXPECT_EQ(push::envelope("ORDERS", "A1", Json::array()),
            R"({"type":"ORDERS","accountId":"A1","body":[]})");
  EXPECT_EQ(push::envelope("ZODU_DEFAULT_BROKERAGE_ROUTING", nullptr, {{"defaultRoutes", {}}}),
            R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":null}})");
  // A numeric account id stays a number and is not turned into a string.
  EXPECT_EQ(push::envelope("ACCOUNTS", 12345, Json::object()),
            R"({"type":"ACCOUNTS","accountId":12345,"body":{}})");
}

TEST(DxtradePushFraming, TrackingIdIsAVersion4Uuid) {
  const std::string a = push::new_tracking_id();
  const std::string b = push::new_tracking_id();
  EXPECT_NE(a, b);
  // Asserted first because the fixed indexes below need the full length.
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // These are the dashes of the 8-4-4-4-12 grouping.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      // The cast is needed because isxdigit is undefined for negative values, which a plain char
      // can hold.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) != 0) << a;
    }
  }
  // Index 14 is the first digit of the third group, where a UUID keeps its version.
  EXPECT_EQ(a[14], '4');
}

// The first account has every kind of data and a string id. The second has nothing but a numeric
// id, so the two cover full and missing data as well as both id types.
Scenario two_accounts() {
  auto s = parse_scenario(R"({
    "user_settings": {"THEME": "dark"},
    "accounts": [
      {"account": {"id": "A1", "paperMoney": true},
       "metrics": {"equity": 100.5},
       "positions": [{"symbol": "AAPL", "quantity": 10}],
       "orders": [{"orderId": 1}, {"orderId": 2}],
       "default_routes": {"STOCK": "R1"},
       "short_locate_destinations": ["L1"],
       "short_locate_orders": [{"orderId": 7}]},
      {"account": {"id": 2}}
    ],
    "extra_messages": [{"type": "QUOTE", "body": []}]
  })");
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or(Scenario{});
}

std::vector<std::string> types_of(const std::vector<push::Outgoing>& burst) {
  std::vector<std::string> types;
  for (const auto& m : burst) {
    types.push_back(m.type);
    // The type kept beside the text must agree with the one inside it, since the tests check order
    // by the former and a client sees the latter.
    EXPECT_EQ(Json::parse(m.text).at("type"), m.type);
  }
  return types;
}

TEST(DxtradeBurst, CurrentAccountGetsEveryMessageInOrder) {
  const Scenario s = two_accounts();
  // The settings are passed apart from the scenario, so a caller can send values that have changed
  // since it was loaded.
  const auto burst = push::account_burst(s, "A1", s.user_settings, {});
  EXPECT_EQ(types_of(burst),
            (std::vector<std::string>{"ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS",
                                      "ZODU_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS",
                                      "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER", "QUOTE"}));
  const Json accounts = Json::parse(burst[0].text);
  EXPECT_EQ(accounts["accountId"], "A1");
  EXPECT_EQ(accounts["body"]["currentAccount"]["id"], "A1");
  EXPECT_EQ(accounts["body"]["availableAccounts"].size(), 2u);
  EXPECT_EQ(accounts["body"]["availableAccounts"][1]["id"], 2);  // as the scenario wrote it
  EXPECT_EQ(Json::parse(burst[1].text)["body"], Json::parse(R"({"allMetrics":{"equity":100.5}})"));
  EXPECT_EQ(Json::parse(burst[3].text)["body"].size(), 2u);
  // The routes are nested under the account id, not sent as the bare map from the scenario.
  EXPECT_EQ(Json::parse(burst[4].text)["body"],
            Json::parse(R"({"defaultRoutes":{"A1":{"STOCK":"R1"}}})"));
  EXPECT_EQ(Json::parse(burst[5].text)["body"], Json::parse(R"({"settings":{"THEME":"dark"}})"));
  EXPECT_EQ(Json::parse(burst[6].text)["body"], Json::parse(R"({"destinationCodes":["L1"]})"));
}

TEST(DxtradeBurst, AccountWithoutDataAndNoAccountAtAll) {
  const Scenario s = two_accounts();
  // The second account has no metrics and no short-locate data: those messages are left out,
  // while its (empty) positions and orders still go out, so a client forgets the old ones.
  EXPECT_EQ(types_of(push::account_burst(s, "2", s.user_settings, {})),
            (std::vector<std::string>{"ACCOUNTS", "POSITIONS", "ORDERS",
                                      "ZODU_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS", "QUOTE"}));
  const auto none = push::account_burst(s, std::nullopt, s.user_settings, {});
  EXPECT_EQ(types_of(none), (std::vector<std::string>{"ACCOUNTS", "ZODU_DEFAULT_BROKERAGE_ROUTING",
                                                      "USER_SETTINGS", "QUOTE"}));
  const Json accounts = Json::parse(none[0].text);
  EXPECT_FALSE(accounts.contains("accountId"));
  EXPECT_FALSE(accounts["body"].contains("currentAccount"));
}

TEST(DxtradeBurst, PipeFaultPutsABarInsideEveryOrder) {
  const Scenario s = two_accounts();
  const auto burst = push::account_burst(s, "A1", s.user_settings, {Fault::pipe_in_envelope});
  const std::string& orders = burst[3].text;
  ASSERT_EQ(burst[3].type, "ORDERS");
  const Json parsed = Json::parse(orders);
  for (const Json& order : parsed["body"]) EXPECT_EQ(order["text"], "bracket|leg 2");
  // The framed message is still one length-delimited unit.
  const auto framed = unframe(push::frame(orders));
  // The first bar ends the length marker and the later ones belong to the message, so a reader
  // that splits at every bar would cut the orders apart, while one that counts units gets them
  // whole.
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->message, orders);
  EXPECT_EQ(framed->length, utf16_length(orders));
}

TEST(DxtradeBurst, SplitFaultCutsPositionsInTwoOnACharacterBoundary) {
  // Parsing turns each escape into a character of two UTF-8 bytes. With plain ASCII, any cut would
  // fall between characters and the boundary check below could not fail.
  const std::string positions = push::envelope(
      "POSITIONS", "A1", Json::parse(R"([{"symbol":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}])"));
  const std::vector<push::Outgoing> messages{{"ORDERS", "{}"}, {"POSITIONS", positions}};
  const auto plain = push::to_websocket_messages(messages, {});
  ASSERT_EQ(plain.size(), 2u);
  const auto split = push::to_websocket_messages(messages, {Fault::split_envelope});
  // ORDERS stays whole and POSITIONS becomes two, which makes three.
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0], plain[0]);
  // The halves join to exactly the unsplit frame, so the marker appears once and counts the whole
  // message. A reader learns from it that more has to come.
  EXPECT_EQ(split[1] + split[2], plain[1]);
  EXPECT_TRUE(split[1].starts_with(std::to_string(utf16_length(positions)) + "|{"));
  // Neither half starts or ends inside a character.
  EXPECT_NE(static_cast<unsigned char>(split[2][0]) & 0xC0, 0x80);
  // Neither half parses as JSON by itself, so a client that treats each WebSocket message as a
  // complete envelope fails under this fault.
  EXPECT_FALSE(Json::accept(split[1].substr(split[1].find('|') + 1)));
  EXPECT_FALSE(Json::accept(split[2]));
}

}  // namespace
}  // namespace velmo::sim::dxtrade
