// Push messages as the platform sends them, and the events they become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dxtrade/decode/apply.h"
#include "dxtrade/decode/types.h"
#include "dxtrade/push/atmosphere_frame.h"
#include "types_test_support.h"
#include "velmo/debug.h"
#include "velmo/state.h"

namespace velmo::dxtrade::types {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::events_as;
using testing::events_of;
using ::testing::IsEmpty;
using testing::message_of;
using testing::only_event;
using testing::orders_event;
using testing::orders_events;

// ---- envelope ---------------------------------------------------------------------------

TEST(WsEnvelope, ReadsObjectAndArrayForms) {
  // The account and the body are compared as JSON values because the envelope keeps them
  // undecoded: 12345 stays a number here and becomes text later. A nullptr is what a member left
  // out of the message reads as.
  struct Case {
    const char* text;
    std::string type;
    json account_id;
    json body;
  };
  const Case cases[] = {
      {R"({"type":"ORDERS","accountId":"A1","body":[]})", "ORDERS", "A1", json::array()},
      {R"({"body":{"x":1},"type":"T"})", "T", nullptr, json{{"x", 1}}},
      {R"({"type":"T","extra":true})", "T", nullptr, nullptr},
      {R"(  ["T", 12345, {"k":"v"}]  )", "T", 12345, json{{"k", "v"}}},
      {R"(["T"])", "T", nullptr, nullptr},
  };
  // Rows cover the object form, where members may come in another order and unknown ones are
  // ignored, and the array form, where position decides: type, account, body. Values missing at
  // the end of the array read as null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto env = WsEnvelope::parse(c.text);
    ASSERT_TRUE(env) << env.error().to_string();
    EXPECT_EQ(env->type, c.type);
    EXPECT_EQ(env->account_id, c.account_id);
    EXPECT_EQ(env->body, c.body);
  }
}

// The envelope is strict where the bodies are lenient: a repeated member or a surplus array value
// refuses the whole message, since it would be unclear which type or body is meant.
TEST(WsEnvelope, RejectsWhatIsNotOneEnvelope) {
  const char* cases[] = {
      R"({"accountId":"A","body":[]})",                     // no type
      R"({"type":null,"body":[]})",                         // type must be text
      R"({"type":7})",                                      //
      R"({"type":"ORDERS","type":"POSITIONS","body":[]})",  // envelope member twice
      R"({"type":"T","body":[],"body":{}})",                //
      R"(["T", null, [], "extra"])",                        // more values than members
      R"({"type":"T"} trailing)",                           // not one JSON value
      R"({"type":"T","body":[)",                            // cut short
      R"("ORDERS")",                                        //
      "",
  };
  for (const char* text : cases) {
    auto env = WsEnvelope::parse(text);
    // The next line asks for the error, which exists just when parsing failed, so the test stops
    // here if an envelope came back.
    ASSERT_FALSE(env) << text;
    EXPECT_TRUE(env.error().is<Error::Json>()) << text;
  }
}

// A value nested deeper than 64 levels would make copying, comparing or writing the body
// recurse past the stack: the envelope is refused before anything walks it, and the frame's
// next message still decodes.
TEST(WsEnvelope, RefusesBodiesNestedDeeperThan64Levels) {
  // nested(2) gives "[[]]". The envelope's own object or array counts as a level too: a body of
  // nested(62) makes 63 levels, wrapping it in one more object makes 64, the last depth accepted,
  // and nested(64) makes 65.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"62 levels in the body", R"({"type":"T","body":)" + nested(62) + "}", true},
      {"64 levels in all", R"({"type":"T","body":{"a":)" + nested(62) + "}}", true},
      {"65 levels in all", R"({"type":"T","body":)" + nested(64) + "}", false},
      {"200 KB deep", R"({"type":"POSITIONS","body":)" + nested(100'000) + "}", false},
      {"deep in the array form", R"(["T", null, )" + nested(100'000) + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = WsEnvelope::parse(c.text);
    ASSERT_EQ(env.has_value(), c.readable);
    if (!c.readable) {
      EXPECT_TRUE(env.error().is<Error::Json>());
      // A syntax error is an Error::Json as well, so the exact text is what shows that the depth
      // limit refused the message.
      EXPECT_EQ(env.error().message(), "JSON nested deeper than 64 levels");
    }
  }
  // The "|" separates two messages in one frame. The first is refused for its depth, the second is
  // an ordinary account switch.
  const std::string frame = R"({"type":"POSITIONS","body":)" + nested(100'000) +
                            R"(}|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})";
  auto decoded = parse_atmosphere_frame(frame);
  // One message, not two: the refused one is left out of the result and doesn't end the reading of
  // the frame.
  ASSERT_EQ(decoded.messages.size(), 1u);
  EXPECT_TRUE(decoded.messages[0].is<DxTradeMessage::AccountSwitched>());
}

// Unlike the envelope's own members, a name repeated inside the body isn't an error. With "A"
// followed by "B" the event names "B".
TEST(WsEnvelope, RepeatedMemberInsideTheBodyKeepsTheLaterOne) {
  auto e = only_event<velmo::AccountSwitched>(
      R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A","accountId":"B"}})");
  EXPECT_EQ(e.account_id, "B");
}

// Ids arrive as text or as numbers, and this conversion gives both the same form: 12345 and
// "12345" end up equal. Null and the empty text both become "", so they can't be told apart
// afterwards.
TEST(ValueToString, RendersEveryJsonKind) {
  const std::pair<json, std::string> cases[] = {
      {nullptr, ""},
      {"abc", "abc"},
      {"", ""},
      {12345, "12345"},
      {-7, "-7"},
      {1.5, "1.5"},
      {true, "true"},
      {false, "false"},
      {json::array({1, "a"}), R"([1,"a"])"},
      {json{{"b", 1}, {"a", 2}}, R"({"a":2,"b":1})"},
  };
  // Text comes out without quotes, lists and objects as compact JSON. The object row is written
  // with "b" first and expected with "a" first because nlohmann's default object type sorts its
  // keys.
  for (const auto& [value, text] : cases) EXPECT_EQ(value_to_string(value), text) << value.dump();
}

// ---- bodies that do not fit ---------------------------------------------------------------

TEST(IntoMessage, BodiesThatDoNotFitBecomeUnhandledAndProduceNoEvent) {
  // A body is taken as a whole or not at all: one order whose side is a number loses the good
  // order beside it. This strictness concerns the shape and the text members; unreadable figures
  // are treated more gently, as the NumericMembers test shows.
  const char* cases[] = {
      R"({"type":"orders","body":[]})",                                // type is case-sensitive
      R"({"type":"SOMETHING_NEW","body":[{"a":1}]})",                  //
      R"({"type":"ORDERS","accountId":"A","body":{"orderId":1}})",     // object, not a list
      R"({"type":"ORDERS","body":null})",                              //
      R"({"type":"ORDERS","body":[{"orderId":1},{"side":5}]})",        // one bad order loses all
      R"({"type":"POSITIONS","body":[{"quantity":1},{"symbol":5}]})",  // a text member stays strict
      R"({"type":"INSTRUMENTS","body":[{"symbol":"X","open":1}]})",    //
      R"({"type":"QUOTE","body":[{"symbol":7,"bid":1}]})",             //
      R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A"},{"accountCode":"B"}]}})",
      R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})",  //
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A","paperMoney":"yes"}}})",
      R"({"type":"ACCOUNTS","body":null})",                       //
      R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{}})",  // no figures
      R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":null}})",
      R"({"type":"ACCOUNT_METRICS","accountId":"A","body":"x"})",  //
      R"({"type":"QUOTE","body":{"symbol":"X"}})",                 //
      R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{}})",    // routes required
      R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A":{"STOCK":1}}}})",
      R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A":"ROUTE"}}})",
      R"({"type":"USER_SETTINGS","body":{"settings":null}})",        //
      R"({"type":"USER_SETTINGS","body":{"settings":{"a":true}}})",  //
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto env = WsEnvelope::parse(text);
    ASSERT_TRUE(env);
    // Type and body are copied first because into_message consumes the envelope, and the checks
    // below need the values as they were parsed.
    const std::string type = env->type;
    const json body = env->body;
    auto message = std::move(*env).into_message();
    // When this fails, the printed index tells which alternative of the variant the message became
    // instead.
    ASSERT_TRUE(message.is<DxTradeMessage::Unhandled>()) << "variant " << message.index();
    // The raw message is kept as it came, for whoever wants to look at it.
    const auto& unhandled = std::get<DxTradeMessage::Unhandled>(message.value);
    EXPECT_EQ(unhandled.message_type, type);
    EXPECT_EQ(unhandled.body, body);
    // Converting to events consumes the message, and `unhandled` refers into it, so this check has
    // to come after those that read the reference.
    EXPECT_THAT(std::move(message).into_broker_events(), IsEmpty());
  }
}

// ---- accounts ----------------------------------------------------------------------------

TEST(Accounts, NormalizesEveryAccountAndTheCurrentOne) {
  // Three spellings of an account in one list: an object, a list of values read by position as id,
  // code and paper-money flag, and an object whose id is null, which gives an empty id. Numeric
  // ids become text, and the unknown member is ignored.
  auto e = only_event<AccountsUpdated>(R"({"type":"ACCOUNTS","body":{
      "currentAccount":{"id":12345,"accountCode":"ACC-1","paperMoney":true},
      "availableAccounts":[
        {"id":12345,"accountCode":"ACC-1","paperMoney":true,"cashType":"MARGIN",
         "tradeAssetTypes":["STOCK","OPTION"],"currency":"USD","unknown":{}},
        ["B2","ACC-2",false],
        {"id":null}]}})");
  // Stops the test when there is no current account, since the next line dereferences the
  // optional.
  ASSERT_TRUE(e.current);
  EXPECT_EQ(*e.current, (Account{.id = "12345", .accountCode = "ACC-1", .paperMoney = true}));
  // Whole accounts are compared, so members a row leaves unnamed must have their default value as
  // well. That catches a positional value landing in the wrong member.
  EXPECT_THAT(e.accounts,
              ElementsAre(Account{.id = "12345",
                                  .accountCode = "ACC-1",
                                  .cashType = "MARGIN",
                                  .tradeAssetTypes = std::vector<std::string>{"STOCK", "OPTION"},
                                  .currency = "USD",
                                  .paperMoney = true},
                          Account{.id = "B2", .accountCode = "ACC-2", .paperMoney = false},
                          Account{.id = ""}));
}

// A null current account counts as none, and a missing list as an empty one. The list differs from
// the account in this: an explicit null for "availableAccounts" makes the message unhandled.
TEST(Accounts, MissingMembersGiveNoCurrentAccountAndAnEmptyList) {
  auto e = only_event<AccountsUpdated>(R"({"type":"ACCOUNTS","body":{"currentAccount":null}})");
  EXPECT_FALSE(e.current);
  EXPECT_THAT(e.accounts, IsEmpty());
}

// The envelope's account "X" is never a fallback. Where the body names no text account the event
// still comes, with an empty id, so a consumer has to be ready for one.
TEST(AccountSwitched, TakesTheAccountFromTheBodyOnlyWhenItIsText) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"X","body":{"accountId":"B"}})", "B"},
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"X","body":{"accountId":7}})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"X","body":{}})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"X","body":"B"})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"X"})", ""},
  };
  for (const auto& [text, account] : cases) {
    EXPECT_EQ(only_event<velmo::AccountSwitched>(text).account_id, account) << text;
  }
}

// The figures carry no account of their own, so the id is the envelope's, turned into text: 42
// gives "42" and a missing one gives "". In the third row the figures come as a list, where the
// third place is the equity.
TEST(AccountMetrics, PairsTheFiguresWithTheEnvelopeAccount) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":100}}})", "A1"},
      {R"({"type":"ACCOUNT_METRICS","accountId":42,"body":{"allMetrics":{"equity":100}}})", "42"},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":[null,null,100]}})", ""},
  };
  for (const auto& [text, account] : cases) {
    auto e = only_event<MetricsUpdated>(text);
    EXPECT_EQ(e.account_id, account) << text;
    // Comparing the whole struct also requires that the other figures stay unset, not zero.
    EXPECT_EQ(e.metrics, AccountMetrics{.equity = 100.0}) << text;
  }
}

// ---- orders and positions ----------------------------------------------------------------

TEST(Orders, FillsWhatThePlatformLeavesOut) {
  // One order and the six members that may be derived for it. A nullopt in the expectation means
  // the member must stay unset, so each row also guards against values filled in by mistake.
  struct Case {
    const char* name;
    const char* envelope_account;  // JSON text of "accountId", or nullptr for none
    const char* order;
    std::optional<std::string> account, instrument, side, tif, issue_time, transaction_time;
  };
  using std::nullopt;
  // Times are in milliseconds and the fraction is dropped, not rounded: 1700000000999 gives
  // 22:13:20 and 1999 gives one second past the epoch. Names compare by byte, so "B" comes before
  // "a". A value the order already has wins over the derived one.
  const Case cases[] = {
      {"nothing to fill", nullptr, R"({"orderId":1})", nullopt, nullopt, nullopt, nullopt, nullopt,
       nullopt},
      {"account from envelope", R"("A1")", R"({"orderId":1})", "A1", nullopt, nullopt, nullopt,
       nullopt, nullopt},
      {"numeric envelope account", "12345", R"({})", "12345", nullopt, nullopt, nullopt, nullopt,
       nullopt},
      {"own account kept", R"("A1")", R"({"account":"OWN"})", "OWN", nullopt, nullopt, nullopt,
       nullopt, nullopt},
      {"no envelope account keeps own", nullptr, R"({"account":"OWN"})", "OWN", nullopt, nullopt,
       nullopt, nullopt, nullopt},
      {"instrument: first name in byte order", nullptr, R"({"instruments":{"b":1,"a":2,"B":3}})",
       nullopt, "B", nullopt, nullopt, nullopt, nullopt},
      {"own instrument kept", nullptr, R"({"instrument":"X","instruments":{"a":1}})", nullopt, "X",
       nullopt, nullopt, nullopt, nullopt},
      {"instruments empty object", nullptr, R"({"instruments":{}})", nullopt, nullopt, nullopt,
       nullopt, nullopt, nullopt},
      {"instruments list", nullptr, R"({"instruments":["a"]})", nullopt, nullopt, nullopt, nullopt,
       nullopt, nullopt},
      {"negative quantity sells", nullptr, R"({"quantity":-5})", nullopt, nullopt, "SELL", nullopt,
       nullopt, nullopt},
      {"zero quantity buys", nullptr, R"({"quantity":0})", nullopt, nullopt, "BUY", nullopt,
       nullopt, nullopt},
      {"positive quantity buys", nullptr, R"({"quantity":0.5})", nullopt, nullopt, "BUY", nullopt,
       nullopt, nullopt},
      {"quantity as text", nullptr, R"({"quantity":"-5"})", nullopt, nullopt, "SELL", nullopt,
       nullopt, nullopt},
      {"unreadable quantity gives no side", nullptr, R"({"quantity":"five"})", nullopt, nullopt,
       nullopt, nullopt, nullopt, nullopt},
      {"own side kept", nullptr, R"({"side":"SELL_SHORT","quantity":5})", nullopt, nullopt,
       "SELL_SHORT", nullopt, nullopt, nullopt},
      {"tif from timeInForce", nullptr, R"({"timeInForce":"GTC"})", nullopt, nullopt, nullopt,
       "GTC", nullopt, nullopt},
      {"own tif kept", nullptr, R"({"tif":"DAY","timeInForce":"GTC"})", nullopt, nullopt, nullopt,
       "DAY", nullopt, nullopt},
      {"issue time from createdTime", nullptr, R"({"createdTime":1700000000999})", nullopt, nullopt,
       nullopt, nullopt, "2023-11-14T22:13:20Z", nullopt},
      {"own issue time kept", nullptr, R"({"issueTime":"then","createdTime":0})", nullopt, nullopt,
       nullopt, nullopt, "then", nullopt},
      {"transaction time prefers lastFillTime", nullptr,
       R"({"modifiedTime":1000,"lastFillTime":1700000000000})", nullopt, nullopt, nullopt, nullopt,
       nullopt, "2023-11-14T22:13:20Z"},
      {"transaction time from modifiedTime", nullptr, R"({"modifiedTime":1999})", nullopt, nullopt,
       nullopt, nullopt, nullopt, "1970-01-01T00:00:01Z"},
      {"own transaction time kept", nullptr, R"({"transactionTime":"then","lastFillTime":1000})",
       nullopt, nullopt, nullopt, nullopt, nullopt, "then"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the second row this builds {"type":"ORDERS","body":[{"orderId":1}],"accountId":"A1"}.
    // The account follows the body, so filling it in can't depend on its being read first.
    std::string text = std::string(R"({"type":"ORDERS","body":[)") + c.order + "]";
    // A null pointer leaves the member out altogether. The text is inserted as JSON, which is why
    // the table writes the quotes around "A1" itself and can also pass the bare number 12345.
    if (c.envelope_account) text += std::string(R"(,"accountId":)") + c.envelope_account;
    text += "}";
    auto e = orders_event(text);
    // Exactly one order must arrive before the first one is taken by reference.
    ASSERT_EQ(e.orders.size(), 1u);
    const Order& o = e.orders[0];
    EXPECT_EQ(o.account, c.account);
    EXPECT_EQ(o.instrument, c.instrument);
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.tif, c.tif);
    EXPECT_EQ(o.issueTime, c.issue_time);
    EXPECT_EQ(o.transactionTime, c.transaction_time);
  }
}

// The second order is written as a list of values, account first and order id second. Ids given as
// numbers or as text all come out as text, and the orders keep their places.
TEST(Orders, KeepsTheEnvelopeAccountAndTheOrderOfTheList) {
  auto e = orders_event(
      R"({"type":"ORDERS","accountId":7,"body":[{"orderId":1},["A",2],{"orderId":"X-3"}]})");
  EXPECT_EQ(e.account_id, "7");
  ASSERT_EQ(e.orders.size(), 3u);
  EXPECT_EQ(e.orders[0].orderId, "1");
  EXPECT_EQ(e.orders[1].orderId, "2");
  EXPECT_EQ(e.orders[1].account, "A");  // its own account, not the envelope's
  EXPECT_EQ(e.orders[2].orderId, "X-3");
}

// Each order of an ORDERS message is also reported on its own, after the list: its status in
// the broker-neutral words, with the ids a front end follows it by.
TEST(OrderStatusReports, EveryPlatformStatusHasItsProgress) {
  // The status is held as JSON text with its quotes, so the empty string is free to mean that the
  // member is left out.
  struct Case {
    const char* status;  // the member as written ("" leaves it out)
    OrderProgress progress;
  };
  // Matching is exact and case-sensitive. Words outside the table fall back to pending, so a new
  // platform status never looks like a working or finished order.
  const Case cases[] = {
      {R"("WORKING")", OrderProgress::working},
      {R"("NEW")", OrderProgress::working},
      {R"("PLACED")", OrderProgress::working},
      {R"("PARTIALLY_FILLED")", OrderProgress::partially_filled},
      {R"("COMPLETED")", OrderProgress::filled},
      {R"("FILLED")", OrderProgress::filled},
      {R"("CANCELED")", OrderProgress::cancelled},
      {R"("CANCELLED")", OrderProgress::cancelled},
      {R"("EXPIRED")", OrderProgress::cancelled},
      {R"("REJECTED")", OrderProgress::rejected},
      // Not yet acknowledged: unknown words, other spellings, no status at all.
      {R"("PENDING_NEW")", OrderProgress::pending},
      {R"("working")", OrderProgress::pending},
      {"", OrderProgress::pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The member brings its own leading comma because it follows the order id. An empty status
    // adds nothing, and the order is then just {"orderId":5}.
    const std::string member = *c.status ? std::string(R"(,"status":)") + c.status : "";
    const auto got =
        orders_events(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":5)" + member + "}]}");
    ASSERT_EQ(got.reports.size(), 1u);
    EXPECT_EQ(got.reports[0].progress, c.progress);
    // The platform's own word is reported beside the progress, even when it isn't recognized:
    // "working" gives pending as progress but stays "working" here. Parsing the table's text
    // removes the quotes for the comparison.
    EXPECT_EQ(got.reports[0].status, *c.status ? json::parse(c.status).get<std::string>() : "");
  }
}

TEST(OrderStatusReports, CarryTheIdsFiguresAndReasonOfEachOrder) {
  // The five orders cover a fill with all its figures, a rejection with two reasons, a
  // cancellation with the general reason, a reason that is a number, and an order written as a
  // list, whose second value is the order id and fifth the reference.
  const auto got = orders_events(R"({"type":"ORDERS","accountId":1001,"body":[
      {"orderId":90001,"clientOrderId":"gwt-uid-1234-t","orderChainId":90001,"status":"COMPLETED",
       "filledQuantity":10,"remainingQuantity":0,"averagePrice":189.55},
      {"orderId":"90002","orderChainId":"C-7","status":"REJECTED",
       "rejectReason":"Insufficient funds","reason":"not this one"},
      {"orderId":3,"status":"CANCELED","reason":"Cancelled by the desk"},
      {"orderId":4,"status":"REJECTED","rejectReason":17},
      ["A9",5,"O-5",1,"ref-5"]]})");
  // Both sizes are fixed before anything is indexed. One report per order, in list order, is what
  // lets the checks below pair them by position.
  ASSERT_EQ(got.list.orders.size(), 5u);
  ASSERT_EQ(got.reports.size(), 5u);
  // Reasons stay out of the order list: the reports alone carry them.
  EXPECT_EQ(got.list.orders[1], orders_event(R"({"type":"ORDERS","accountId":1001,"body":[
      {"orderId":"90002","orderChainId":"C-7","status":"REJECTED"}]})")
                                    .orders[0]);

  const OrderStatusReported& filled = got.reports[0];
  EXPECT_EQ(filled.account_id, "1001");
  EXPECT_EQ(filled.order_id, "90001");
  // The reference comes from "clientOrderId", the id given by the client, while the order and
  // chain ids are the platform's and are turned from numbers into text.
  EXPECT_EQ(filled.order_ref, "gwt-uid-1234-t");
  EXPECT_EQ(filled.order_chain_id, "90001");
  EXPECT_EQ(filled.progress, OrderProgress::filled);
  EXPECT_EQ(filled.status, "COMPLETED");
  EXPECT_EQ(filled.reason, std::nullopt);
  EXPECT_EQ(filled.filled_quantity, 10.0);
  // Zero remaining is a figure the platform sent, and has to stay distinct from a missing one,
  // which is unset as in the next report.
  EXPECT_EQ(filled.remaining_quantity, 0.0);
  EXPECT_EQ(filled.average_price, 189.55);

  const OrderStatusReported& rejected = got.reports[1];
  EXPECT_EQ(rejected.order_id, "90002");
  // Without a client id the reference is unset rather than empty, so such an order can't be
  // mistaken for one with an empty reference.
  EXPECT_EQ(rejected.order_ref, std::nullopt);
  EXPECT_EQ(rejected.order_chain_id, "C-7");
  EXPECT_EQ(rejected.progress, OrderProgress::rejected);
  EXPECT_EQ(rejected.reason, "Insufficient funds");  // "rejectReason" before "reason"
  EXPECT_EQ(rejected.filled_quantity, std::nullopt);

  EXPECT_EQ(got.reports[2].reason, "Cancelled by the desk");
  // A numeric "rejectReason" doesn't make the body unfit, unlike a numeric side: the order and its
  // report still come, without a reason.
  EXPECT_EQ(got.reports[3].reason, std::nullopt) << "a reason that is not text is none";
  // An order written as its values carries its own account ("A9"); the report names the
  // envelope's, as the list does.
  EXPECT_EQ(got.reports[4].account_id, "1001");
  EXPECT_EQ(got.reports[4].order_id, "5");
  EXPECT_EQ(got.reports[4].order_ref, "ref-5");
  EXPECT_EQ(got.reports[4].reason, std::nullopt);
}

// The list's account is the first choice and the order's own the second. With neither, as for
// order 2, the id is empty and the report still comes.
TEST(OrderStatusReports, WithoutAnEnvelopeAccountTheOrdersOwnIsNamed) {
  const auto got = orders_events(R"({"type":"ORDERS","body":[{"account":"A7","orderId":1},
      {"orderId":2}]})");
  ASSERT_EQ(got.reports.size(), 2u);
  EXPECT_EQ(got.reports[0].account_id, "A7");
  EXPECT_EQ(got.reports[1].account_id, "");
  // An empty list is a valid message that gives the list event and no reports.
  EXPECT_TRUE(orders_events(R"({"type":"ORDERS","accountId":"A","body":[]})").reports.empty());
}

// The instrument id 99 becomes the text "99" in the key, and the negative quantity is kept with
// its sign.
TEST(Positions, ArriveAsSentWithTheEnvelopeAccount) {
  auto e = only_event<PositionsUpdated>(R"({"type":"POSITIONS","accountId":"A1","body":[
      {"uid":"p1","positionKey":{"instrumentId":99,"positionCode":"C1"},"quantity":-10}]})");
  EXPECT_EQ(e.account_id, "A1");
  ASSERT_EQ(e.positions.size(), 1u);
  EXPECT_EQ(e.positions[0].uid, "p1");
  EXPECT_EQ(e.positions[0].positionKey, (PositionKey{"99", "C1"}));
  EXPECT_EQ(e.positions[0].quantity, -10.0);
  EXPECT_FALSE(e.positions[0].accountId);  // no fix-ups for positions
}

// One figure the platform sends as text, as a number too large for a double, or as something
// that is no number at all, never loses the message: a number in a text is that number, the
// rest leaves the one member absent, and every other member and record arrives.
TEST(NumericMembers, OneUnreadableFigureKeepsTheRecordAndTheMessage) {
  {
    SCOPED_TRACE("positions");
    // 1e400 lies beyond the largest double, about 1.8e308, so that quantity is unset while cost
    // and symbol of the same record survive. Times must be whole numbers: 1.5 is unset, but the
    // text "1700000000000" is read.
    auto e = only_event<PositionsUpdated>(R"({"type":"POSITIONS","accountId":"A","body":[
        {"uid":"p1","quantity":1e400,"cost":"12.5","symbol":"AAPL"},
        {"uid":"p2","quantity":"3","time":"1700000000000","marginRate":"high"},
        {"uid":"p3","quantity":-2,"modifiedTime":1.5}]})");
    ASSERT_EQ(e.positions.size(), 3u);
    EXPECT_EQ(e.positions[0].quantity, std::nullopt);
    EXPECT_EQ(e.positions[0].cost, 12.5);
    EXPECT_EQ(e.positions[0].symbol, "AAPL");
    EXPECT_EQ(e.positions[1].quantity, 3.0);
    EXPECT_EQ(e.positions[1].time, 1700000000000);
    EXPECT_EQ(e.positions[1].marginRate, std::nullopt);
    EXPECT_EQ(e.positions[2].quantity, -2.0);
    EXPECT_EQ(e.positions[2].modifiedTime, std::nullopt);
  }
  {
    SCOPED_TRACE("orders and their legs");
    // Reading the figures comes before filling in what is missing. The quantity "10" is a number
    // by then and gives the side BUY, and the unreadable created time leaves no issue time to
    // derive.
    auto e = orders_event(R"({"type":"ORDERS","body":[
        {"orderId":1,"quantity":"10","limitPrice":"NaN","version":"3","createdTime":"x",
         "legs":[{"price":"1.25","quantity":-1e999}]},
        {"orderId":2,"filledQuantity":[1],"legCount":2.0}]})");
    ASSERT_EQ(e.orders.size(), 2u);
    const Order& first = e.orders[0];
    EXPECT_EQ(first.quantity, 10.0);
    EXPECT_EQ(first.side, "BUY");
    // The text "NaN" isn't taken as a number, so no not-a-number value can slip into a price and
    // spoil later comparisons.
    EXPECT_EQ(first.limitPrice, std::nullopt);
    EXPECT_EQ(first.version, 3);
    EXPECT_EQ(first.issueTime, std::nullopt);  // no created time to show
    ASSERT_TRUE(first.legs);
    ASSERT_EQ(first.legs->size(), 1u);
    EXPECT_EQ((*first.legs)[0].price, 1.25);
    // The same leniency reaches into the legs: the leg keeps its price although its quantity,
    // -1e999, is out of range.
    EXPECT_EQ((*first.legs)[0].quantity, std::nullopt);
    EXPECT_EQ(e.orders[1].filledQuantity, std::nullopt);
    // A whole number written with a decimal point still counts as whole, so 2.0 is read as 2,
    // while 1.5 in a similar member would be unset.
    EXPECT_EQ(e.orders[1].legCount, 2);
  }
  {
    SCOPED_TRACE("metrics");
    // Four figures, two of them unreadable in different ways: text that is no number, and a number
    // out of range. The two good ones, one of them sent as text, must still arrive with the
    // account.
    auto e = only_event<MetricsUpdated>(R"({"type":"ACCOUNT_METRICS","accountId":"A","body":
        {"allMetrics":{"equity":"100.5","openPl":"n/a","availableFunds":1e400,"dayNetPl":-3}}})");
    EXPECT_EQ(e.account_id, "A");
    EXPECT_EQ(e.metrics.equity, 100.5);
    EXPECT_EQ(e.metrics.openPl, std::nullopt);
    EXPECT_EQ(e.metrics.availableFunds, std::nullopt);
    EXPECT_EQ(e.metrics.dayNetPl, -3.0);
  }
  {
    SCOPED_TRACE("quotes and trades");
    // The date is 2 to the power of 63, one more than the largest signed 64-bit value. It is left
    // unset rather than wrapped round to a negative time.
    auto quotes = events_as<QuoteUpdated>(
        R"({"type":"QUOTE","body":[{"symbol":"X","bid":"1.5","ask":1e400,"date":9223372036854775808},
                                   {"symbol":"Y","markPrice":"2"}]})");
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].quote.bid, 1.5);
    EXPECT_EQ(quotes[0].quote.ask, std::nullopt);
    EXPECT_EQ(quotes[0].quote.timestamp, std::nullopt);
    // A QUOTE body has its last price in "markPrice", sent here as text.
    EXPECT_EQ(quotes[1].quote.last, 2.0);
    // The volume must be whole, so 10.5 is unset, yet the trade still gives its quote. The time
    // arrives as the text "12" and is read as a number.
    auto trades = events_as<QuoteUpdated>(
        R"({"type":"TRADE","body":[{"symbol":"X","last":"7","volume":10.5,"time":"12"}]})");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].quote.last, 7.0);
    EXPECT_EQ(trades[0].quote.timestamp, 12);
    EXPECT_THAT(events_of(R"({"type":"SUMMARY","body":[{"symbol":"X","openInterest":0.5}]})"),
                IsEmpty());  // decoded, and as always no quote
  }
  {
    SCOPED_TRACE("instruments");
    // Precision is a whole-number member and lot size a fractional one, which is why 1.5 is
    // refused for the first while the text "100" is read for the second.
    auto e = only_event<InstrumentsUpdated>(
        R"({"type":"INSTRUMENTS","body":[{"symbol":"X","precision":1.5,"lotSize":"100"}]})");
    ASSERT_EQ(e.instruments.size(), 1u);
    EXPECT_EQ(e.instruments[0].symbol, "X");
    EXPECT_EQ(e.instruments[0].precision, std::nullopt);
    EXPECT_EQ(e.instruments[0].lotSize, 100.0);
  }
}

// However many instruments a message lists, one event carries them together, in their order and
// with numeric ids turned into text. Quotes differ: they give one event each.
TEST(Instruments, ArriveInOneEvent) {
  auto e = only_event<InstrumentsUpdated>(
      R"({"type":"INSTRUMENTS","body":[{"id":5,"symbol":"XYZ","precision":2},{"symbol":"ABC"}]})");
  ASSERT_EQ(e.instruments.size(), 2u);
  EXPECT_EQ(e.instruments[0].id, "5");
  EXPECT_EQ(e.instruments[0].precision, 2);
  EXPECT_EQ(e.instruments[1].symbol, "ABC");
}

// ---- market data -------------------------------------------------------------------------

TEST(Quotes, OneEventPerQuoteWithASymbolInBodyOrder) {
  // Three entries give two events, because the one without a symbol can't be assigned to anything
  // and is skipped. The last is written as a list, symbol, bid, ask, and its null bid stays unset.
  auto events = events_as<QuoteUpdated>(R"({"type":"QUOTE","body":[
      {"symbol":"XYZ","bid":1.5,"ask":2,"markPrice":1.75,"date":1700000000000},
      {"bid":9},
      ["ABC", null, 3.25]]})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].quote, (PriceQuote{"XYZ", 1.5, 2.0, 1.75, 1700000000000}));
  EXPECT_EQ(events[1].quote, (PriceQuote{"ABC", std::nullopt, 3.25, std::nullopt, std::nullopt}));
}

// Sizes may be fractional, as 30.5 shows. The size of the last trade stays unset, since these
// quotes don't bring one.
TEST(Quotes, CarryTheSizesAtTheBidAndTheAsk) {
  auto events = events_as<QuoteUpdated>(R"({"type":"QUOTE","body":[
      {"symbol":"AMD","bid":118.4,"ask":118.45,"bidSize":200,"askSize":30.5},
      {"symbol":"XYZ","bid":1,"bidSize":"lots"}]})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].quote.bid_size, 200.0);
  EXPECT_EQ(events[0].quote.ask_size, 30.5);
  EXPECT_EQ(events[0].quote.last_size, std::nullopt);
  // An unreadable size is left out; the quote still comes.
  EXPECT_EQ(events[1].quote, (PriceQuote{"XYZ", 1.0, std::nullopt, std::nullopt, std::nullopt}));
}

// The entry also has a bid, a volume and a quantity, and none of them may reach the quote:
// comparing the whole value would show a bid that slipped in. The second entry has no symbol and
// is skipped.
TEST(Trades, GiveTheLastPriceAndTimeOnly) {
  auto events = events_as<QuoteUpdated>(R"({"type":"TRADE","body":[
      {"symbol":"XYZ","last":10.5,"time":1700000000000,"volume":300,"quantity":100,
       "lastDirection":-1,"bid":1},
      {"last":11}]})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].quote, (PriceQuote{"XYZ", std::nullopt, std::nullopt, 10.5, 1700000000000}));
}

TEST(Summaries, AreCheckedButGiveNoEvent) {
  auto message = message_of(R"({"type":"SUMMARY","body":[
      {"symbol":"XYZ","dayHigh":12,"dayLow":9.5,"dayOpen":10,"dayClosePrice":11,
       "prevDayClose":10,"openInterest":5,"quantity":100}]})");
  // The variant is checked first because an unhandled message gives no events either; without this
  // line a summary that failed to decode would pass the test.
  EXPECT_TRUE(message.is<DxTradeMessage::Summaries>());
  EXPECT_THAT(std::move(message).into_broker_events(), IsEmpty());
}

// ---- routes and settings -----------------------------------------------------------------

TEST(DefaultRoutes, ArriveAsTheNestedTable) {
  auto e = only_event<velmo::DefaultRoutes>(R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING",
      "body":{"defaultRoutes":{"A1":{"STOCK":"SMART","OPTION":"CBOE"},"A2":{}},"other":1}})");
  EXPECT_EQ(e.routes, (RouteMap{{"A1", {{"STOCK", "SMART"}, {"OPTION", "CBOE"}}}, {"A2", {}}}));
}

// Keys and values are passed on unchanged: a key may contain a space, and an empty value is kept
// as a setting of its own.
TEST(UserSettings, ArriveAsTheTextMap) {
  auto e = only_event<velmo::UserSettings>(
      R"({"type":"USER_SETTINGS","body":{"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"SMART","x":""}}})");
  EXPECT_EQ(e.settings, (SettingsMap{{"DEFAULT_ORDER_ROUTE_A1 STOCK", "SMART"}, {"x", ""}}));
}

TEST(IntoMessage, IsQuietWithTheDebugSwitchOff) {
  // The switch is read once per process, so the test can't turn it off for itself and is skipped
  // when the environment has set it.
  if (debug_enabled()) GTEST_SKIP() << "VELMO_DEBUG is set in this environment";
  ::testing::internal::CaptureStderr();
  (void)events_of(R"({"type":"ORDERS","body":{"orderId":1}})");
  (void)events_of(R"({"type":"SHORT_LOCATE_QUOTE","body":{"symbol":"X"}})");
  (void)events_of(R"({"type":"USER_SETTINGS","body":{"settings":{}}})");
  // The whole of standard error must be empty, not just free of "[ws]" lines. The three messages
  // above are of types that write diagnostics when the switch is on.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A push channel must survive whatever arrives: cut and corrupted messages of every type either
// fail to parse as an envelope or decode to some message, and never throw.
TEST(IntoMessage, CutAndCorruptedMessagesNeverThrow) {
  // Valid messages of the different types, to be damaged below. The two locate seeds near the end
  // also hold the smallest and largest signed 64-bit values and a rate of 1e308, so limits are
  // decoded as well as ordinary figures.
  const char* seeds[] = {
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1},"availableAccounts":[{"id":"A","tradeAssetTypes":["S"]}]}})",
      R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})",
      R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":{"equity":1.5}}})",
      R"({"type":"ORDERS","accountId":1,"body":[{"orderId":1,"quantity":-1,"instruments":{"a":1},"createdTime":5,"legs":[{"price":1}]}]})",
      R"({"type":"POSITIONS","body":[{"positionKey":[1,"C"],"quantity":2}]})",
      R"({"type":"INSTRUMENTS","body":[{"id":1,"additionalFields":{"a":"b"}}]})",
      R"({"type":"QUOTE","body":[{"symbol":"X","bid":1,"date":2}]})",
      R"({"type":"TRADE","body":[{"symbol":"X","last":1,"volume":2}]})",
      R"({"type":"SUMMARY","body":[{"symbol":"X","dayHigh":1}]})",
      R"({"type":"ZODU_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A":{"S":"R"}}}})",
      R"({"type":"USER_SETTINGS","body":{"settings":{"a":"b"}}})",
      R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["L"]}})",
      R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":-1,"createdTime":-9223372036854775808,"offerQuantity":1,"expiresIn":9223372036854775807}]})",
      R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"R","rate":1e308,"quantity":9223372036854775807,"expirationTime":-1}})",
  };
  // Characters with a meaning in JSON. They open or close texts, lists and objects, turn a value
  // into another kind, or start an escape, so many of the changed seeds fail deeper in the
  // decoding than random letters would.
  const char replacements[] = {'"', '1', '-', '[', ']', '{', '}', 'n', ',', ':', '\\'};
  // Takes the full path from text to events. A refused envelope is a valid outcome and ends there;
  // what counts is that no step throws.
  auto decode = [](const std::string& text) {
    auto env = WsEnvelope::parse(text);
    if (env) (void)std::move(*env).into_message().into_broker_events();
  };
  for (const std::string seed : seeds) {
    // The index runs one past the last character so that the uncut seed is decoded too. For the 52
    // characters of the ACCOUNT_SWITCHED seed this makes 53 prefixes and, with 11 replacements at
    // each place, 572 changed messages.
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      EXPECT_NO_THROW(decode(seed.substr(0, i))) << seed.substr(0, i);
      // At this index there is no character left to replace, and writing to it would damage the
      // string's terminator.
      if (i == seed.size()) break;
      for (char c : replacements) {
        // A fresh copy for each replacement, so a message differs from its seed in one place at
        // most and a failure points to that place.
        std::string mutated = seed;
        mutated[i] = c;
        EXPECT_NO_THROW(decode(mutated)) << mutated;
      }
    }
  }
}

// ---- applying to the state ---------------------------------------------------------------

TEST(ApplyMessage, FoldsTheEventsOfEachMessageIntoTheState) {
  // One state runs through the whole test and each step builds on the one before, so the order of
  // the calls is part of what is tested.
  AppState state;
  auto apply = [&](std::string_view text) { ws::apply_message(state, message_of(text)); };
  // Orders before the account list are held back, then installed for the current account.
  apply(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"quantity":-2}]})");
  // Nothing is installed yet because no current account is known that the orders could belong to.
  EXPECT_THAT(state.orders, IsEmpty());
  apply(
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1"},"availableAccounts":[{"id":"A1"},{"id":"A2"}]}})");
  // The account list names A1 as current, which releases the orders that were held back for it.
  // The test stops here if it didn't, since the checks below index the list.
  ASSERT_EQ(state.current_account_id(), "A1");
  ASSERT_EQ(state.orders.size(), 1u);
  // Side and account were derived while decoding, from the quantity -2 and the envelope, and must
  // have survived the wait.
  EXPECT_EQ(state.orders[0].side, "SELL");
  EXPECT_EQ(state.orders[0].account, "A1");
  // Several events from one message are applied in order.
  apply(R"({"type":"QUOTE","body":[{"symbol":"X","bid":1},{"symbol":"X","ask":2}]})");
  // The second quote has no bid, and that must not erase the bid of the first: the two are merged
  // into bid 1 and ask 2.
  EXPECT_EQ(state.quotes.at("X"), (PriceQuote{"X", 1.0, 2.0, std::nullopt, std::nullopt}));
  // A message that did not decode leaves the state alone.
  apply(R"({"type":"ORDERS","accountId":"A1","body":{"orderId":2}})");
  // Order 1 is still there. An ORDERS message whose body is an object gives no event, so it
  // neither replaces nor empties the list.
  EXPECT_EQ(state.orders.size(), 1u);
  apply(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A2"}})");
  EXPECT_EQ(state.current_account_id(), "A2");
  // Switching empties the order list, because the orders shown belonged to A1 and must not appear
  // under A2.
  EXPECT_THAT(state.orders, IsEmpty());
  // One unreadable figure: the positions and metrics still reach the state (and the reports).
  apply(R"({"type":"POSITIONS","accountId":"A2","body":[
      {"uid":"p1","quantity":"3","symbol":"AAPL"},{"uid":"p2","quantity":1e400,"symbol":"MSFT"}]})");
  // Both positions count, including the one whose quantity 1e400 was unreadable; it arrives with
  // its symbol and without a quantity.
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].quantity, 3.0);
  EXPECT_EQ(state.positions[1].symbol, "MSFT");
  apply(R"({"type":"ACCOUNT_METRICS","accountId":"A2","body":{"allMetrics":{"equity":"250.75"}}})");
  // Metrics are optional in the state, so their presence is established before the next line reads
  // through them.
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 250.75);
}

}  // namespace
}  // namespace velmo::dxtrade::types
