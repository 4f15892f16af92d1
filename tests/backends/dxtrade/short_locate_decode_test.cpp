// Short-locate pushes: destination lists, request lists and single-request updates, and the
// requests they become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dxtrade/decode/apply.h"
#include "types_test_support.h"
#include "velmo/state.h"

namespace velmo::dxtrade::types {
namespace {

using ::testing::ElementsAre;
using testing::events_as;
using testing::events_of;
using ::testing::IsEmpty;
using testing::message_of;
using testing::only_event;

std::string now_text() {
  using namespace std::chrono;
  return epoch_ms_to_iso(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// `text` stands for the current time: taken between `before` and `after` (same-length texts
// of one format compare like the times they show).
void expect_current_time(const std::string& text, const std::string& before,
                         const std::string& after) {
  EXPECT_EQ(text.size(), before.size()) << text;
  EXPECT_LE(before, text);
  EXPECT_LE(text, after);
}

std::string order_envelope(const std::string& elements) {
  return R"({"type":"SHORT_LOCATE_ORDER","accountId":"A1","body":[)" + elements + "]}";
}

std::string update_envelope(const std::string& type, const std::string& body) {
  return R"({"type":")" + type + R"(","body":)" + body + "}";
}

// ---- destinations ------------------------------------------------------------------------

TEST(ShortLocateDestinations, GiveTheListInOrder) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"destinationCodes":["LOCA","LOCB"],"x":1})", {"LOCA", "LOCB"}},
      {R"({})", {}},  // empties the list the state holds
      {R"([["LOCC"]])", {"LOCC"}},
  };
  for (const auto& [body, list] : cases) {
    auto e = only_event<velmo::ShortLocateDestinations>(
        update_envelope("SHORT_LOCATE_DESTINATIONS", body));
    EXPECT_EQ(e.destinations, list) << body;
  }
}

TEST(ShortLocateDestinations, EmptyBodyClearsTheStatesList) {
  AppState state;
  ws::apply_message(state, message_of(update_envelope("SHORT_LOCATE_DESTINATIONS",
                                                      R"({"destinationCodes":["LOCA"]})")));
  ASSERT_THAT(state.short_locate_destinations, ElementsAre("LOCA"));
  ws::apply_message(state, message_of(update_envelope("SHORT_LOCATE_DESTINATIONS", "{}")));
  EXPECT_THAT(state.short_locate_destinations, IsEmpty());
}

// ---- request lists -----------------------------------------------------------------------

TEST(ShortLocateOrders, OneRequestPerElementInOrder) {
  auto events = events_as<ShortLocateUpdated>(order_envelope(R"(
      {"orderId":-17,"accountId":"A1","accountCode":"C","createdTime":1700000000000,
       "state":"LOCATE_OFFER_RECEIVED","symbol":"XYZ","requestedQuantity":200,
       "offerQuantity":100,"filledQuantity":0,"offerPrice":0.05,"fillPrice":0,
       "totalPrice":5,"provider":"LOCA","expiresIn":1700000060000,"rejectReason":null},
      {"orderId":8,"createdTime":1000,"state":"LOCATE_FILLED","rejectReason":"none"})"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].request,
            (ShortLocateRequest{.id = "-17",
                                .symbol = "XYZ",
                                .destination = "LOCA",
                                .created_at = "2023-11-14T22:13:20Z",
                                .quote = ShortLocateQuote{.expires_at = "2023-11-14T22:14:20Z",
                                                          .quantity = 100,
                                                          .rate = 0.05,
                                                          .total_cost = 5.0},
                                .quantity = 200,
                                .status = ShortLocateStatus::Quoted}));
  EXPECT_EQ(events[1].request, (ShortLocateRequest{.id = "8",
                                                   .created_at = "1970-01-01T00:00:01Z",
                                                   .status = ShortLocateStatus::Accepted}));
}

TEST(ShortLocateOrders, OfferOnlyWithSharesOffered) {
  struct Case {
    const char* element;
    std::optional<ShortLocateQuote> quote;
  };
  const Case cases[] = {
      {R"({"orderId":1,"offerQuantity":0,"offerPrice":0.05,"totalPrice":5,"expiresIn":1000})",
       std::nullopt},
      {R"({"orderId":1,"offerQuantity":-3,"offerPrice":0.05})", std::nullopt},
      {R"({"orderId":1,"offerQuantity":100,"expiresIn":0,"offerPrice":0.05,"totalPrice":5})",
       ShortLocateQuote{"", 100, 0.05, 5.0}},
      {R"({"orderId":1,"offerQuantity":1,"expiresIn":-1000})", ShortLocateQuote{"", 1, 0.0, 0.0}},
      {R"({"orderId":1,"offerQuantity":1,"expiresIn":1999})",
       ShortLocateQuote{"1970-01-01T00:00:01Z", 1, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    auto e = only_event<ShortLocateUpdated>(order_envelope(c.element));
    EXPECT_EQ(e.request.quote, c.quote) << c.element;
  }
}

TEST(ShortLocateOrders, CreationTimeBeforeTheEpochMeansNow) {
  for (const char* element : {R"({"orderId":1})", R"({"orderId":1,"createdTime":0})",
                              R"({"orderId":1,"createdTime":-5000})"}) {
    const std::string before = now_text();
    auto e = only_event<ShortLocateUpdated>(order_envelope(element));
    expect_current_time(e.request.created_at, before, now_text());
  }
}

TEST(ShortLocateOrders, ABadElementLosesTheWholeList) {
  const char* cases[] = {
      R"({"orderId":1},{"symbol":"XYZ"})",          // no orderId
      R"({"orderId":"1"})",                         // id as text
      R"({"orderId":1.5})",                         //
      R"({"orderId":1,"symbol":null})",             // null only allowed for rejectReason
      R"({"orderId":1,"offerPrice":null})",         //
      R"({"orderId":1,"requestedQuantity":10.5})",  //
      R"({"orderId":1,"offerPrice":"0.05"})",       //
      R"({"orderId":1,"rejectReason":5})",          //
  };
  for (const char* elements : cases) {
    EXPECT_THAT(events_of(order_envelope(elements)), IsEmpty()) << elements;
  }
  EXPECT_THAT(events_of(R"({"type":"SHORT_LOCATE_ORDER","body":{"orderId":1}})"), IsEmpty());
}

// ---- single-request updates --------------------------------------------------------------

TEST(ShortLocateUpdate, AllFourTypesGiveOneRequest) {
  for (const char* type : {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS",
                           "SHORT_LOCATE_REQUEST"}) {
    auto e = only_event<ShortLocateUpdated>(update_envelope(
        type, R"({"id":"R9","symbol":"XYZ","destination":"LOCA","quantity":50,"createdTime":0})"));
    EXPECT_EQ(e.request, (ShortLocateRequest{.id = "R9",
                                             .symbol = "XYZ",
                                             .destination = "LOCA",
                                             .created_at = "1970-01-01T00:00:00Z",
                                             .quantity = 50,
                                             .status = ShortLocateStatus::Pending}))
        << type;
  }
}

TEST(ShortLocateUpdate, BuildsTheRequestFromWhatTheBodyCarries) {
  struct Case {
    const char* name;
    const char* body;
    std::string id;
    std::int64_t quantity;
    std::optional<ShortLocateQuote> quote;
  };
  const Case cases[] = {
      {"requestId when no id", R"({"requestId":"R1","status":"OFFER"})", "R1", 0, std::nullopt},
      {"id before requestId", R"({"id":"I","requestId":"R"})", "I", 0, std::nullopt},
      {"requestedQuantity before quantity", R"({"id":"I","requestedQuantity":10,"quantity":20})",
       "I", 10, std::nullopt},
      {"rate and quantity make the cost", R"({"id":"I","rate":0.02,"quantity":300})", "I", 300,
       ShortLocateQuote{"", 300, 0.02, 6.0}},
      {"ratePerShare before rate", R"({"id":"I","rate":1,"ratePerShare":0.5,"quantity":10})", "I",
       10, ShortLocateQuote{"", 10, 0.5, 5.0}},
      {"availableQuantity offered", R"({"id":"I","availableQuantity":40,"quantity":100})", "I", 100,
       ShortLocateQuote{"", 40, 0.0, 0.0}},
      {"totalCost as sent", R"({"id":"I","ratePerShare":0.5,"quantity":10,"totalCost":7})", "I", 10,
       ShortLocateQuote{"", 10, 0.5, 7.0}},
      {"expiresAt before expirationTime",
       R"({"id":"I","rate":1,"expiresAt":"soon","expirationTime":1000})", "I", 0,
       ShortLocateQuote{"soon", 0, 1.0, 0.0}},
      {"expirationTime as text", R"({"id":"I","rate":1,"expirationTime":1700000000000})", "I", 0,
       ShortLocateQuote{"2023-11-14T22:13:20Z", 0, 1.0, 0.0}},
      {"cost alone is no offer", R"({"id":"I","totalCost":7,"expiresAt":"soon"})", "I", 0,
       std::nullopt},
      {"nulls are absent", R"({"id":"I","rate":null,"symbol":null,"message":null})", "I", 0,
       std::nullopt},
      {"array of member values", R"(["I",null,"XYZ",5])", "I", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = only_event<ShortLocateUpdated>(update_envelope("SHORT_LOCATE_UPDATE", c.body));
    EXPECT_EQ(e.request.id, c.id);
    EXPECT_EQ(e.request.quantity, c.quantity);
    EXPECT_EQ(e.request.quote, c.quote);
  }
}

TEST(ShortLocateUpdate, CreationTimeText) {
  const std::pair<const char*, std::string> cases[] = {
      {"0", "1970-01-01T00:00:00Z"},     {"1999", "1970-01-01T00:00:01Z"},
      {"-1000", "1969-12-31T23:59:59Z"}, {"-1500", ""},  // before the epoch and not a whole second
      {"9223372036854775807", ""},
  };
  for (const auto& [created, text] : cases) {
    auto e = only_event<ShortLocateUpdated>(update_envelope(
        "SHORT_LOCATE_UPDATE", std::string(R"({"id":"I","createdTime":)") + created + "}"));
    EXPECT_EQ(e.request.created_at, text) << created;
  }
  const std::string before = now_text();
  auto e = only_event<ShortLocateUpdated>(update_envelope("SHORT_LOCATE_UPDATE", R"({"id":"I"})"));
  expect_current_time(e.request.created_at, before, now_text());
}

TEST(ShortLocateUpdate, BodiesThatCannotBeUsedAreDropped) {
  const char* cases[] = {
      R"({"symbol":"XYZ","status":"OFFER","rate":0.02,"quantity":300})",  // no id at all
      R"({"id":null,"requestId":null})",                                  //
      R"([{"id":"R1"},{"id":"R2"}])",                                     // a list of requests
      R"({"id":5})",                                                      // id as a number
      R"({"id":"I","quantity":"300"})",                                   //
      R"({"id":"I","availableQuantity":1.5})",                            //
      R"({"id":"I","message":{}})",                                       //
      R"(null)",                                                          //
  };
  for (const char* body : cases) {
    EXPECT_THAT(events_of(update_envelope("SHORT_LOCATE_QUOTE", body)), IsEmpty()) << body;
  }
}

TEST(ShortLocateUpdate, ReplacesTheRequestWithTheSameIdInTheState) {
  AppState state;
  ws::apply_message(
      state, message_of(order_envelope(R"({"orderId":1,"state":"PRICE_INQUIRED"},{"orderId":2})")));
  ws::apply_message(state,
                    message_of(update_envelope("SHORT_LOCATE_QUOTE",
                                               R"({"id":"1","status":"QUOTED","rate":0.1})")));
  ASSERT_EQ(state.short_locate_requests.size(), 2u);
  EXPECT_EQ(state.short_locate_requests[0].id, "1");
  EXPECT_EQ(state.short_locate_requests[0].status, ShortLocateStatus::Quoted);
  EXPECT_TRUE(state.short_locate_requests[0].quote);
  EXPECT_EQ(state.short_locate_requests[1].id, "2");
}

// ---- request states ----------------------------------------------------------------------
// The platform names the state of a request with one vocabulary in request lists ("state")
// and another in single-request updates ("status"); each word below is one it sends, grouped
// by what it means.

struct Meaning {
  ShortLocateStatus status;
  std::vector<std::string> words;
};

const std::vector<Meaning> kListStates = {
    {ShortLocateStatus::Pending, {"PRICE_INQUIRED"}},
    {ShortLocateStatus::Quoted, {"LOCATE_OFFER_RECEIVED"}},
    {ShortLocateStatus::Accepted, {"LOCATE_OFFER_ACCEPTED", "LOCATE_FILLED"}},
    {ShortLocateStatus::Expired, {"EXPIRED"}},
    {ShortLocateStatus::Failed, {"REJECTED"}},
};

const std::vector<Meaning> kUpdateStatuses = {
    {ShortLocateStatus::Pending, {"PENDING", "SUBMITTED", "PROCESSING"}},
    {ShortLocateStatus::Quoted, {"QUOTED", "OFFER", "AVAILABLE"}},
    {ShortLocateStatus::Accepted, {"ACCEPTED", "FILLED", "CONFIRMED"}},
    {ShortLocateStatus::Declined, {"DECLINED", "REJECTED_BY_USER"}},
    {ShortLocateStatus::Expired, {"EXPIRED", "TIMEOUT"}},
    {ShortLocateStatus::Failed, {"FAILED", "REJECTED", "ERROR"}},
};

// What a vocabulary makes of `word`: a request nobody has decided on yet unless it knows it.
ShortLocateStatus meaning_in(const std::vector<Meaning>& vocabulary, const std::string& word) {
  for (const auto& [status, words] : vocabulary) {
    if (std::ranges::find(words, word) != words.end()) return status;
  }
  return ShortLocateStatus::Pending;
}

ShortLocateStatus list_state(const std::string& word) {
  return only_event<ShortLocateUpdated>(order_envelope(R"({"orderId":1,"state":")" + word + "\"}"))
      .request.status;
}

ShortLocateStatus update_status(const std::string& word) {
  return only_event<ShortLocateUpdated>(
             update_envelope("SHORT_LOCATE_STATUS", R"({"id":"I","status":")" + word + "\"}"))
      .request.status;
}

TEST(ShortLocateStatus, EachMessageFamilyReadsItsOwnWords) {
  for (const auto& [status, words] : kListStates) {
    for (const auto& word : words) EXPECT_EQ(list_state(word), status) << word;
  }
  for (const auto& [status, words] : kUpdateStatuses) {
    for (const auto& word : words) EXPECT_EQ(update_status(word), status) << word;
  }
}

TEST(ShortLocateStatus, OtherWordsLeaveTheRequestPending) {
  // A word of the other family means only what this family's own vocabulary says (EXPIRED and
  // REJECTED are in both); anything unknown, other spellings included, is still pending.
  for (const auto& [status, words] : kUpdateStatuses) {
    for (const auto& word : words)
      EXPECT_EQ(list_state(word), meaning_in(kListStates, word)) << word;
  }
  for (const auto& [status, words] : kListStates) {
    for (const auto& word : words)
      EXPECT_EQ(update_status(word), meaning_in(kUpdateStatuses, word)) << word;
  }
  for (const std::string word : {"", "locate_filled", "quoted", "Pending", "EXPIRED "}) {
    EXPECT_EQ(list_state(word), ShortLocateStatus::Pending) << word;
    EXPECT_EQ(update_status(word), ShortLocateStatus::Pending) << word;
  }
  auto absent =
      only_event<ShortLocateUpdated>(update_envelope("SHORT_LOCATE_STATUS", R"({"id":"I"})"));
  EXPECT_EQ(absent.request.status, ShortLocateStatus::Pending);
  EXPECT_EQ(only_event<ShortLocateUpdated>(order_envelope(R"({"orderId":1})")).request.status,
            ShortLocateStatus::Pending);
}

}  // namespace
}  // namespace velmo::dxtrade::types
