// The debug lines of the DXtrade calls whose failures are only reported, and of the short-locate
// calls. Runs with VELMO_DEBUG set (the switch is read once per process).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handle_test_support.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::testing;

// Each of the two PUTs writes a pair of lines, the request with its body and then its outcome, and
// the first pair is complete before the second begins. The answer's newline is printed as a
// backslash and an n, so an outcome stays on one line.
TEST(DebugLines, QuoteSubscription) {
  struct Case {
    int status;
    std::string answer;
    // Both outcomes are format templates in which {} stands for the server's base URL, known only
    // once the server runs. The success texts have no placeholder, and fmt ignores the spare
    // argument.
    std::string instruments_outcome;
    std::string quotes_outcome;
  };
  const std::vector<Case> cases = {
      {200, "ok\n", "[instruments] subscribe response: ok\\n",
       "[quotes] marketdata subscribe response: ok\\n"},
      {500, "broken",
       "[instruments] subscribe failed: {}/api/instruments/subscribeInstrumentSymbols"
       ": status code 500",
       "[quotes] marketdata subscribe failed: {}/api/marketdata: status code 500"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.set_handler(
        [&](const RecordedRequest&) { return ScriptedResponse{c.status, {}, c.answer}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    // An ASSERT inside the lambda leaves only the lambda, so the output is still compared after a
    // failure there. Status 500 must also count as success.
    const std::string err = stderr_of([&] { ASSERT_TRUE(handle->subscribe_quotes({"AAPL"})); });
    const std::string base = server.base_url();
    // Doubled braces are literal ones in the JSON bodies. The outcomes are formatted first and
    // passed in as arguments, so their own text is not parsed as a template again.
    EXPECT_EQ(err, fmt::format("[instruments] PUT {}/api/instruments/subscribeInstrumentSymbols "
                               "body={{\"instruments\":[\"AAPL\"]}}\n"
                               "{}\n"
                               "[quotes] PUT {}/api/marketdata "
                               "body={{\"symbolsToAdd\":[\"AAPL\"],\"symbolsToRemove\":[]}}\n"
                               "{}\n",
                               base, fmt::format(fmt::runtime(c.instruments_outcome), base), base,
                               fmt::format(fmt::runtime(c.quotes_outcome), base)));
  }
}

// A refused request (401) still returns success, so the second line is the only trace of the
// failure. That line repeats the full URL, query included.
TEST(DebugLines, OrderHistory) {
  for (const auto& [status, outcome] : std::vector<std::pair<int, std::string>>{
           {200, "[orders] historyToOrders request accepted"},
           {401, "[orders] historyToOrders failed: {}: status code 401"}}) {
    HttpTestServer server;
    server.set_handler([&](const RecordedRequest&) { return ScriptedResponse{status, {}, ""}; });
    const std::string url = server.base_url() + "/api/orders/historyToOrders?from=1&to=2";
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    // The arguments 1 and 2 become from=1 and to=2 in the URL expected above.
    const std::string err = stderr_of([&] { ASSERT_TRUE(handle->request_order_history(1, 2)); });
    EXPECT_EQ(err,
              fmt::format("[orders] POST {}\n{}\n", url, fmt::format(fmt::runtime(outcome), url)));
  }
}

// The issue call prints the answer it got, while accept and decline print nothing more on success.
// A failure adds a second line with the URL and status to any of the three.
TEST(DebugLines, ShortLocate) {
  // Longer than the printed limit: of these 600 characters the issue line shows the first 500,
  // with no mark where it was cut.
  std::string long_answer(600, 'x');
  struct Case {
    std::string name;
    std::function<std::expected<void, Error>(DxTradeHandle&)> call;
    std::string target;
    int status;
    std::string answer;
    std::string lines;  // {0} is the URL
  };
  // The "ignored" answers would show up in the comparison if accept or decline started printing
  // response bodies.
  const std::vector<Case> cases = {
      {"issue", [](DxTradeHandle& h) { return h.request_short_locate("ABC", 5); },
       "/api/shortlocate/issue?accountId=ACC1&symbol=ABC&quantity=5", 200, long_answer,
       "[sls] POST {0}\n[sls] issue response: " + std::string(500, 'x') + "\n"},
      {"issue failed", [](DxTradeHandle& h) { return h.request_short_locate("ABC", 5); },
       "/api/shortlocate/issue?accountId=ACC1&symbol=ABC&quantity=5", 500, "",
       "[sls] POST {0}\n[sls] issue failed: {0}: status code 500\n"},
      {"accept", [](DxTradeHandle& h) { return h.accept_short_locate("o1"); },
       "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=o1", 200, "ignored",
       "[sls] POST {0} (accept)\n"},
      {"accept failed", [](DxTradeHandle& h) { return h.accept_short_locate("o1"); },
       "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=o1", 404, "",
       "[sls] POST {0} (accept)\n[sls] accept failed: {0}: status code 404\n"},
      {"decline", [](DxTradeHandle& h) { return h.decline_short_locate("l1"); },
       "/api/shortlocate/decline?accountId=ACC1&locateId=l1", 200, "ignored",
       "[sls] POST {0} (decline)\n"},
      {"decline failed", [](DxTradeHandle& h) { return h.decline_short_locate("l1"); },
       "/api/shortlocate/decline?accountId=ACC1&locateId=l1", 400, "",
       "[sls] POST {0} (decline)\n[sls] decline failed: {0}: status code 400\n"},
  };
  for (const auto& c : cases) {
    // Several cases share a call and target, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.set_handler(
        [&](const RecordedRequest&) { return ScriptedResponse{c.status, {}, c.answer}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    // The returned result is dropped, since only the printed lines are compared here.
    const std::string err = stderr_of([&] { c.call(*handle); });
    // The failure templates use the URL twice, so they need the numbered {0}: one argument fills
    // both places. For "accept failed" it appears in the POST line and again before "status code
    // 404".
    EXPECT_EQ(err, fmt::format(fmt::runtime(c.lines), server.base_url() + c.target));
  }
}

}  // namespace
}  // namespace velmo::dxtrade
