// The words of an order request and the text form of BrokerHandle::place_order.
#include "velmo/order_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "minimal_handle.h"
#include "velmo/broker.h"

namespace velmo {
namespace {

// Each enumerator's word, its text and its parse back; the word lists a front end shows hold
// every enumerator once, in declaration order.
template <class E, std::size_t N, class Parse>
void expect_words(const std::array<OrderWord<E>, N>& words,
                  const std::vector<std::pair<E, std::string>>& expected, Parse parse) {
  ASSERT_EQ(words.size(), expected.size());
  for (std::size_t i = 0; i < N; ++i) {
    const auto& [value, text] = expected[i];
    SCOPED_TRACE(text);
    EXPECT_EQ(static_cast<std::size_t>(value), i);
    EXPECT_EQ(words[i].value, value);
    EXPECT_EQ(words[i].text, text);
    EXPECT_EQ(to_text(value), text);
    EXPECT_EQ(parse(text), value);
  }
}

// The words are what DXtrade receives and what a front end turns its input into: a change
// here changes the wire.
TEST(OrderWords, EveryEnumeratorHasItsWordAndReadsBack) {
  expect_words(kOrderSideWords, {{OrderSide::buy, "BUY"}, {OrderSide::sell, "SELL"}},
               parse_order_side);
  expect_words(kOrderTypeWords,
               {{OrderType::market, "MARKET"},
                {OrderType::limit, "LIMIT"},
                {OrderType::stop_limit, "STOP_LIMIT"}},
               parse_order_type);
  expect_words(kTimeInForceWords,
               {{TimeInForce::day, "DAY"},
                {TimeInForce::gtc, "GTC"},
                {TimeInForce::ioc, "IOC"},
                {TimeInForce::fok, "FOK"}},
               parse_time_in_force);
}

// Only the exact words parse: no case folding, no trimming, no prefixes, no other spellings.
TEST(OrderWords, OnlyTheExactWordsParse) {
  for (const char* text : {"buy", "Buy", " BUY", "BUY ", "B", "BUYS", "", "SHORT", "SELL\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_order_side(text), std::nullopt);
  }
  for (const char* text :
       {"market", "Market", "MKT", "LMT", "STOP", "STOP-LIMIT", "STOP LIMIT", "stop_limit", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_order_type(text), std::nullopt);
  }
  for (const char* text : {"day", "gtc", "Ioc", "fok", "GTD", "OPG", "DAY ", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_time_in_force(text), std::nullopt);
  }
  // A word of another kind is no word of this one.
  EXPECT_EQ(parse_order_side("MARKET"), std::nullopt);
  EXPECT_EQ(parse_time_in_force("BUY"), std::nullopt);
}

class RecordingHandle : public test::MinimalHandle {
 public:
  using BrokerHandle::place_order;
  std::expected<std::string, Error> place_order(const OrderRequest& request) override {
    requests.push_back(request);
    return "placed";
  }
  std::vector<OrderRequest> requests;
};

TEST(PlaceOrderText, ParsesIntoTheTypedRequest) {
  RecordingHandle handle;
  ASSERT_EQ(handle.place_order("AAPL", "SELL", -2.5, "STOP_LIMIT", 10.25, "IOC", "CLOSING", "42"),
            "placed");
  ASSERT_EQ(handle.place_order("MSFT", "BUY", 1, "MARKET", std::nullopt, "FOK", std::nullopt,
                               std::nullopt),
            "placed");
  ASSERT_EQ(handle.requests.size(), 2u);
  EXPECT_EQ(handle.requests[0], (OrderRequest{.symbol = "AAPL",
                                              .side = OrderSide::sell,
                                              .quantity = -2.5,
                                              .type = OrderType::stop_limit,
                                              .limit_price = 10.25,
                                              .time_in_force = TimeInForce::ioc,
                                              .position_effect = "CLOSING",
                                              .instrument_id = "42"}));
  EXPECT_EQ(handle.requests[1], (OrderRequest{.symbol = "MSFT",
                                              .side = OrderSide::buy,
                                              .quantity = 1,
                                              .type = OrderType::market,
                                              .time_in_force = TimeInForce::fok}));
}

// An unknown text never reaches the back end. The order type is checked first, with the text
// the Interactive Brokers back end has always given for it.
TEST(PlaceOrderText, UnknownTextsAreRefusedBeforeTheBackEnd) {
  struct Case {
    std::string side, type, tif;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"BUY", "STOP", "DAY", "Unsupported order type: STOP"},
      {"buy", "market", "day", "Unsupported order type: market"},
      {"buy", "MARKET", "day", "Unsupported order side: buy"},
      {"BUY", "MARKET", "gtc", "Unsupported time in force: gtc"},
  };
  RecordingHandle handle;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto refused =
        handle.place_order("AAPL", c.side, 1, c.type, 1.0, c.tif, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::config(c.error));
  }
  EXPECT_TRUE(handle.requests.empty());
}

}  // namespace
}  // namespace velmo
