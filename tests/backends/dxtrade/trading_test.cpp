// The DXtrade trading calls against an in-process server: the order body byte for byte, the
// pre-check before every order, the "[order]" lines, cancel, close and the history request.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handle_test_support.h"
#include "request_id_support.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The number runs from 1000 to 9999. The pattern serves twice: to mask the id in bodies compared
// byte for byte, and to check the reference that submit_order returns.
const std::string kOrderRequestId = "gwt-uid-[1-9][0-9]{3}-track-7";
// The tail is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::string kCloseRequestId =
    "gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// The defaults make a market buy of 100 for the day, so a test case names just the fields in which
// it differs.
struct OrderArgs {
  OrderSide side = OrderSide::buy;
  double quantity = 100;
  OrderType type = OrderType::market;
  std::optional<double> limit;
  TimeInForce tif = TimeInForce::day;
  std::optional<std::string> effect;
  std::optional<std::string> instrument_id;
};

std::expected<std::string, Error> place(DxTradeHandle& handle, const OrderArgs& a,
                                        std::string symbol = "AAPL") {
  // The symbol is a separate argument because one test passes text that is not UTF-8; the expected
  // bodies assume the default AAPL.
  return handle.place_order(OrderRequest{.symbol = std::move(symbol),
                                         .side = a.side,
                                         .quantity = a.quantity,
                                         .type = a.type,
                                         .limit_price = a.limit,
                                         .time_in_force = a.tif,
                                         .position_effect = a.effect,
                                         .instrument_id = a.instrument_id});
}

// The same order given as texts.
std::expected<std::string, Error> place_as_text(DxTradeHandle& handle, const OrderArgs& a) {
  // to_text supplies the words, so this call and place() describe the same order and must lead to
  // the same body. The symbol is fixed, as in body_of.
  return handle.place_order("AAPL", std::string(to_text(a.side)), a.quantity,
                            std::string(to_text(a.type)), a.limit, std::string(to_text(a.tif)),
                            a.effect, a.instrument_id);
}

// What the body of a BUY/SELL of AAPL should be; the fragments are inserted as given.
struct ExpectedOrder {
  // These defaults mirror those of OrderArgs: an order placed with no changes must match an
  // ExpectedOrder with no changes. Both sets have to be edited together.
  std::string side = "BUY";
  std::string type = "MARKET";
  std::string quantity = "100";
  std::string account = "ACC1";
  // Each optional fragment brings its own trailing comma, so an empty one leaves valid JSON with
  // the field missing rather than empty.
  std::string instrument;  // e.g. "\"instrumentId\":12345,"
  // What the body must carry when the order names no position effect.
  std::string effect = "OPENING";
  std::string limit;  // e.g. "\"limitPrice\":10.0,"
  std::string route;  // e.g. "\"route\":\"R1\","
  std::string tif = "DAY";
};

std::string body_of(const ExpectedOrder& e) {
  // Doubled braces are literal ones for fmt; after the opening of the leg, the third brace starts
  // the placeholder for the instrument. The arguments follow the order of the placeholders, and
  // the keys of each object stand in alphabetical order, as the client writes them. Because the
  // comparison is by bytes, a change in key order or spacing fails the tests.
  return fmt::format(
      R"({{"accountId":"{}","directExchange":false,"legs":[{{{}"positionEffect":"{}",)"
      R"("ratioQuantity":1,"symbol":"AAPL"}}],{}"orderSide":"{}","orderType":"{}","quantity":{},)"
      R"("requestId":"ID",{}"timeInForce":"{}"}})",
      e.account, e.instrument, e.effect, e.limit, e.side, e.type, e.quantity, e.route, e.tif);
}

// The expected bodies are the bytes the text form sent before the typed request; each order
// is also placed as texts, which must send the same body.
TEST(PlaceOrder, BodyFollowsTheOrderRules) {
  struct Case {
    std::string name;
    OrderArgs args;
    HandleSetup setup;
    ExpectedOrder expected;
  };
  // The table pins four rules. The side decides the sign of the quantity, whatever sign came in. A
  // price goes out for LIMIT and STOP_LIMIT and is dropped for MARKET. An instrument id goes out
  // as a number if the whole text is one signed 64-bit integer: "+42" becomes 42, while "+-5", "
  // 5" and 9223372036854775808, one past the maximum, leave the field out without failing the
  // order. Number texts matter too: 100 is written "100", but zero is "0.0" and a price of 10 is
  // "10.0".
  const std::vector<Case> cases = {
      {"buy 100", {}, {}, {}},
      {"sell 100", {.side = OrderSide::sell}, {}, {.side = "SELL", .quantity = "-100"}},
      {"sell -100",
       {.side = OrderSide::sell, .quantity = -100},
       {},
       {.side = "SELL", .quantity = "-100"}},
      {"buy -100 (the side decides the sign)", {.quantity = -100}, {}, {.quantity = "100"}},
      {"a fraction", {.quantity = 0.5}, {}, {.quantity = "0.5"}},
      {"zero", {.quantity = 0}, {}, {.quantity = "0.0"}},
      {"sell zero",
       {.side = OrderSide::sell, .quantity = 0},
       {},
       {.side = "SELL", .quantity = "0.0"}},
      {"market with a price", {.limit = 12.5}, {}, {}},
      {"limit without a price", {.type = OrderType::limit}, {}, {.type = "LIMIT"}},
      {"limit 12.5",
       {.type = OrderType::limit, .limit = 12.5},
       {},
       {.type = "LIMIT", .limit = "\"limitPrice\":12.5,"}},
      {"stop limit 10, no stop price",
       {.type = OrderType::stop_limit, .limit = 10},
       {},
       {.type = "STOP_LIMIT", .limit = "\"limitPrice\":10.0,"}},
      {"good till cancelled", {.tif = TimeInForce::gtc}, {}, {.tif = "GTC"}},
      {"immediate or cancel", {.tif = TimeInForce::ioc}, {}, {.tif = "IOC"}},
      {"fill or kill", {.tif = TimeInForce::fok}, {}, {.tif = "FOK"}},
      {"instrument 12345",
       {.instrument_id = "12345"},
       {},
       {.instrument = "\"instrumentId\":12345,"}},
      {"instrument +42", {.instrument_id = "+42"}, {}, {.instrument = "\"instrumentId\":42,"}},
      {"instrument -7", {.instrument_id = "-7"}, {}, {.instrument = "\"instrumentId\":-7,"}},
      {"instrument i64 max",
       {.instrument_id = "9223372036854775807"},
       {},
       {.instrument = "\"instrumentId\":9223372036854775807,"}},
      {"instrument abc", {.instrument_id = "abc"}, {}, {}},
      {"instrument empty", {.instrument_id = ""}, {}, {}},
      {"instrument +", {.instrument_id = "+"}, {}, {}},
      {"instrument -", {.instrument_id = "-"}, {}, {}},
      {"instrument +-5", {.instrument_id = "+-5"}, {}, {}},
      {"instrument past i64", {.instrument_id = "9223372036854775808"}, {}, {}},
      {"instrument with a space", {.instrument_id = " 5"}, {}, {}},
      {"instrument 1e3", {.instrument_id = "1e3"}, {}, {}},
      {"position effect", {.effect = "CLOSING"}, {}, {.effect = "CLOSING"}},
      {"default route", {}, {.route = "ROUTE-A"}, {.route = "\"route\":\"ROUTE-A\","}},
      {"no account", {}, {.account = std::nullopt}, {.account = ""}},
  };
  // One server takes the orders of the whole table, so its record keeps growing and each case
  // counts from where it started.
  HttpTestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = handle_at(server.base_url(), c.setup);
    ASSERT_NE(handle, nullptr);
    const std::size_t before = server.requests().size();
    // A failed ASSERT inside the lambda leaves the lambda alone, so the checks after it still run.
    // The server has no handler here; its default 200 with an empty body is enough for an order to
    // succeed.
    const std::string err = stderr_of([&] { ASSERT_TRUE(place(*handle, c.args)); });
    const auto requests = server.requests();
    // One placement makes two requests, the pre-check and then the order, so the last one recorded
    // is the order.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(masked(requests.back().body, kOrderRequestId), body_of(c.expected));
    // Compared with the unmasked body: the printed payload must show the very request id that was
    // sent.
    EXPECT_THAT(err, StartsWith("[order] payload: " + requests.back().body + "\n"));

    stderr_of([&] { ASSERT_TRUE(place_as_text(*handle, c.args)); });
    const auto as_text = server.requests();
    // Two more for the text form: before + 2 + 2.
    ASSERT_EQ(as_text.size(), before + 4);
    EXPECT_EQ(masked(as_text.back().body, kOrderRequestId), body_of(c.expected));
  }
}

// The texts are the exact words. Before the typed request these went out unchanged ("sell"
// with a positive quantity, a "STOP" order without its stop price); now nothing reaches the
// platform and nothing is printed.
// The text call sends side, order type and time in force as they are: their meaning is the
// platform's.
TEST(PlaceOrder, TextsGoToThePlatformAsTheyAre) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/orders/single", {200, {}, R"({"orderId":1})"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  std::expected<std::string, Error> placed;
  stderr_of([&] {
    // Each text differs from the words the client knows. "sell" is not "SELL", so the quantity
    // stays 2 instead of turning to -2; "Limit" is not "LIMIT", so the price of 10.0 is dropped.
    placed =
        handle->place_order("AAPL", "sell", 2, "Limit", 10.0, "GTD", std::nullopt, std::nullopt);
  });
  ASSERT_TRUE(placed) << placed.error().to_string();
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Parsed rather than compared as bytes, since the point here is the single fields; the body's
  // layout is pinned by the test above.
  const auto body = nlohmann::json::parse(requests.back().body);
  EXPECT_EQ(body["orderSide"], "sell");
  EXPECT_EQ(body["orderType"], "Limit");
  EXPECT_EQ(body["timeInForce"], "GTD");
  // Only "SELL" makes the quantity negative, and only "LIMIT" and "STOP_LIMIT" carry a price.
  EXPECT_EQ(body["quantity"], 2);
  EXPECT_FALSE(body.contains("limitPrice"));
}

TEST(PlaceOrder, PreCheckThenOrderWithTheSameBodyAndTheOrderLines) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/prospectiveMetrics/orders/single", {200, {}, R"({"margin":1})"}},
                          {"/api/orders/single", {200, {}, R"({"orderId":77})"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // Declared outside the lambda to carry the result out of it. A default expected already counts
  // as a success with an empty text, so the comparison with the answer below is what shows that
  // the call filled it.
  std::expected<std::string, Error> result;
  const std::string err = stderr_of([&] { result = place(*handle, {}); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, R"({"orderId":77})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/orders/single");
  // Equal including the request id, so one id is made per order and shared by the pre-check and
  // the order itself.
  EXPECT_EQ(requests[0].body, requests[1].body);
  for (const auto& r : requests) {
    // The whole list is compared: names, spelling, order and values. The body's size is passed in
    // because it differs between orders.
    EXPECT_EQ(r.headers, api_call_headers(server, r.body.size()));
  }
  const std::string base = server.base_url();
  // The full output is compared, so an extra line fails as well. The order's own answer is not
  // printed, just that of the pre-check.
  EXPECT_EQ(err, fmt::format("[order] payload: {}\n"
                             "[order] POST {}/api/prospectiveMetrics/orders/single (pre-check)\n"
                             "[order] pre-check response: {{\"margin\":1}}\n"
                             "[order] POST {}/api/orders/single (order)\n",
                             requests[1].body, base, base));
}

// The pre-check is advisory: its 500 shows up as a line on stderr, while the result of the call is
// the order's answer. Were it to block the order, the second request would be missing.
TEST(PlaceOrder, FailingPreCheckStillSendsTheOrder) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/prospectiveMetrics/orders/single", {500, {}, "boom"}},
                          {"/api/orders/single", {200, {}, "placed"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  std::expected<std::string, Error> result;
  const std::string err = stderr_of([&] { result = place(*handle, {}); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "placed");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/api/orders/single");
  EXPECT_THAT(err, HasSubstr(fmt::format("[order] pre-check failed (continuing): "
                                         "{}/api/prospectiveMetrics/orders/single: status code "
                                         "500\n",
                                         server.base_url())));
}

// The pre-check answer is the server's text: at most 500 characters of it reach the terminal,
// and control characters arrive escaped.
TEST(PlaceOrder, PreCheckAnswerIsCutAndMadePrintable) {
  struct Case {
    std::string answer;
    std::string line;
  };
  const std::string accented = "\xC3\xA9";  // one character, two bytes
  // 600 characters of two bytes each make 1200 bytes, and the expected line holds 500 characters,
  // or 1000 bytes. A cut counted in bytes would stop after 250 characters and fail here.
  std::string long_answer;
  for (int i = 0; i < 600; ++i) long_answer += accented;
  std::string first_500;
  for (int i = 0; i < 500; ++i) first_500 += accented;
  const std::vector<Case> cases = {
      {long_answer, first_500},
      {"ok\x1b]0;owned\x07\r\nnext\x7f\xC2\x9b", "ok\\u{1b}]0;owned\\u{7}\\r\\nnext\\u{7f}\\u{9b}"},
      {"\xFF not text", ""},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    answer_by_path(server, {{"/api/prospectiveMetrics/orders/single", {200, {}, c.answer}}});
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    const std::string err = stderr_of([&] { ASSERT_TRUE(place(*handle, {})); });
    // The start of the next line is part of the expected text. It pins where the answer ends, so a
    // 501st character would fail the match.
    EXPECT_THAT(err, HasSubstr("\n[order] pre-check response: " + c.line + "\n[order] POST "));
  }
}

// The order, cancel and close calls share the failure rules: an error status is the usual
// "HTTP {} from {}: {}", an answer that is not text is Error::Io, no answer is the client's text.
TEST(TradingCalls, FailuresAreErrorsWithTheStatusText) {
  using Call = std::function<std::expected<std::string, Error>(DxTradeHandle&)>;
  // The first member is the full target as it appears in the error text, query included. For the
  // order it is the second call that fails, after a pre-check that has no scripted answer.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"/api/orders/single", [](DxTradeHandle& h) { return place(h, {}); }},
      {"/api/orders/cancel?accountId=ACC1&orderChainId=9",
       [](DxTradeHandle& h) { return h.cancel_order("ACC1", "9"); }},
      {"/api/positions/close", [](DxTradeHandle& h) { return h.close_position("P1", "AAPL"); }},
  };
  for (const auto& [target, call] : calls) {
    SCOPED_TRACE(target);
    HttpTestServer server;
    // Answers are looked up by path alone, so the query is cut off:
    // "/api/orders/cancel?accountId=..." becomes "/api/orders/cancel". Without a '?', find gives
    // npos and substr keeps the whole text.
    const std::string path = target.substr(0, target.find('?'));
    answer_by_path(server, {{path, {409, {}, "order rejected"}}});
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    std::expected<std::string, Error> status_failure;
    stderr_of([&] { status_failure = call(*handle); });
    ASSERT_FALSE(status_failure);
    EXPECT_TRUE(status_failure.error().is<Error::Http>());
    // The message names the complete address with its query, and ends in the server's own body.
    EXPECT_EQ(
        status_failure.error().to_string(),
        fmt::format("HTTP error: HTTP 409 from {}{}: order rejected", server.base_url(), target));

    // The same server and handle now get a 200 whose bytes cannot occur in UTF-8. The status is a
    // success, so the failure must come from reading the body as text.
    answer_by_path(server, {{path, {200, {}, "\xFF\xFE"}}});
    std::expected<std::string, Error> not_text;
    stderr_of([&] { not_text = call(*handle); });
    ASSERT_FALSE(not_text);
    EXPECT_TRUE(not_text.error().is<Error::Io>());

    // With no server behind the address, no status exists; the failure is still of the Http kind
    // and carries libcurl's words for a connection that was not made.
    auto unreachable = handle_at(unreachable_base_url());
    ASSERT_NE(unreachable, nullptr);
    std::expected<std::string, Error> no_answer;
    stderr_of([&] { no_answer = call(*unreachable); });
    ASSERT_FALSE(no_answer);
    EXPECT_TRUE(no_answer.error().is<Error::Http>());
    EXPECT_THAT(no_answer.error().message(), HasSubstr("Couldn't connect to server"));
  }
}

// Every call that changes something on the platform goes out exactly once, whether the server
// reads it and closes without answering, or reads it on a pooled connection that it then
// closes (where libcurl would send it again on a new one). The first failure says what may
// have happened and what to check.
TEST(TradingCalls, UnansweredCallGoesOutOnceAndSaysWhatToCheck) {
  using Call = std::function<std::optional<Error>(DxTradeHandle&)>;
  // Takes its argument as auto because the calls return expected with different value types. A
  // success becomes nullopt, which the has_value check below reports as a failure of the test.
  auto error_of = [](auto result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Case {
    std::string path;
    Call call;
    std::string expected;
  };
  const std::string closed = "the platform closed the connection before answering; ";
  // Each text names what may have happened and where to look it up. The short-locate calls also
  // put the failed step in front. submit_order and place_order must give the same text, as must
  // submit_close and close_position.
  const std::vector<Case> cases = {
      {"/api/orders/single", [&](DxTradeHandle& h) { return error_of(place(h, {})); },
       closed + "the order may have been placed: check the orders"},
      {"/api/orders/single",
       [&](DxTradeHandle& h) {
         return error_of(h.submit_order(OrderRequest{.symbol = "AAPL", .quantity = 1}));
       },
       closed + "the order may have been placed: check the orders"},
      {"/api/positions/close",
       [&](DxTradeHandle& h) { return error_of(h.submit_close("P1", "AAPL")); },
       closed + "the position may have been closed: check the positions"},
      {"/api/orders/cancel",
       [&](DxTradeHandle& h) { return error_of(h.cancel_order("ACC1", "9")); },
       closed + "the order may have been cancelled: check the orders"},
      {"/api/positions/close",
       [&](DxTradeHandle& h) { return error_of(h.close_position("P1", "AAPL")); },
       closed + "the position may have been closed: check the positions"},
      {"/api/shortlocate/issue",
       [&](DxTradeHandle& h) { return error_of(h.request_short_locate("ABC", 100)); },
       "Short locate issue failed: " + closed +
           "the short locate may have been requested: check the short locates"},
      {"/api/shortlocate/accept",
       [&](DxTradeHandle& h) { return error_of(h.accept_short_locate("SLO-9")); },
       "Short locate accept failed: " + closed +
           "the short-locate offer may have been accepted: check the short locates"},
      {"/api/shortlocate/decline",
       [&](DxTradeHandle& h) { return error_of(h.decline_short_locate("L7")); },
       "Short locate decline failed: " + closed +
           "the short-locate offer may have been declined: check the short locates"},
      {"/api/accounts/switch", [&](DxTradeHandle& h) { return error_of(h.switch_account("ACC2")); },
       closed + "the session's account may have been switched: check the current account"},
  };
  auto sent_to = [](const HttpTestServer& server, const std::string& path) {
    std::size_t n = 0;
    // Counts an exact path, with or without a query. The pre-check's
    // "/api/prospectiveMetrics/orders/single" neither equals "/api/orders/single" nor starts with
    // it, so an order is not counted twice.
    for (const auto& r : server.requests())
      n += r.target.starts_with(path + "?") || r.target == path;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      HttpTestServer server;
      // The fault hits every request, so an order's pre-check goes unanswered as well. The order
      // is sent in spite of that, and the error under test is that of the order.
      server.set_fault(velmo::testing::Fault::kCloseAfterRequest);
      auto handle = handle_at(server.base_url());
      ASSERT_NE(handle, nullptr);
      std::optional<Error> failed;
      stderr_of([&] { failed = c.call(*handle); });
      ASSERT_TRUE(failed.has_value()) << "an unanswered call succeeded";
      EXPECT_TRUE(failed->is<Error::Http>());
      EXPECT_EQ(failed->message(), c.expected);
      // Nobody may send it again on their own: what became of it must be checked first.
      EXPECT_FALSE(failed->retryable);
      // The cause is the connection, not an answer of the platform, since no status ever came
      // back.
      EXPECT_EQ(failed->cause, Cause::transport);
      // Exactly one: 2 would mean a repeat, and 0 that the call gave up before it was sent.
      EXPECT_EQ(sent_to(server, c.path), 1u);
    }
    {
      HttpTestServer server;
      // The lookup below uses up the one answer of its connection, so a call that reuses it is
      // read, recorded and cut off.
      server.set_fault(velmo::testing::Fault::kCloseSecondRequestOfConnection);
      auto handle = handle_at(server.base_url());
      ASSERT_NE(handle, nullptr);
      // A lookup first, so the pool holds a connection that has had its one answer.
      stderr_of([&] { (void)handle->search_symbol("A"); });
      // The result is left open on purpose. An order sends its pre-check first, so the request
      // that meets the fault is not the same for all calls; the count on the path is what must
      // hold for each of them.
      stderr_of([&] { (void)c.call(*handle); });
      EXPECT_EQ(sent_to(server, c.path), 1u);
    }
  }
}

// A text that cannot be written as JSON is not turned into some other order: the server gets
// the writer's complaint, which is no order at all.
TEST(TradingCalls, TextThatIsNotUtf8IsNeverSentAsAnOrder) {
  HttpTestServer server;
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // FF does not occur in UTF-8, so the JSON writer has to refuse the symbol. The result of the
  // call is not looked at; the test is about what reaches the server.
  const std::string err = stderr_of([&] { place(*handle, {}, "AA\xFF"); });
  const auto requests = server.requests();
  // The pre-check and the order both go out in spite of the failed writing. The second one,
  // checked below, carries the complaint as its body instead of JSON.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, StartsWith("<serialize error: "));
  EXPECT_THAT(requests[1].body, HasSubstr("UTF-8"));
  EXPECT_THAT(err, StartsWith("[order] payload: <serialize error: "));

  // A position close has no such convention: it fails before anything is sent.
  HttpTestServer close_server;
  auto close_handle = handle_at(close_server.base_url());
  ASSERT_NE(close_handle, nullptr);
  // The same symbol through the other path: the result is an error of the Json kind and the
  // server's record stays empty.
  auto closed = close_handle->close_position("P-1", "AA\xFF");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<Error::Json>());
  EXPECT_TRUE(close_server.requests().empty());
}

// ---- what an order was sent as, and orders built without placing them ----

OrderRequest limit_buy() {
  // The order shared by the submit and preview tests below. The preview test spells out its
  // quantity, price and time in force in the expected body, so a change here must be made there
  // too.
  return OrderRequest{.symbol = "AAPL",
                      .side = OrderSide::buy,
                      .quantity = 10,
                      .type = OrderType::limit,
                      .limit_price = 150.25,
                      .time_in_force = TimeInForce::gtc};
}

// The reference is the request id of the body that went out; the id is the one the answer
// names, when it names one.
TEST(SubmitOrder, NamesTheOrderByItsAnswerAndItsRequestId) {
  struct Case {
    std::string answer;
    std::string order_id;
  };
  // An id may be a number or a text and is returned as text. "orderId" wins over "id": with 7 and
  // 8 the result is "7". A null "orderId" falls back to "id", giving "I-3". A fraction such as
  // 1.5, an array, an empty body or plain words give no id, and the order still counts as placed.
  const std::vector<Case> cases = {
      {R"({"orderId":90001,"requestId":"x"})", "90001"},
      {R"({"orderId":"O-17"})", "O-17"},
      {R"({"id":42})", "42"},
      {R"({"orderId":7,"id":8})", "7"},
      {R"({"orderId":1.5})", ""},
      {R"({"orderId":null,"id":"I-3"})", "I-3"},
      {R"([90001])", ""},
      {"", ""},
      {"placed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    HttpTestServer server;
    answer_by_path(server, {{"/api/orders/single", {200, {}, c.answer}}});
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    std::expected<PlacedOrder, Error> placed;
    // Default expected values count as success, so the checks on id, answer and reference below
    // are what prove that the call filled this one.
    const std::string err = stderr_of([&] { placed = handle->submit_order(limit_buy()); });
    ASSERT_TRUE(placed) << placed.error().to_string();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/api/orders/single");
    EXPECT_EQ(placed->order_id, c.order_id);
    // The raw answer is kept even when no id could be read from it, so a caller can still see what
    // the platform said.
    EXPECT_EQ(placed->answer, c.answer);
    ASSERT_TRUE(placed->order_ref.has_value());
    EXPECT_THAT(*placed->order_ref, ::testing::MatchesRegex(kOrderRequestId));
    // Ties the returned reference to the bytes on the wire: the id in the result must be the one
    // the platform received.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["requestId"], *placed->order_ref);
    // Every "[order]" line, as place_order prints them.
    EXPECT_THAT(err, StartsWith("[order] payload: " + requests[1].body + "\n[order] POST "));
    EXPECT_THAT(err, HasSubstr("/api/orders/single (order)\n"));
  }
}

TEST(SubmitOrder, EveryOrderHasAFreshReferenceAndPlaceOrderReturnsTheAnswer) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/orders/single", {200, {}, R"({"orderId":5})"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  std::expected<PlacedOrder, Error> first, second;
  std::expected<std::string, Error> answer;
  stderr_of([&] {
    // The same order three times, so a difference between the references cannot come from the
    // order's content.
    first = handle->submit_order(limit_buy());
    second = handle->submit_order(limit_buy());
    answer = handle->place_order(limit_buy());
  });
  ASSERT_TRUE(first && second && answer);
  EXPECT_NE(first->order_ref, second->order_ref);
  // place_order hands back the bare answer, where submit_order wraps it with the id and the
  // reference.
  EXPECT_EQ(*answer, R"({"orderId":5})");
}

TEST(SubmitOrder, AFailedOrderIsTheErrorOfItsAnswer) {
  HttpTestServer server;
  // Only the order path is scripted to fail, so the 400 in the result belongs to the order and not
  // to its pre-check.
  answer_by_path(server, {{"/api/orders/single", {400, {}, R"({"error":"unknown symbol ZZZZ"})"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  std::expected<PlacedOrder, Error> placed;
  stderr_of([&] { placed = handle->submit_order(limit_buy()); });
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().is<Error::Http>());
  // The status is available as a number, so callers need not take it from the message, which
  // carries the platform's body unchanged.
  EXPECT_EQ(placed.error().http_status, 400);
  EXPECT_THAT(placed.error().message(), HasSubstr(R"({"error":"unknown symbol ZZZZ"})"));
}

// A preview sends the body to the pre-check only: the same bytes submit_order would send (but
// for the fresh request id), and nothing to the order call.
TEST(PreviewOrder, SendsTheBodyToThePreCheckOnly) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/prospectiveMetrics/orders/single",
                           {200, {}, R"({"allowed":true,"margin":1502.5})"}}});
  // A default route is set to show that the handle's own settings enter a previewed body just as
  // they enter a placed one.
  auto handle = handle_at(server.base_url(), {.route = "ROUTE-A"});
  ASSERT_NE(handle, nullptr);
  std::expected<OrderPreview, Error> preview;
  const std::string err = stderr_of([&] { preview = handle->preview_order(limit_buy()); });
  ASSERT_TRUE(preview) << preview.error().to_string();
  EXPECT_EQ(err, "") << "no order lines without debug";
  const auto call = the_only_call(server, "POST", "/api/prospectiveMetrics/orders/single");
  // Unmasked: the preview must return the exact bytes that were checked, request id included.
  EXPECT_EQ(call.body, preview->request);
  EXPECT_EQ(preview->check, R"({"allowed":true,"margin":1502.5})");
  // Fields not named here keep their defaults, so BUY, ACC1 and OPENING are checked as well. The
  // price 150.25 stands in the fragment with its comma, as body_of needs it.
  EXPECT_EQ(masked(preview->request, kOrderRequestId), body_of({.type = "LIMIT",
                                                                .quantity = "10",
                                                                .limit = "\"limitPrice\":150.25,",
                                                                .route = "\"route\":\"ROUTE-A\",",
                                                                .tif = "GTC"}));

  stderr_of([&] { ASSERT_TRUE(handle->submit_order(limit_buy())); });
  const auto requests = server.requests();
  // One request from the preview and two from submit_order, its pre-check and its order. A preview
  // that also placed the order would make this 4.
  ASSERT_EQ(requests.size(), 3u);
  // Both sides are masked because each order built gets its own request id; the rest must agree
  // byte for byte.
  EXPECT_EQ(masked(requests[2].body, kOrderRequestId), masked(preview->request, kOrderRequestId));
}

// A failed pre-check is the preview's failure, of the kind it was; still no order goes out.
TEST(PreviewOrder, AFailedPreCheckIsAnErrorAndNoOrder) {
  HttpTestServer server;
  answer_by_path(server, {{"/api/prospectiveMetrics/orders/single",
                           {422, {}, R"({"error":"limit price off the tick"})"}}});
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // Unlike in submit_order, where a failed pre-check is printed and passed over, the check is the
  // whole purpose here, so its failure is the result.
  auto preview = handle->preview_order(limit_buy());
  ASSERT_FALSE(preview);
  EXPECT_TRUE(preview.error().is<Error::Http>());
  EXPECT_EQ(preview.error().http_status, 422);
  EXPECT_THAT(preview.error().message(), HasSubstr("limit price off the tick"));
  the_only_call(server, "POST", "/api/prospectiveMetrics/orders/single");

  // A 200 whose body is not UTF-8 text: it must fail as Io, not as Http, so the two kinds of
  // failure stay apart.
  answer_by_path(server, {{"/api/prospectiveMetrics/orders/single", {200, {}, "\xFF\xFE"}}});
  auto not_text = handle->preview_order(limit_buy());
  ASSERT_FALSE(not_text);
  EXPECT_TRUE(not_text.error().is<Error::Io>());

  auto unreachable = handle_at(unreachable_base_url());
  ASSERT_NE(unreachable, nullptr);
  auto no_answer = unreachable->preview_order(limit_buy());
  ASSERT_FALSE(no_answer);
  EXPECT_TRUE(no_answer.error().is<Error::Http>());
  // The two previews sent to this server, one request each. The third went to the unreachable
  // address and leaves no trace here.
  EXPECT_EQ(server.requests().size(), 2u);
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.target, "/api/orders/single");
  }
}

TEST(CancelOrder, DeletesWithTheGivenAccountAndEncodedIds) {
  HttpTestServer server;
  server.set_handler([](const RecordedRequest&) { return ScriptedResponse{200, {}, "cancelled"}; });
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // The account passed in is the one that must go out. Both values hold characters with a meaning
  // in a URL: unencoded, "&x=1" would become a parameter of its own and the order chain would be
  // cut to "chain/9".
  auto result = handle->cancel_order("ACC 2", "chain/9&x=1");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "cancelled");
  // A space is written as %20 and not as a plus sign; the slash, '&' and '=' become %2F, %26 and
  // %3D.
  the_only_call(server, "DELETE",
                "/api/orders/cancel?accountId=ACC%202&orderChainId=chain%2F9%26x%3D1");
}

TEST(ClosePosition, KeyLeavesOutAnAbsentAccountAndTheIdEndsInAUuid) {
  struct Case {
    std::optional<std::string> account;
    std::string body;
  };
  // Without an account the key "accountId" is missing altogether. An order differs here: it sends
  // the field with an empty text, as the "no account" case of PlaceOrder shows.
  const std::vector<Case> cases = {
      {"ACC1",
       R"({"positionKey":{"accountId":"ACC1","positionCode":"P-1","symbol":"AAPL"},"requestId":"ID"})"},
      {std::nullopt, R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"ID"})"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.set_handler([](const RecordedRequest&) { return ScriptedResponse{200, {}, "closed"}; });
    auto handle = handle_at(server.base_url(), {.account = c.account});
    ASSERT_NE(handle, nullptr);
    auto result = handle->close_position("P-1", "AAPL");
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, "closed");
    const auto call = the_only_call(server, "POST", "/api/positions/close");
    // Masked with the close pattern, since the id of a close ends in a UUID where that of an order
    // does not.
    EXPECT_EQ(masked(call.body, kCloseRequestId), c.body);
  }
}

// The close's reference is the request id it was sent with (the platform's closing order
// carries it); its id is the answer's, when it names one.
TEST(SubmitClose, NamesTheCloseByItsRequestId) {
  // An empty answer and one in plain words are both successes without an id. The reference is
  // there in all three cases, because it comes from the request and not from the answer.
  const std::pair<std::string, std::string> answers[] = {
      {"", ""}, {R"({"orderId":90007})", "90007"}, {"closed", ""}};
  for (const auto& [answer, order_id] : answers) {
    SCOPED_TRACE(answer);
    HttpTestServer server;
    answer_by_path(server, {{"/api/positions/close", {200, {}, answer}}});
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    auto closed = handle->submit_close("P-1", "AAPL");
    ASSERT_TRUE(closed) << closed.error().to_string();
    const auto call = the_only_call(server, "POST", "/api/positions/close");
    ASSERT_TRUE(closed->order_ref.has_value());
    EXPECT_THAT(*closed->order_ref, ::testing::MatchesRegex(kCloseRequestId));
    // The reference must be the id in the body that went out, so that a later order carrying it
    // can be matched to this close.
    EXPECT_EQ(nlohmann::json::parse(call.body)["requestId"], *closed->order_ref);
    EXPECT_EQ(closed->order_id, order_id);
    EXPECT_EQ(closed->answer, answer);
  }
}

TEST(ClosePosition, EveryRequestIdIsFresh) {
  HttpTestServer server;
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // Both calls have the same arguments and the same handle, so the request id is the one part in
  // which the bodies can differ.
  ASSERT_TRUE(handle->close_position("P-1", "AAPL"));
  ASSERT_TRUE(handle->close_position("P-1", "AAPL"));
  const auto requests = server.requests();
  // Two closes, two requests: unlike an order, a close has no pre-check in front of it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body, requests[1].body);
}

TEST(OrderHistory, PostsTheWindowAndNeverFails) {
  // The 500 must count as success just like the 200, so a caller cannot learn from the result
  // whether the platform took the request.
  for (const int status : {200, 500}) {
    HttpTestServer server;
    server.set_handler([&](const RecordedRequest&) { return ScriptedResponse{status, {}, "x"}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    // The negative start shows that the bounds go out as given, with no check or clamping.
    ASSERT_TRUE(handle->request_order_history(-5, 1700000000000));
    // The window travels in the query; the POST itself has an empty body.
    EXPECT_EQ(
        the_only_call(server, "POST", "/api/orders/historyToOrders?from=-5&to=1700000000000").body,
        "");
  }
  auto unreachable = handle_at(unreachable_base_url());
  ASSERT_NE(unreachable, nullptr);
  // Even with nobody listening the call reports success.
  EXPECT_TRUE(unreachable->request_order_history(0, 1));
}

}  // namespace
}  // namespace velmo::dxtrade
