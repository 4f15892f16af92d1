/*
 * Pins what callers and users see of an Error: its display text, its position in the variant, and
 * the cause, status, code and retry flag carried beside it. The error checks work mainly from
 * tables: a row builds an error through the builder functions, and a loop compares it with the
 * values written in that row, so a new kind of error needs a new row rather than new code. The
 * last test turns to a broker handle and the results its calls give. The tests share no state and
 * can run in any order.
 */
#include "velmo/error.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <variant>

#include "minimal_handle.h"
#include "velmo/broker.h"

namespace velmo {
namespace {

TEST(ErrorDisplay, EveryVariant) {
  struct Case {
    Error error;
    // Position of the alternative in the variant, from 0 for config to 6 for the live account
    // guard. Reordering the alternatives breaks this even when the text still matches.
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
    // The fmt formatter and to_string must agree to the letter for each row.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(c.error.index(), c.index);
  }
}

// What callers decide on travels beside the variant: it never changes the display text or
// equality, and each builder leaves the cause and retryable a caller can rely on.
TEST(ErrorFields, BuildersSetWhatCallersDecideOn) {
  // An empty optional means the error carries no such number; name only labels a failure.
  struct Case {
    const char* name;
    Error error;
    std::string_view kind;
    Cause cause;
    std::optional<int> http_status;
    std::optional<int> tws_code;
    bool retryable;
    const char* text;
  };
  // A row's cause can come from a builder that does not name it: with_http_status(401) alone gives
  // peer and not retryable, 503 gives peer and retryable, and with_tws_code(326) gives peer and
  // stays retryable. with_cause_of takes cause, status and retry flag from the other error but
  // keeps its own variant and text, so that row carries 401 and still prints "IO error: wrapped".
  const Case cases[] = {
      {"plain", Error::config("x"), "config", Cause::unknown, {}, {}, true, "config error: x"},
      {"configuration is final",
       Error::config("bad").with_cause(Cause::configuration),
       "config",
       Cause::configuration,
       {},
       {},
       false,
       "config error: bad"},
      {"transport retries",
       Error::websocket("closed").with_cause(Cause::transport),
       "websocket",
       Cause::transport,
       {},
       {},
       true,
       "WebSocket error: closed"},
      {"401 is final",
       Error::http("HTTP 401 from u: denied").with_http_status(401),
       "http",
       Cause::peer,
       401,
       {},
       false,
       "HTTP error: HTTP 401 from u: denied"},
      {"403 is final",
       Error::http("HTTP 403 from u: ").with_http_status(403),
       "http",
       Cause::peer,
       403,
       {},
       false,
       "HTTP error: HTTP 403 from u: "},
      {"503 passes",
       Error::http("HTTP 503 from u: down").with_http_status(503),
       "http",
       Cause::peer,
       503,
       {},
       true,
       "HTTP error: HTTP 503 from u: down"},
      {"tws code",
       Error::config("326: in use").with_tws_code(326),
       "config",
       Cause::peer,
       {},
       326,
       true,
       "config error: 326: in use"},
      {"override",
       Error::login("no").with_cause(Cause::peer).with_retryable(false),
       "login",
       Cause::peer,
       {},
       {},
       false,
       "login failed: no"},
      {"copied from its origin",
       Error::io("wrapped").with_cause_of(Error::http("h").with_http_status(401)),
       "io",
       Cause::peer,
       401,
       {},
       false,
       "IO error: wrapped"},
      {"json",
       Error::json("EOF").with_cause(Cause::answer),
       "json",
       Cause::answer,
       {},
       {},
       true,
       "JSON error: EOF"},
      {"live account guard",
       Error::LiveAccountGuard{"U1", false},
       "live_account_guard",
       Cause::configuration,
       {},
       {},
       false,
       "live account guard: account U1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      // No accounts arrived, so the kind is unknown: another connect may learn it.
      {"live account guard, account kind unknown",
       Error::LiveAccountGuard{"unknown", std::nullopt},
       "live_account_guard",
       Cause::peer,
       {},
       {},
       true,
       "live account guard: account unknown is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_kind_name(c.error), c.kind);
    // Compared by name so that a failure prints words. This relies on the names being distinct,
    // which the next test pins.
    EXPECT_EQ(cause_name(c.error.cause), cause_name(c.cause));
    EXPECT_EQ(c.error.http_status, c.http_status);
    EXPECT_EQ(c.error.tws_code, c.tws_code);
    EXPECT_EQ(c.error.retryable, c.retryable);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // Equality is the display text and the variant, as before.
  EXPECT_EQ(Error::http("h").with_http_status(401), Error::http("h"));
  // The same message under another variant is a different error.
  EXPECT_NE(Error::http("h"), Error::config("h"));
}

TEST(ErrorFields, EveryVariantAndCauseHasItsName) {
  const std::pair<Error, std::string_view> kinds[] = {
      {Error::config(""), "config"},
      {Error::login(""), "login"},
      {Error::http(""), "http"},
      {Error::websocket(""), "websocket"},
      {Error::json(""), "json"},
      {Error::io(""), "io"},
      {Error::LiveAccountGuard{"", {}}, "live_account_guard"},
  };
  for (const auto& [error, name] : kinds) EXPECT_EQ(error_kind_name(error), name);
  // A new alternative in the variant fails here until it has a row above. The causes below have no
  // such count, so a new Cause has to be added by hand.
  EXPECT_EQ(std::size(kinds), std::variant_size_v<Error::Variant>);
  const std::pair<Cause, std::string_view> causes[] = {
      {Cause::unknown, "unknown"}, {Cause::transport, "transport"},         {Cause::peer, "peer"},
      {Cause::answer, "answer"},   {Cause::configuration, "configuration"}, {Cause::local, "local"},
  };
  for (const auto& [cause, name] : causes) EXPECT_EQ(cause_name(cause), name);
}

using test::MinimalHandle;

TEST(BrokerHandleDefaults, ShortLocateIsNotSupported) {
  MinimalHandle h;
  // The three calls share one result type, which the braced list needs, and all of them run before
  // the first check. Each must fail with the same text, so a caller learns that the request was
  // not taken.
  for (auto r : {h.request_short_locate("AAPL", 100), h.accept_short_locate("o1"),
                 h.decline_short_locate("o1")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HTTP error: Short locate not supported");
  }
  EXPECT_TRUE(h.subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(h.request_order_history(0, 1));
  // Having nothing to report is a success holding an empty list, not an error. The ASSERT comes
  // first because the list may be read only when the call succeeded.
  const auto positions = h.get_positions();
  ASSERT_TRUE(positions) << positions.error().to_string();
  EXPECT_TRUE(positions->empty());
  const auto orders = h.get_orders();
  ASSERT_TRUE(orders) << orders.error().to_string();
  EXPECT_TRUE(orders->empty());
}

}  // namespace
}  // namespace velmo
