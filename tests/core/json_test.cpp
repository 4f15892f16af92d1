/*
 * Checks both directions of the record layer: JSON text into broker records, and records back into
 * JSON text. On the way in, texts, booleans and lists are strict and a mismatch fails the whole
 * record, while numbers are loose and a bad one merely leaves its member unset. On the way out,
 * members keep their declaration order, and absent or non-finite values become null. The
 * round-trip tests join the two by writing a record, parsing the result and comparing for
 * equality. The tests share no state; most run a table of cases through one reader or writer.
 */
#include "velmo/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/records.h"

namespace velmo {
namespace {

using nlohmann::json;

// Reports a failure without stopping, because a fatal assertion cannot be used in a function that
// returns a value. The caller then gets an empty Order, so one unreadable text can cause further
// failures after the first message.
Order read_order(std::string_view text) {
  auto o = read_json_text<Order>(text);
  EXPECT_TRUE(o.has_value()) << text << ": " << (o ? "" : o.error().to_string());
  return o.value_or(Order{});
}

// Tells only that reading failed, not why: a malformed text would count as well, so the texts
// passed in must be wrong in just the one intended way.
bool order_unreadable(std::string_view text) { return !read_json_text<Order>(text).has_value(); }

// Every JSON type against each kind of member, through one member of Order per kind.
struct MemberCase {
  // Member name and value are spliced into an object as they stand, so a value is raw JSON and a
  // text brings its own quotes: `"BUY"` with quotes is a text, `12` a number.
  const char* member;
  const char* value;
  bool readable;
};

// Shows which kinds of member can make a record unreadable. A wrong type in a text, boolean or
// list member does; an odd value in a number or string_or_number member does not.
TEST(RecordReading, MemberTypesAreStrict) {
  const MemberCase cases[] = {
      // text member
      {"side", R"("BUY")", true},
      {"side", "12", false},
      {"side", "true", false},
      {"side", "[]", false},
      {"side", "{}", false},
      {"side", "null", true},
      // integer member (i64): a number of the platform, never failing (see below)
      {"version", "12", true},
      {"version", R"("12")", true},
      {"version", "true", true},
      // boolean member
      {"finalStatus", "true", true},
      {"finalStatus", "false", true},
      {"finalStatus", "1", false},
      {"finalStatus", R"("true")", false},
      // string_or_number and nan_as_none members never fail
      {"orderId", "[1,2]", true},
      {"orderId", "{}", true},
      {"quantity", R"("NaN")", true},
      {"quantity", "[1]", true},
      {"quantity", "{}", true},
      // a list of records: the elements are records too
      {"legs", "[]", true},
      {"legs", R"([{"price": 1}])", true},
      {"legs", R"({"price": 1})", false},
      {"legs", R"([{"instrument": 5}])", false},
  };
  for (const auto& c : cases) {
    // Builds a one-member object, for example `{"side": 12}`, so the outcome depends on that
    // member alone.
    std::string text = std::string("{\"") + c.member + "\": " + c.value + "}";
    EXPECT_EQ(read_json_text<Order>(text).has_value(), c.readable) << text;
  }
}

// The numbers of the platform's records never make a record unreadable: a number, or a text
// holding one, is that number; anything else, a value that is not finite, and for an integer a
// fraction or a value past the member's width, leaves the member absent.
TEST(RecordReading, NumbersReadLooselyAndNeverFail) {
  // One value and what it becomes at three widths. Nothing in a field stands for "member absent",
  // not for a failed read.
  struct Case {
    const char* value;
    std::optional<double> real;          // as Position.quantity
    std::optional<std::int64_t> wide;    // as Position.time
    std::optional<std::int32_t> narrow;  // as Instrument.precision
  };
  // Each width gives up at its own limit. 2147483648 is one past the largest i32, so only `narrow`
  // is absent; 9223372036854775808 is one past the largest i64, so only `real` remains. As
  // doubles, 9223372036854775807 and 9223372036854775808 round to the same number. Texts follow
  // the same rules, with no blanks, plus sign, hex or trailing words allowed, and "-1.5e2" is the
  // whole number -150.
  const Case cases[] = {
      {"12", 12.0, 12, 12},
      {"-0.25", -0.25, std::nullopt, std::nullopt},
      {"12.0", 12.0, 12, 12},
      {R"("12")", 12.0, 12, 12},
      {R"("-1.5e2")", -150.0, -150, -150},
      {R"("9223372036854775807")", 9223372036854775807.0, 9223372036854775807, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, 9223372036854775807, std::nullopt},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt, std::nullopt},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
       std::nullopt},
      {"2147483648", 2147483648.0, 2147483648, std::nullopt},
      {"-2147483648", -2147483648.0, -2147483648, std::numeric_limits<std::int32_t>::min()},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},  // too large for a double
      {"-1e400", std::nullopt, std::nullopt, std::nullopt},
      {"1e-400", 0.0, 0, 0},  // too small: zero
      {R"("1e400")", std::nullopt, std::nullopt, std::nullopt},
      {R"("NaN")", std::nullopt, std::nullopt, std::nullopt},
      {R"("Infinity")", std::nullopt, std::nullopt, std::nullopt},
      {R"("inf")", std::nullopt, std::nullopt, std::nullopt},
      {R"("")", std::nullopt, std::nullopt, std::nullopt},
      {R"(" 12")", std::nullopt, std::nullopt, std::nullopt},
      {R"("12 shares")", std::nullopt, std::nullopt, std::nullopt},
      {R"("0x10")", std::nullopt, std::nullopt, std::nullopt},
      {R"("+1")", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"[12]", std::nullopt, std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Puts the value into a double and an i64 member of the same record, followed by a plain text
    // member that has to survive whatever the first two hold.
    auto p = read_json_text<Position>(std::string(R"({"quantity": )") + c.value + R"(, "time": )" +
                                      c.value + R"(, "symbol": "X"})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->quantity, c.real);
    EXPECT_EQ(p->time, c.wide);
    EXPECT_EQ(p->symbol, "X");  // the record is kept
    // Instrument supplies the i32 member, which Position is not used for here.
    auto i = read_json_text<Instrument>(std::string(R"({"precision": )") + c.value + "}");
    ASSERT_TRUE(i) << i.error().to_string();
    EXPECT_EQ(i->precision, c.narrow);
  }
}

// Identifiers may arrive as text or as number and end up as text. A value that is neither is kept
// as its compact JSON, so `{"a":1}` becomes that very text.
TEST(RecordReading, StringOrNumber) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  // 12345678901234567890 is too large for an i64 but must keep its digits exactly; going through a
  // double would lose some.
  const Case cases[] = {
      {R"("A-1")", "A-1"},
      {"42", "42"},
      {"-7", "-7"},
      {"12345678901234567890", "12345678901234567890"},
      {"0.5", "0.5"},
      {"true", "true"},
      {"[1,\"x\"]", R"([1,"x"])"},
      {R"({"a":1})", R"({"a":1})"},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = read_order(std::string(R"({"orderId": )") + c.value + "}");
    EXPECT_EQ(o.orderId, c.expected) << c.value;
  }
  // An absent member gives the same result as null in the table above.
  EXPECT_EQ(read_order("{}").orderId, std::nullopt);
}

// A value that is not finite (the parser refuses such texts, but a value built otherwise can
// hold one) is no amount or price: the member is unset and the record still reads.
TEST(RecordReading, NonFiniteFloatMembersAreUnset) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Built in memory and handed to json_read::read directly, since JSON text has no way to write
  // infinity or NaN.
  auto position = json_read::read<Position>(json{{"quantity", inf}, {"cost", 12.5}});
  ASSERT_TRUE(position) << position.error().text();
  EXPECT_EQ(position->quantity, std::nullopt);
  // A sound neighbour keeps its value, so only the non-finite member is dropped.
  EXPECT_EQ(position->cost, 12.5);
  // Negative infinity is treated the same, and the integer 3 is accepted for a double member.
  auto metrics = json_read::read<AccountMetrics>(json{{"equity", -inf}, {"openPl", 3}});
  ASSERT_TRUE(metrics) << metrics.error().text();
  EXPECT_EQ(metrics->equity, std::nullopt);
  EXPECT_EQ(metrics->openPl, 3.0);
  // Covers NaN, which differs from infinity in that it compares unequal even to itself.
  auto order = json_read::read<Order>(json{{"quantity", nan}, {"limitPrice", inf}});
  ASSERT_TRUE(order) << order.error().text();
  EXPECT_EQ(order->quantity, std::nullopt);
  EXPECT_EQ(order->limitPrice, std::nullopt);
}

TEST(RecordReading, DuplicateMemberMakesRecordUnreadable) {
  // The record is refused outright; neither of the two values is picked.
  EXPECT_TRUE(order_unreadable(R"({"side": "BUY", "side": "SELL"})"));
  // Also inside a nested record, and whatever the values are.
  EXPECT_TRUE(order_unreadable(R"({"legs": [{"price": 1, "price": 1}]})"));
  // The same name in two different objects is not a duplicate.
  auto o = read_order(R"({"side": "BUY", "legs": [{"instrument": "A"}, {"instrument": "B"}]})");
  EXPECT_EQ(o.side, "BUY");
  // Checked first because the next line looks inside the optional.
  ASSERT_TRUE(o.legs);
  EXPECT_EQ(o.legs->size(), 2u);
}

TEST(RecordReading, UnlistedMembersAreIgnored) {
  // The extra members hold a nested object and a null, so neither the shape of an unlisted value
  // nor its depth matters to the known one beside it.
  auto o = read_order(R"({"foo": {"bar": [1, 2]}, "side": "SELL", "extra": null})");
  EXPECT_EQ(o.side, "SELL");
}

// A key arrives either as an object or as an array read by position. Both give the same record,
// and an array shorter than two elements leaves the rest unset.
TEST(RecordReading, PositionKeyForms) {
  struct Case {
    const char* text;
    std::optional<std::string> instrument_id;
    std::optional<std::string> position_code;
  };
  // The number 123 becomes the text "123" because instrumentId accepts text or number.
  const Case cases[] = {
      {R"({"instrumentId": 123, "positionCode": "XYZ"})", "123", "XYZ"},
      {R"(["123", "XYZ"])", "123", "XYZ"},
      {R"([123])", "123", std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
      {R"({"positionCode": "P"})", std::nullopt, "P"},
  };
  for (const auto& c : cases) {
    auto k = read_json_text<PositionKey>(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->instrumentId, c.instrument_id) << c.text;
    EXPECT_EQ(k->positionCode, c.position_code) << c.text;
  }
  EXPECT_FALSE(read_json_text<PositionKey>(R"(["1", "2", "3"])").has_value());
  // The 1 in first place would be accepted; the 2 in second place is what fails.
  EXPECT_FALSE(read_json_text<PositionKey>(R"([1, 2])").has_value());  // positionCode is text
  // A bare text is neither of the two forms, even though it could pass for an instrumentId.
  EXPECT_FALSE(read_json_text<PositionKey>(R"("123")").has_value());
}

TEST(RecordReading, ArrayFormReadsMembersByPosition) {
  // Three elements fill the first three members in declaration order. The null still takes up its
  // place, so 3.5 lands in equity and not in openPl.
  auto m = read_json_text<AccountMetrics>("[1, null, 3.5]");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->availableFunds, 1.0);
  EXPECT_EQ(m->openPl, std::nullopt);
  EXPECT_EQ(m->equity, 3.5);
  // Lies past the end of the array, which is the same as being absent.
  EXPECT_EQ(m->dayOpenPl, std::nullopt);
  // Types are checked by position too, and a value past the last member is refused.
  EXPECT_FALSE(read_json_text<AccountMetrics>("[1,2,3,4,5,6,7,8,9,10,11,12,13]").has_value());
  // The id in first place is fine; the number in second place meets a text member.
  EXPECT_FALSE(read_json_text<Instrument>(R"(["1", 2])").has_value());
}

TEST(RecordReading, PositionWithKeyAndRawValues) {
  // Mixes the special kinds in one record: a nested key in array form, loose numbers, and members
  // that keep whatever JSON they are given.
  auto p = read_json_text<Position>(
      R"({"uid": "u1", "positionKey": [55, "C1"], "quantity": -3, "time": 1700000000000,
          "takeProfit": {"price": 1.5}, "stopLoss": null, "symbol": "AAPL"})");
  ASSERT_TRUE(p) << p.error().to_string();
  // Guards the access through the optional on the next line.
  ASSERT_TRUE(p->positionKey);
  EXPECT_EQ(p->positionKey->instrumentId, "55");
  EXPECT_EQ(p->quantity, -3.0);
  EXPECT_EQ(p->time, 1700000000000);
  // Kept as a JSON value instead of being read into a record, so it is compared with a parsed
  // value.
  EXPECT_EQ(p->takeProfit, json::parse(R"({"price": 1.5})"));
  // A null leaves the optional empty; it is not stored as a JSON null.
  EXPECT_FALSE(p->stopLoss.has_value());
}

// Unlike the loose number members, a single value of the wrong type in this map makes the whole
// Instrument unreadable.
TEST(RecordReading, InstrumentAdditionalFieldsAreTextOnly) {
  auto i = read_json_text<Instrument>(R"({"id": 7, "additionalFields": {"a": "x", "b": "y"}})");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->id, "7");
  ASSERT_TRUE(i->additionalFields);
  // at() would throw if the entry were missing, which fails the test as well.
  EXPECT_EQ(i->additionalFields->at("b"), "y");
  EXPECT_FALSE(read_json_text<Instrument>(R"({"additionalFields": {"a": 1}})").has_value());
}

TEST(RecordReading, ErrorNamesTheMember) {
  auto o = read_json_text<Order>(R"({"status": 5})");
  ASSERT_FALSE(o);
  // A wrong type is reported under the same error kind as other JSON failures, so a caller needs
  // only one check.
  EXPECT_TRUE(o.error().is<Error::Json>());
  EXPECT_NE(o.error().message().find("status"), std::string::npos) << o.error().message();
}

TEST(OrderWriting, MembersInDeclarationOrderWithNulls) {
  Order o;
  o.orderId = "42";
  o.side = "BUY";
  o.finalStatus = false;
  // Infinity here and NaN on the next line are set so that they can be seen to come out as null,
  // which JSON needs since it has no form for either.
  o.limitPrice = std::numeric_limits<double>::infinity();
  o.quantity = std::nan("");
  o.averagePrice = 10.5;
  // This member, createdTime and lastFillTime are set but have no place in the expected text: the
  // writer leaves them out altogether, not as null.
  o.instruments = json::object({{"AAPL", 1}});
  o.createdTime = 1;
  o.lastFillTime = 2;
  // One leg with two members set shows that the same order and null rules apply inside the list.
  o.legs = std::vector<OrderLeg>{OrderLeg{.instrument = "AAPL", .price = 1.25}};
  // Compares the dumped text and not JSON values, because comparing plain json values would not
  // notice a change in member order.
  EXPECT_EQ(
      order_to_json(o).dump(),
      R"({"account":null,"orderId":"42","orderCode":null,"version":null,"clientOrderId":null,)"
      R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
      R"("finalStatus":false,"side":"BUY","tif":null,"legs":[{"instrument":"AAPL",)"
      R"("positionEffect":null,"price":1.25,"legRatio":null,"quantity":null,"filledQuantity":null,)"
      R"("remainingQuantity":null,"averagePrice":null}],"issueTime":null,"transactionTime":null,)"
      R"("orderChainId":null,"quantity":null,"limitPrice":null,"averagePrice":10.5,)"
      R"("filledQuantity":null,"remainingQuantity":null,"timeInForce":null})");
}

TEST(OrderWriting, ReadBackGivesTheSameOrder) {
  // Sets only members that order_to_json writes. One that it leaves out, such as createdTime,
  // would come back unset and break the equality below.
  auto o = read_order(R"({"orderId": 9, "legs": [{"price": -1.5, "legRatio": 1}], "tif": "GTC",
                          "orderChainId": "c-1", "quantity": 3, "finalStatus": true})");
  // Goes through text and plain json, which sorts members by key, so the second read has to work
  // by name and not by position. The nulls written for unset members must read back as unset.
  auto again = read_json<Order>(json::parse(order_to_json(o).dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, o);
}

// The writers of the records a front end prints: declared names in declaration order, absent
// and non-finite values as null.
TEST(RecordWriting, EveryRecordInDeclarationOrderWithNulls) {
  // Used for a required-looking price and for optional amounts alike; each must come out as null.
  const double nan = std::nan("");
  struct Case {
    const char* record;
    std::string written;
    const char* expected;
  };
  // Some rows show what is not null: the empty texts of `destination` and `created_at` are written
  // as "". The number form follows the member's type, so bid_size 300 prints as 300.0 and the
  // locate quantity as plain 100.
  const Case cases[] = {
      {"PositionKey", position_key_to_json(PositionKey{.positionCode = "P1"}).dump(),
       R"({"instrumentId":null,"positionCode":"P1"})"},
      {"PriceQuote", quote_to_json(PriceQuote{.symbol = "AAPL", .bid = 1.5, .ask = nan}).dump(),
       R"({"symbol":"AAPL","bid":1.5,"ask":null,"last":null,"timestamp":null,"bid_size":null,)"
       R"("ask_size":null,"last_size":null,"min_tick":null})"},
      {"PriceQuote with sizes",
       quote_to_json(PriceQuote{.symbol = "AAPL", .bid_size = 300, .min_tick = 0.01}).dump(),
       R"({"symbol":"AAPL","bid":null,"ask":null,"last":null,"timestamp":null,"bid_size":300.0,)"
       R"("ask_size":null,"last_size":null,"min_tick":0.01})"},
      {"SymbolSuggest", symbol_suggest_to_json(SymbolSuggest{.symbol = "MSFT"}).dump(),
       R"({"id":null,"symbol":"MSFT","description":null,"type":null})"},
      {"ShortLocateRequest",
       short_locate_to_json(
           ShortLocateRequest{.id = "L1",
                              .symbol = "GME",
                              .quote = ShortLocateQuote{.expires_at = "2027-01-03T00:00:00Z",
                                                        .quantity = 100,
                                                        .rate = 0.5,
                                                        .total_cost = nan},
                              .quantity = 100,
                              .status = ShortLocateStatus::Quoted})
           .dump(),
       R"({"id":"L1","symbol":"GME","destination":"","created_at":"","quote":{)"
       R"("expires_at":"2027-01-03T00:00:00Z","quantity":100,"rate":0.5,"total_cost":null},)"
       R"("quantity":100,"status":"Quoted"})"},
      {"Fill",
       fill_to_json(Fill{.execId = "e.01", .symbol = "AAPL", .quantity = 10, .price = nan}).dump(),
       R"({"execId":"e.01","orderId":null,"permId":null,"account":null,"symbol":"AAPL",)"
       R"("side":null,"quantity":10.0,"price":null,"time":null,"commission":null,)"
       R"("commissionCurrency":null})"},
  };
  // Names the record on a mismatch, as the two long texts alone are hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.record;
}

TEST(RecordWriting, InstrumentReadsBackTheSame) {
  // Sets a member of each kind the record is shown with: an id given as a number, texts, an
  // integer, a fraction, a boolean and the map.
  const auto i = read_json_text<Instrument>(
      R"({"id": 7, "symbol": "EURUSD", "precision": 5, "pipsSize": 0.0001, "open": true,
          "additionalFields": {"venue": "X"}})");
  ASSERT_TRUE(i.has_value()) << i.error().to_string();
  // Passes through text, so 0.0001 has to be written with enough digits to give the same double
  // again.
  const auto again = read_json<Instrument>(json::parse(instrument_to_json(*i).dump()));
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, *i);
}

// The one compact writer: no spaces, the value's own member order, and a bad string either
// replaced (compact_json) or refused (checked_compact_json).
TEST(CompactWriting, OneFormForEveryValue) {
  // `text` is the exact output expected from both writers.
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string text;
  };
  // Plain json holds its members sorted, so "type" given before "body" comes out after it. The
  // float 100.0 keeps its ".0" and so stays a float when read again. Control characters become
  // escapes, while the two bytes of the accented letter pass through unchanged.
  const Case cases[] = {
      {"members sorted by key",
       {{"type", "SAVE_USER_SETTINGS"}, {"body", {{"b", 1}, {"a", 2}}}},
       R"({"body":{"a":2,"b":1},"type":"SAVE_USER_SETTINGS"})"},
      {"arrays and scalars", nlohmann::json::array({1, -2.5, true, nullptr, "x"}),
       R"([1,-2.5,true,null,"x"])"},
      {"numbers in the shortest form", nlohmann::json::array({0.1, 1e21, 100.0}),
       "[0.1,1e+21,100.0]"},
      {"controls escaped, multibyte kept", "a\n\x1b\xC3\xA9",
       R"("a\n\u001b)"
       "\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact_json(c.value), c.text);
    // For well-formed strings the checked writer must give the very same text; the two differ only
    // on bad bytes.
    const auto checked = checked_compact_json(c.value);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, c.text);
  }

  // Inserted as z then a, the reverse of sorted order, to show that the writer does no sorting of
  // its own.
  nlohmann::ordered_json in_order = nlohmann::ordered_json::object();
  in_order["z"] = 1;
  in_order["a"] = 2;
  EXPECT_EQ(compact_json(in_order), R"({"z":1,"a":2})");

  // The byte FF cannot occur anywhere in UTF-8.
  const nlohmann::json bad = {{"symbol", "AB\xFF"}};
  // EF BF BD is the replacement character U+FFFD. It takes the place of the bad byte alone, and
  // the "AB" before it is kept.
  EXPECT_EQ(compact_json(bad), "{\"symbol\":\"AB\xEF\xBF\xBD\"}");
  // The refusal comes back as a result holding a message, whereas the library's plain dump()
  // throws on such a string.
  const auto refused = checked_compact_json(bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("UTF-8"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace velmo
