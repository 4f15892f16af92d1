// The words of an order request.
#include "velmo/order_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace velmo
