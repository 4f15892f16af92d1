// The DXtrade handle's operations against the simulated server, through a session that
// dxtrade::connect opened: the request on the wire as the server recorded it, what the call
// returned, and the push the platform answered with, as the stream delivers it. The order
// body's rules are checked case by case against a scripted server in trading_test; here the
// same calls meet a platform that reads them, keeps a book and answers on the push channel,
// with its fault knobs for the pre-check, the accept and the search.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "bounded_wait.h"
#include "request_id_support.h"
#include "sim_session.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::sim_session;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using velmo::dxtrade::testing::masked;

/// Any call, with its result as text: the answer body, the symbols found, "" for no result.
using Call = std::function<std::expected<std::string, Error>(DxTradeHandle&)>;

// Adapts calls that return no value to the text result of `Call`: success becomes "", which a row
// states as `.result = ""`, and an error passes through unchanged so that its display text can
// still be compared.
std::expected<std::string, Error> done(std::expected<void, Error> r) {
  if (!r) return std::unexpected(r.error());
  return "";
}

/// Waits for an event that `matches`, skipping the others, for at most 10 s.
bool await_event(EventReceiver& events, const std::function<bool(const BrokerEvent&)>& matches) {
  // Fixed once, before the loop, so that skipped events do not extend the wait: a stream that
  // keeps delivering other events still gives up after 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto [event, why] = events.recv_until(deadline);
    // Both a passed deadline and an ended stream land here; the caller only learns that no match
    // came.
    if (!event) return false;
    // The match and everything skipped before it are consumed. Several waits on one receiver must
    // therefore follow the order in which the platform pushes, as an event passed over by one wait
    // is gone for the next.
    if (matches(*event)) return true;
  }
}

// Turns a test on one event type into a test on the `BrokerEvent` variant. `E` has to be named at
// the call, because it cannot be deduced from a lambda.
template <class E>
std::function<bool(const BrokerEvent&)> event_where(std::function<bool(const E&)> test) {
  // `test` is captured by value because the returned function outlives this call: the rows store
  // it and run it much later.
  return [test](const BrokerEvent& e) {
    const E* specific = std::get_if<E>(&e);
    // `get_if` gives null when the event holds another type, so such an event is no match and
    // `test` never sees it.
    return specific != nullptr && test(*specific);
  };
}

// One fitting order anywhere in the update is enough. Orders are picked by instrument and not by
// id, so the cancel row, which cancels 50001, waits for an AAPL order with status CANCELED.
std::function<bool(const BrokerEvent&)> order_status(std::string symbol, std::string status) {
  return event_where<OrdersUpdated>([=](const OrdersUpdated& e) {
    return std::any_of(e.orders.begin(), e.orders.end(), [&](const Order& o) {
      return o.instrument == symbol && o.status == status;
    });
  });
}

// Unlike an orders update, this event carries a single request, so id and status are compared on
// the same object.
std::function<bool(const BrokerEvent&)> locate_status(std::string id, ShortLocateStatus status) {
  return event_where<ShortLocateUpdated>([=](const ShortLocateUpdated& e) {
    return e.request.id == id && e.request.status == status;
  });
}

// One row of the table: what to call, what the server must have recorded, what comes back and what
// is pushed. Rows use designated initializers, which have to follow the declaration order, so
// moving a field here breaks the rows that name it. A row that leaves out `body` expects an empty
// one.
struct Case {
  std::string name;
  Call call;
  /// The recorded request: method, target (query included) and body; "{base}" in the body or
  /// the result stands for the server's base URL. A body's request id must match `id_pattern`
  /// ("{tracking}" stands for the session's tracking id) and is compared as "ID".
  std::string method, target, body;
  // Left empty for requests that carry no request id; the body is then compared exactly as
  // recorded, without masking.
  std::string id_pattern;
  /// The call's result text, or the error's display text (both as a prefix when `prefix`).
  std::expected<std::string, std::string> result;
  // Null means that no push is waited for. Such a row does not show that the platform stayed
  // silent.
  std::function<bool(const BrokerEvent&)> pushed = nullptr;
  sim::FaultSet faults = {};
  // Changes the scenario before the server starts from it, so the edit already shapes what the
  // connect sees, such as the route the bootstrap picks.
  std::function<void(sim::Scenario&)> edit = nullptr;
  /// What the call printed holds this, when given.
  std::string printed = "";
  // Needed where the text goes on with something the row cannot know: an order's answer continues
  // with the request id generated for that call, so the first row's result stops right after
  // `"requestId":"`.
  bool prefix = false;
};

// A number from 1000 to 9999, then the tracking id. The placeholder is not part of the pattern and
// must be replaced with the session's own id before use.
const std::string kOrderId = "gwt-uid-[1-9][0-9]{3}-{tracking}";
// The same number followed by a random (version 4) UUID: the fixed 4 is its version digit and
// [89ab] its variant digit. It has no placeholder, so it can be used as it stands.
const std::string kCloseId =
    "gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Replaces every occurrence in its own copy of the text. `what` must not be empty, since an empty
// string is found at every position and the loop would not end.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a `with` that contains `what` is not replaced
  // again. For "{a}{a}" with "xy" for "{a}": found at 0, giving "xy{a}", then at 2, giving "xyxy",
  // and the search from 4 finds nothing.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Each row gets a server, session and stream of its own, so no row sees the book another one
// changed, and the first order placed is number 90001 every time. The stream is started before the
// call, so that a reader is there for the push the call sets off.
TEST(SimOperations, RequestsOnTheWireResultsAndPushes) {
  const auto no_routes = [](sim::Scenario& s) {
    // Cleared on every account, so no platform route is left to choose whichever account gets
    // selected.
    for (auto& a : s.accounts) a.default_routes.clear();
  };
  // Bodies are compared as text, so the order of the members and the form of the numbers count:
  // 100 shares are expected as 100, but zero shares as 0.0 and a limit price of 10 as 10.0.
  const std::vector<Case> cases = {
      {.name = "buy 100 with an instrument id and the session's route",
       .call =
           [](DxTradeHandle& h) {
             // The price 12.5 must not reach the body, since a MARKET order has no `limitPrice`.
             // With no position effect given, OPENING is expected, and the id text "12345" becomes
             // the number 12345 in the leg.
             return h.place_order("NVDA", "BUY", 100, "MARKET", 12.5, "DAY", std::nullopt, "12345");
           },
       .method = "POST",
       .target = "/api/orders/single",
       .body = R"({"accountId":"PAPER-1001","directExchange":false,"legs":[{"instrumentId":12345,)"
               R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"NVDA"}],)"
               R"("orderSide":"BUY","orderType":"MARKET","quantity":100,"requestId":"ID",)"
               R"("route":"NSDQ-PAPER","timeInForce":"DAY"})",
       .id_pattern = kOrderId,
       .result = R"({"orderId":90001,"requestId":")",
       .pushed = order_status("NVDA", "WORKING"),
       .printed = "[order] pre-check response: {\"allowed\":true,",
       .prefix = true},
      {.name = "sell -100 stop-limit 10, instrument id a lone sign",
       .call =
           [](DxTradeHandle& h) {
             // A lone "+" is no number, so the leg goes out without `instrumentId` and the order
             // is still sent. The quantity keeps its minus sign, and the CLOSING passed in takes
             // the place of the default effect.
             return h.place_order("NVDA", "SELL", -100, "STOP_LIMIT", 10, "GTC", "CLOSING", "+");
           },
       .method = "POST",
       .target = "/api/orders/single",
       .body = R"({"accountId":"PAPER-1001","directExchange":false,"legs":[{)"
               R"("positionEffect":"CLOSING","ratioQuantity":1,"symbol":"NVDA"}],)"
               R"("limitPrice":10.0,"orderSide":"SELL","orderType":"STOP_LIMIT","quantity":-100,)"
               R"("requestId":"ID","route":"NSDQ-PAPER","timeInForce":"GTC"})",
       .id_pattern = kOrderId,
       .result = R"({"orderId":90001,)",
       .pushed = order_status("NVDA", "WORKING"),
       .prefix = true},
      // Without a route in the platform's table the bootstrap wrote one of its own.
      {.name = "zero shares with the route the bootstrap chose",
       .call =
           [](DxTradeHandle& h) {
             // "abc" is dropped from the leg just as the lone sign is. SMART appears as the route
             // because `no_routes` emptied the table that gives the other rows NSDQ-PAPER.
             return h.place_order("NVDA", "BUY", 0, "LIMIT", 3.5, "DAY", std::nullopt, "abc");
           },
       .method = "POST",
       .target = "/api/orders/single",
       .body = R"({"accountId":"PAPER-1001","directExchange":false,"legs":[{)"
               R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"NVDA"}],)"
               R"("limitPrice":3.5,"orderSide":"BUY","orderType":"LIMIT","quantity":0.0,)"
               R"("requestId":"ID","route":"SMART","timeInForce":"DAY"})",
       .id_pattern = kOrderId,
       .result = R"({"orderId":90001,)",
       .pushed = order_status("NVDA", "WORKING"),
       .edit = no_routes,
       .prefix = true},
      {.name = "a failing pre-check still sends the order",
       .call =
           [](DxTradeHandle& h) {
             // The fraction 0.5 must arrive unrounded. The pre-check has a path of its own, so the
             // request looked up under `/api/orders/single` is the order itself. The line break at
             // the end of `printed` pins the message's end: nothing may follow the status code.
             return h.place_order("NVDA", "BUY", 0.5, "MARKET", std::nullopt, "DAY", std::nullopt,
                                  std::nullopt);
           },
       .method = "POST",
       .target = "/api/orders/single",
       .body = R"({"accountId":"PAPER-1001","directExchange":false,"legs":[{)"
               R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"NVDA"}],)"
               R"("orderSide":"BUY","orderType":"MARKET","quantity":0.5,"requestId":"ID",)"
               R"("route":"NSDQ-PAPER","timeInForce":"DAY"})",
       .id_pattern = kOrderId,
       .result = R"({"orderId":90001,)",
       .pushed = order_status("NVDA", "WORKING"),
       .faults = {sim::Fault::precheck_500},
       .printed = "[order] pre-check failed (continuing): "
                  "{base}/api/prospectiveMetrics/orders/single: status code 500\n",
       .prefix = true},
      {.name = "cancel",
       .call = [](DxTradeHandle& h) { return h.cancel_order("PAPER-1001", "50001"); },
       .method = "DELETE",
       .target = "/api/orders/cancel?accountId=PAPER-1001&orderChainId=50001",
       .result = "",
       .pushed = order_status("AAPL", "CANCELED")},
      {.name = "cancel an order that is gone",
       .call = [](DxTradeHandle& h) { return h.cancel_order("PAPER-1001", "1"); },
       .method = "DELETE",
       .target = "/api/orders/cancel?accountId=PAPER-1001&orderChainId=1",
       .result = std::unexpected(
           "HTTP error: HTTP 404 from {base}/api/orders/cancel?accountId=PAPER-1001&"
           "orderChainId=1: {\"error\":\"order 1 not found\"}")},
      {.name = "close",
       .call = [](DxTradeHandle& h) { return h.close_position("TSLA-S1", "TSLA"); },
       .method = "POST",
       .target = "/api/positions/close",
       .body = R"({"positionKey":{"accountId":"PAPER-1001","positionCode":"TSLA-S1",)"
               R"("symbol":"TSLA"},"requestId":"ID"})",
       .id_pattern = kCloseId,
       .result = "",
       .pushed = event_where<PositionsUpdated>(
           [](const PositionsUpdated& e) { return e.positions.size() == 2; })},
      {.name = "search",
       .call = [](DxTradeHandle& h) -> std::expected<std::string, Error> {
         // Each symbol is followed by a space, so one string shows both their number and their
         // order; a suggestion without a symbol would appear as "?".
         auto found = h.search_symbol("a");
         if (!found) return std::unexpected(found.error());
         std::string symbols;
         for (const auto& s : *found) symbols += s.symbol.value_or("?") + " ";
         return symbols;
       },
       .method = "GET",
       .target = "/api/suggest?text=a",
       .result = "AAPL AMD "},
      {.name = "search without suggestions",
       .call = [](DxTradeHandle& h) -> std::expected<std::string, Error> {
         // The count "0" shows that a search with no hits is a success with an empty list, not an
         // error.
         auto found = h.search_symbol("zzz");
         if (!found) return std::unexpected(found.error());
         return std::to_string(found->size());
       },
       .method = "GET",
       .target = "/api/suggest?text=zzz",
       .result = "0"},
      {.name = "search answered with a page",
       .call = [](DxTradeHandle& h) -> std::expected<std::string, Error> {
         // "found" can only come back if the page were accepted as JSON, so it would show up as a
         // mismatch with the expected error.
         auto found = h.search_symbol("a");
         if (!found) return std::unexpected(found.error());
         return "found";
       },
       .method = "GET",
       .target = "/api/suggest?text=a",
       .result = std::unexpected("IO error: Failed to read JSON: "),
       .faults = {sim::Fault::search_not_json},
       .prefix = true},
      {.name = "instrument details",
       .call = [](DxTradeHandle& h) -> std::expected<std::string, Error> {
         auto info = h.get_instrument_info("SPY");
         if (!info) return std::unexpected(info.error());
         return info->description.value_or("?") + " " + info->id.value_or("?");
       },
       .method = "GET",
       .target = "/api/instruments/info?symbol=SPY&timezoneOffset=-300&withExDividends=true",
       .result = "SPDR S&P 500 ETF Trust 3010"},
      {.name = "quote subscription",
       .call = [](DxTradeHandle& h) { return done(h.subscribe_quotes({"AAPL", "XYZ"})); },
       .method = "PUT",
       .target = "/api/marketdata",
       .body = R"({"symbolsToAdd":["AAPL","XYZ"],"symbolsToRemove":[]})",
       .result = "",
       .pushed = event_where<InstrumentsUpdated>([](const InstrumentsUpdated& e) {
         // Two symbols are asked for, yet exactly one instrument must come: AAPL, without an entry
         // for XYZ.
         return e.instruments.size() == 1 && e.instruments[0].symbol == "AAPL";
       })},
      {.name = "order history",
       .call =
           [](DxTradeHandle& h) {
             // Both bounds travel in the query unchanged; the body stays empty.
             return done(h.request_order_history(1735880400000, 1735920000000));
           },
       .method = "POST",
       .target = "/api/orders/historyToOrders?from=1735880400000&to=1735920000000",
       .result = "",
       .pushed = event_where<OrdersUpdated>([](const OrdersUpdated& e) {
         // The size alone could fit another orders update, so the second entry's instrument is
         // checked too.
         return e.orders.size() == 2 && e.orders[1].instrument == "F";
       })},
      {.name = "short-locate issue: the offer comes back",
       .call = [](DxTradeHandle& h) { return done(h.request_short_locate("AMC", 300)); },
       .method = "POST",
       .target = "/api/shortlocate/issue?accountId=PAPER-1001&symbol=AMC&quantity=300",
       .result = "",
       .pushed = event_where<ShortLocateUpdated>([](const ShortLocateUpdated& e) {
         // The call returns no id for the new request, so the offer is recognised by symbol,
         // status and quantity. `quote` is tested before its quantity is read, as it may be unset.
         return e.request.symbol == "AMC" && e.request.status == ShortLocateStatus::Quoted &&
                e.request.quote && e.request.quote->quantity == 300;
       })},
      {.name = "short-locate accept",
       .call = [](DxTradeHandle& h) { return done(h.accept_short_locate("7001")); },
       .method = "POST",
       .target = "/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=7001",
       .result = "",
       .pushed = locate_status("7001", ShortLocateStatus::Accepted)},
      {.name = "short-locate decline",
       .call = [](DxTradeHandle& h) { return done(h.decline_short_locate("7001")); },
       .method = "POST",
       .target = "/api/shortlocate/decline?accountId=PAPER-1001&locateId=7001",
       .result = "",
       .pushed = locate_status("7001", ShortLocateStatus::Declined)},
      {.name = "short-locate accept answered 404",
       .call = [](DxTradeHandle& h) { return done(h.accept_short_locate("7001")); },
       .method = "POST",
       .target = "/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=7001",
       .result = std::unexpected(
           "HTTP error: Short locate accept failed: "
           "{base}/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=7001: "
           "status code 404"),
       .faults = {sim::Fault::accept_404}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = paper_scenario();
    if (c.edit) c.edit(scenario);
    auto run = connect_to_sim(std::move(scenario), c.faults, "PAPER-1001");
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    ASSERT_NE(run.session->streamer, nullptr);
    auto stream = std::move(*run.session->streamer).start();
    ASSERT_TRUE(stream) << stream.error().to_string();
    // Known only once the server runs, which is why the rows write "{base}" instead.
    const std::string base = run.server->base_url();

    ::testing::internal::CaptureStderr();
    // Only what is printed during the call is captured, not the lines of the connect. No assertion
    // may stand between the start and the end of the capture: a fatal one would return and leave
    // it active for the tests that follow.
    const auto result = c.call(run.handle());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Done for every row, also those that expect no particular output, and before any assertion on
    // the request that could end the test.
    expect_no_secret(*run.server, printed);
    if (!c.printed.empty()) {
      EXPECT_THAT(printed, HasSubstr(replaced(c.printed, "{base}", base)));
    }

    // The server is asked by path, so the query is cut off: the cancel row looks up
    // `/api/orders/cancel`. A target without '?' gives npos, and `substr` then keeps all of it.
    const auto requests = run.server->requests(c.target.substr(0, c.target.find('?')));
    ASSERT_FALSE(requests.empty());
    // The latest request is the one the call made, even if the connect had already used the same
    // path.
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.header("X-CSRF-Token"), kCsrf);
    if (c.id_pattern.empty()) {
      EXPECT_EQ(sent.body, c.body);
    } else {
      // Every connect makes a new session, so the tracking id is read from this row's handle. The
      // close pattern passes through unchanged.
      const std::string pattern = replaced(c.id_pattern, "{tracking}", run.handle().tracking_id());
      EXPECT_EQ(masked(sent.body, pattern), c.body);
    }

    // The error is turned into its display text so that both sides have the same type as the row's
    // `result`.
    const auto got = result ? std::expected<std::string, std::string>(*result)
                            : std::unexpected(result.error().to_string());
    // Success or failure is compared before the texts, because the text alone does not tell which
    // of the two it came from.
    ASSERT_EQ(got.has_value(), c.result.has_value())
        << (got ? *got : got.error()) << " " << (c.result ? "" : c.result.error());
    const std::string expected = replaced(c.result ? *c.result : c.result.error(), "{base}", base);
    const std::string actual = got ? *got : got.error();
    if (c.prefix) {
      EXPECT_TRUE(actual.starts_with(expected)) << actual;
    } else {
      EXPECT_EQ(actual, expected);
    }
    if (c.pushed) {
      EXPECT_TRUE(await_event(stream->receiver, c.pushed)) << "no such push";
    }
    // The stream thread ends once the server has closed its socket; it is waited for, so that
    // it is gone with everything it owns before the next case connects.
    run.server.reset();
    velmo::test::join_within(stream->thread, "the stream thread to end after the server closed");
  }
}

/// Waits for the report of the order `matches` picks whose progress is `progress`.
std::optional<OrderStatusReported> await_report(
    EventReceiver& events, OrderProgress progress,
    const std::function<bool(const OrderStatusReported&)>& matches) {
  // `await_event` only says whether something matched, so the matcher copies the report out
  // through this variable.
  std::optional<OrderStatusReported> found;
  const bool seen =
      await_event(events, event_where<OrderStatusReported>([&](const OrderStatusReported& r) {
                    // Reports of the same order with another progress are skipped and lost:
                    // waiting for `filled` first would discard its `working` report.
                    if (!matches(r) || r.progress != progress) return false;
                    found = r;
                    return true;
                  }));
  // The failure is recorded without ending the test, so callers must check the result before they
  // dereference it.
  if (!seen) ADD_FAILURE() << "no report " << order_progress_name(progress);
  return found;
}

// What an order was sent as names it on the stream: the answer's order id, the request id as
// its client order id; each status the platform pushes comes as its own report.
TEST(SimOperations, SubmittedOrdersAreFollowedToTheirOutcome) {
  // `progress` lists the reports in the order they are pushed and must not be empty, since the
  // last one found is read after the loop. `filled` and `reason` are compared in every row, an
  // unset `reason` meaning that the report gives none; `average` is compared only when set.
  struct Case {
    std::string name;
    OrderRequest order;
    sim::FaultSet faults;
    std::vector<OrderProgress> progress;
    std::optional<double> filled;
    std::optional<double> average;
    std::optional<std::string> reason;
  };
  // Members a row leaves out of `order` keep their defaults, so the first row is a market buy. Of
  // the 50 AMD shares only the 30 offered at 118.45 fill. The 947.50 in the rejection is 5 times
  // 189.50, the price at which the AAPL close in the next test fills.
  const std::vector<Case> cases = {
      {.name = "market buy fills at the ask",
       .order = {.symbol = "AAPL", .quantity = 10},
       .progress = {OrderProgress::working, OrderProgress::filled},
       .filled = 10,
       .average = 189.55},
      {.name = "a limit below the ask rests",
       .order = {.symbol = "AAPL",
                 .quantity = 10,
                 .type = OrderType::limit,
                 .limit_price = 150.25,
                 .time_in_force = TimeInForce::gtc},
       .progress = {OrderProgress::working},
       .filled = 0},
      {.name = "more than stands at the ask fills in part",
       .order = {.symbol = "AMD", .quantity = 50},
       .progress = {OrderProgress::working, OrderProgress::partially_filled},
       .filled = 30,
       .average = 118.45},
      {.name = "the risk check rejects it with its reason",
       .order = {.symbol = "AAPL", .side = OrderSide::sell, .quantity = 5},
       .faults = {sim::Fault::insufficient_funds},
       .progress = {OrderProgress::rejected},
       .filled = 0,
       .reason = "Insufficient funds: the order needs 947.50, 84210.55 available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = connect_to_sim(paper_scenario(), c.faults, "PAPER-1001");
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    ASSERT_NE(run.session->streamer, nullptr);
    auto stream = std::move(*run.session->streamer).start();
    ASSERT_TRUE(stream) << stream.error().to_string();

    std::expected<PlacedOrder, Error> placed;
    ::testing::internal::CaptureStderr();
    // The captured text is dropped here; the table above already checks what placing an order
    // prints.
    placed = run.handle().submit_order(c.order);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->order_id, "90001");
    ASSERT_TRUE(placed->order_ref.has_value());
    const auto sent = run.server->requests("/api/orders/single");
    ASSERT_EQ(sent.size(), 1u);
    // Ties the returned reference to the wire: it must be the very id the platform received, or
    // reports could not be matched to the order.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["requestId"], *placed->order_ref);

    std::optional<OrderStatusReported> last;
    // Each wait picks up where the previous one stopped. For the market buy, `last` is first the
    // `working` report, then the `filled` one, whose 10 shares at 189.55 are checked below.
    for (const OrderProgress progress : c.progress) {
      last = await_report(stream->receiver, progress,
                          [&](const OrderStatusReported& r) { return r.order_id == "90001"; });
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->account_id, "PAPER-1001");
      EXPECT_EQ(last->order_ref, placed->order_ref);
      EXPECT_EQ(last->order_chain_id, "90001");
    }
    EXPECT_EQ(last->filled_quantity, c.filled);
    if (c.average) {
      EXPECT_EQ(last->average_price, c.average);
    }
    EXPECT_EQ(last->reason, c.reason);
    run.server.reset();
    velmo::test::join_within(stream->thread, "the stream thread to end after the server closed");
  }
}

// The close is followed by its request id: the platform's closing order carries it.
TEST(SimOperations, ASubmittedCloseIsFollowedByItsRequestId) {
  auto run = connect_to_sim(paper_scenario(), {}, "PAPER-1001");
  ASSERT_TRUE(run.session) << run.session.error().to_string();
  ASSERT_NE(run.session->streamer, nullptr);
  auto stream = std::move(*run.session->streamer).start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  const auto closed = run.handle().submit_close("AAPL-L1", "AAPL");
  ASSERT_TRUE(closed) << closed.error().to_string();
  // The close's answer yields no order id, which leaves the request id as the only way to
  // recognise its reports.
  EXPECT_EQ(closed->order_id, "");
  // Must be set before the wait below: two empty optionals compare equal, so an unset reference
  // would match any filled report that has none.
  ASSERT_TRUE(closed->order_ref.has_value());
  const auto filled =
      await_report(stream->receiver, OrderProgress::filled,
                   [&](const OrderStatusReported& r) { return r.order_ref == closed->order_ref; });
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->filled_quantity, 100.0);
  EXPECT_EQ(filled->average_price, 189.5);
  // Waited for after the fill, so this relies on the positions update being pushed behind the
  // order's report. An empty list of positions would match as well.
  EXPECT_TRUE(
      await_event(stream->receiver, event_where<PositionsUpdated>([](const PositionsUpdated& e) {
                    return std::none_of(e.positions.begin(), e.positions.end(),
                                        [](const Position& p) { return p.symbol == "AAPL"; });
                  })))
      << "the position stayed";

  // A quote subscription brings the market's quotes, sizes with them.
  ASSERT_TRUE(run.handle().subscribe_quotes({"AMD"}));
  // The same ask and size that limit the partial fill in the test above.
  EXPECT_TRUE(await_event(stream->receiver, event_where<QuoteUpdated>([](const QuoteUpdated& e) {
                            return e.quote.symbol == "AMD" && e.quote.bid == 118.4 &&
                                   e.quote.ask == 118.45 && e.quote.ask_size == 30.0;
                          })))
      << "no AMD quote";
  run.server.reset();
  velmo::test::join_within(stream->thread, "the stream thread to end after the server closed");
}

// Without an account the short-locate query names none and the close key leaves it out; the
// platform, which has no current account to fall back on, turns both down.
TEST(SimOperations, WithoutAnAccount) {
  auto scenario = paper_scenario();
  scenario.current_account.reset();
  // With neither a configured nor a current account, the guard would refuse the session, so live
  // accounts have to be allowed to get a handle at all. No stream is started, as both calls are
  // judged by their errors and the recorded requests.
  auto run = connect_to_sim(std::move(scenario), {}, std::nullopt, /*allow_live=*/true);
  ASSERT_TRUE(run.session) << run.session.error().to_string();
  ASSERT_EQ(run.handle().account_id(), std::nullopt);
  const std::string base = run.server->base_url();

  const auto issued = run.handle().request_short_locate("AMC", 300);
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().to_string(),
            "HTTP error: Short locate issue failed: " + base +
                "/api/shortlocate/issue?accountId=&symbol=AMC&quantity=300: status code 400");
  const auto issues = run.server->requests("/api/shortlocate/issue");
  ASSERT_FALSE(issues.empty());
  // The member stays in the query with an empty value, whereas the close below drops `accountId`
  // from its key altogether.
  EXPECT_EQ(issues.back().target, "/api/shortlocate/issue?accountId=&symbol=AMC&quantity=300");

  const auto closed = run.handle().close_position("AAPL-L1", "AAPL");
  ASSERT_FALSE(closed);
  // Only the start of the message is pinned, without the path and answer that follow it.
  EXPECT_THAT(closed.error().to_string(), HasSubstr("HTTP 400 from " + base));
  const auto closes = run.server->requests("/api/positions/close");
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(masked(closes.back().body, kCloseId),
            R"({"positionKey":{"positionCode":"AAPL-L1","symbol":"AAPL"},"requestId":"ID"})");
}

}  // namespace
}  // namespace velmo::dxtrade
