#include "velmo/error.h"

#include <gtest/gtest.h>

#include "minimal_handle.h"
#include "velmo/broker.h"

namespace velmo {
namespace {

TEST(ErrorDisplay, EveryVariant) {
  struct Case {
    Error error;
    std::size_t index;
    const char* text;
  };
  const Case cases[] = {
      {Error::config("Cannot determine home directory"), 0,
       "config error: Cannot determine home directory"},
      {Error::login("bad"), 1, "login failed: bad"},
      {Error::http("HTTP 401 from https://x/api: denied"), 2,
       "HTTP error: HTTP 401 from https://x/api: denied"},
      {Error::websocket("closed"), 3, "WebSocket error: closed"},
      {Error::json("EOF"), 4, "JSON error: EOF"},
      {Error::io("No such file"), 5, "IO error: No such file"},
      {Error::LiveAccountGuard{"U123", std::nullopt}, 6,
       "live account guard: account U123 is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
      {Error::LiveAccountGuard{"U1", false}, 6,
       "live account guard: account U1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {Error::LiveAccountGuard{"U2", true}, 6,
       "live account guard: account U2 is not a paper account (paperMoney=Some(true)). Set "
       "allow_live = true to trade on live accounts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(c.error.index(), c.index);
  }
}

using test::MinimalHandle;

TEST(BrokerHandleDefaults, ShortLocateIsNotSupported) {
  MinimalHandle h;
  for (auto r : {h.request_short_locate("AAPL", 100), h.accept_short_locate("o1"),
                 h.decline_short_locate("o1")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HTTP error: Short locate not supported");
  }
  EXPECT_TRUE(h.subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(h.request_order_history(0, 1));
  const auto positions = h.get_positions();
  ASSERT_TRUE(positions) << positions.error().to_string();
  EXPECT_TRUE(positions->empty());
  const auto orders = h.get_orders();
  ASSERT_TRUE(orders) << orders.error().to_string();
  EXPECT_TRUE(orders->empty());
}

}  // namespace
}  // namespace velmo
