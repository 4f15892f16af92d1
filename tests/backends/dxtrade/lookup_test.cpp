// The DXtrade lookup calls against an in-process server: symbol search and its answer,
// instrument details, and the two quote-subscription calls.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handle_test_support.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text holds a space, an ampersand and an equals sign, so sending it raw would add a second
// parameter. Encoded, "AA PL&limit=1" becomes AA%20PL%26limit%3D1 and stays one value. The "{}"
// answer is enough for the call to succeed.
TEST(SearchSymbol, GetsTheEncodedQuery) {
  HttpTestServer server;
  server.set_handler([](const RecordedRequest&) { return ScriptedResponse{200, {}, "{}"}; });
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(handle->search_symbol("AA PL&limit=1"));
  the_only_call(server, "GET", "/api/suggest?text=AA%20PL%26limit%3D1");
}

// An id becomes text whatever its JSON type: 123 gives "123", 1.5 gives "1.5" and an object gives
// its compact JSON. Absent or null fields become nullopt, and unknown keys such as extra and total
// are skipped. A missing, null or empty suggests list gives no hits, not an error.
TEST(SearchSymbol, ReadsTheSuggestions) {
  struct Case {
    std::string answer;
    std::vector<SymbolSuggest> hits;
  };
  const std::vector<Case> cases = {
      {R"({"suggests":[{"id":123,"name":"AAPL","description":"Apple Inc","type":"STOCK"},)"
       R"({"id":"X-1","name":"AAP","extra":[1]},{"id":1.5},{"id":{"a":1}},{"id":null,"name":null}]})",
       {{"123", "AAPL", "Apple Inc", "STOCK"},
        {"X-1", "AAP", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt, std::nullopt},
        {R"({"a":1})", std::nullopt, std::nullopt, std::nullopt},
        {}}},
      {"{}", {}},
      {R"({"suggests":null,"total":0})", {}},
      {R"({"suggests":[]})", {}},
  };
  // The handler captures c by reference, which holds because each iteration's server is destroyed
  // before c moves to the next case.
  for (const auto& c : cases) {
    HttpTestServer server;
    server.set_handler([&](const RecordedRequest&) { return ScriptedResponse{200, {}, c.answer}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    auto result = handle->search_symbol("AA");
    ASSERT_TRUE(result) << c.answer << ": " << result.error().to_string();
    EXPECT_EQ(*result, c.hits) << c.answer;
  }
}

// Lookup answers that do not read as expected are Error::Io "Failed to read JSON: {}"; error
// statuses are the usual HTTP error.
TEST(LookupCalls, UnreadableAnswersAndErrorStatuses) {
  struct Case {
    std::string answer;
    // A fragment the error text must contain, so that the message points at the field or the kind
    // of failure without pinning its full wording.
    std::string detail;
  };
  // An empty body is a parse error, whereas "{}" reads as no hits. A repeated key is refused
  // rather than letting one of its values win, and a name must be a string even though an id may
  // be a number.
  const std::vector<Case> search_cases = {
      {"<html>not json</html>", "parse error"},
      {"", "parse error"},
      {R"({"suggests":[{"name":"A","name":"B"}]})", "duplicate field `name`"},
      {R"({"suggests":[{"name":5}]})", "name"},
      {R"({"suggests":{"name":"A"}})", "suggests"},
  };
  // No coercion here either: 5 is not taken as a symbol, nor 1 as a true open flag.
  const std::vector<Case> instrument_cases = {
      {"not json", "parse error"},
      {R"({"symbol":"A","symbol":"B"})", "duplicate field `symbol`"},
      {R"({"symbol":5})", "symbol"},
      {R"({"open":1})", "open"},
  };
  using Call = std::function<std::optional<Error>(DxTradeHandle&)>;
  // The two lookups return different value types, so each is wrapped to give only its error, with
  // nullopt meaning success. That lets one loop drive both.
  const Call search = [](DxTradeHandle& h) -> std::optional<Error> {
    auto r = h.search_symbol("AA");
    return r ? std::nullopt : std::optional(r.error());
  };
  const Call instrument = [](DxTradeHandle& h) -> std::optional<Error> {
    auto r = h.get_instrument_info("AAPL");
    return r ? std::nullopt : std::optional(r.error());
  };
  const std::vector<std::pair<Call, std::vector<Case>>> calls = {{search, search_cases},
                                                                 {instrument, instrument_cases}};
  for (const auto& [call, cases] : calls) {
    for (const auto& c : cases) {
      HttpTestServer server;
      server.set_handler(
          [&](const RecordedRequest&) { return ScriptedResponse{200, {}, c.answer}; });
      auto handle = handle_at(server.base_url());
      ASSERT_NE(handle, nullptr);
      auto error = call(*handle);
      ASSERT_TRUE(error.has_value()) << c.answer;
      EXPECT_TRUE(error->is<Error::Io>()) << c.answer;
      EXPECT_THAT(error->to_string(), StartsWith("IO error: Failed to read JSON: ")) << c.answer;
      EXPECT_THAT(error->to_string(), HasSubstr(c.detail)) << c.answer;
    }
    // Runs once per call, after its unreadable answers: a 503 must surface as the Http kind, not
    // as a failure to read "down" as JSON.
    HttpTestServer server;
    server.set_handler([](const RecordedRequest&) { return ScriptedResponse{503, {}, "down"}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    auto error = call(*handle);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is<Error::Http>());
    // Only the part up to /api/ is compared because the two calls use different paths. The
    // response body closes the message, which the next check covers.
    EXPECT_THAT(error->to_string(),
                StartsWith(fmt::format("HTTP error: HTTP 503 from {}/api/", server.base_url())));
    EXPECT_THAT(error->to_string(), ::testing::EndsWith(": down"));
  }
}

// The slash in BRK/B must travel as %2F, and the other two parameters are sent although the caller
// passes only a symbol. Reading turns the number 42 into the id "42" and ignores the unknown key
// x.
TEST(InstrumentInfo, GetsTheFixedQueryAndReadsTheInstrument) {
  HttpTestServer server;
  server.set_handler([](const RecordedRequest&) {
    return ScriptedResponse{
        200, {}, R"({"id":42,"symbol":"BRK/B","precision":2,"lotSize":1,"open":true,"x":[]})"};
  });
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  auto result = handle->get_instrument_info("BRK/B");
  ASSERT_TRUE(result) << result.error().to_string();
  // Fields that the answer lacks stay at their defaults here, so the comparison expects the call
  // to leave them so too.
  Instrument expected;
  expected.id = "42";
  expected.symbol = "BRK/B";
  expected.precision = 2;
  expected.lotSize = 1.0;
  expected.open = true;
  EXPECT_EQ(*result, expected);
  the_only_call(server, "GET",
                "/api/instruments/info?symbol=BRK%2FB&timezoneOffset=-300&withExDividends=true");
}

// With status 500 the first PUT fails, yet the second is still sent and the call reports success.
// The body "x" is not JSON, so success does not depend on reading the answer either.
TEST(SubscribeQuotes, PutsBothSubscriptionsWhateverTheirOutcome) {
  for (const int status : {200, 500}) {
    HttpTestServer server;
    server.set_handler([&](const RecordedRequest&) { return ScriptedResponse{status, {}, "x"}; });
    auto handle = handle_at(server.base_url());
    ASSERT_NE(handle, nullptr);
    std::expected<void, Error> result;
    const std::string err =
        stderr_of([&] { result = handle->subscribe_quotes({"AAPL", "BRK/B"}); });
    ASSERT_TRUE(result);
    EXPECT_EQ(err, "") << "only debug lines, and debug mode is off";
    const auto requests = server.requests();
    // Stops the test before the indexing below if a request is absent. The order matters:
    // instruments first, then market data.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/instruments/subscribeInstrumentSymbols");
    EXPECT_EQ(requests[0].body, R"({"instruments":["AAPL","BRK/B"]})");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, "/api/marketdata");
    EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":["AAPL","BRK/B"],"symbolsToRemove":[]})");
    // The two bodies differ in length, so the expected headers are built from each request's own
    // body size.
    for (const auto& r : requests) EXPECT_EQ(r.headers, api_call_headers(server, r.body.size()));
  }
  // Success is reported even when no connection can be made.
  auto unreachable = handle_at(unreachable_base_url());
  ASSERT_NE(unreachable, nullptr);
  EXPECT_TRUE(unreachable->subscribe_quotes({"AAPL"}));

  HttpTestServer server;
  auto handle = handle_at(server.base_url());
  ASSERT_NE(handle, nullptr);
  // The byte 0xFF cannot occur in UTF-8. The call still succeeds, but neither PUT goes out.
  EXPECT_TRUE(handle->subscribe_quotes({"AA\xFF"}));
  EXPECT_TRUE(server.requests().empty()) << "a symbol that is not UTF-8 is not sent";
}

}  // namespace
}  // namespace velmo::dxtrade
