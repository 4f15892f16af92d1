// The JSON reading toolkit on its own: value rules, failure paths, the two record forms and
// the parser's repeated-member check.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/read.h"
#include "json/records.h"
#include "velmo/json.h"

namespace velmo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A record of the strict kind, as a file we write ourselves would hold it.
struct Setting {
  // Non-optional with no starting value, so the reader has to insist on it: `{"level": 4}` fails
  // with "name: missing".
  std::string name;            // required
  // Holds 3 before reading starts, and a text without the member leaves it so. A null is no way to
  // ask for the default: it fails as "expected i32".
  std::int32_t level = 3;      // defaulted
  // Takes null as well as absence, and both leave it unset.
  std::optional<double> rate;  // optional
};

// The hook through which json_read::read reaches Setting, alone or as the element of a list;
// nothing here calls it by name. It takes ordered_json, so the tests of this type parse with that
// and not with plain json.
json_read::Result read_value(const ordered_json& v, Setting& out) {
  // The words "a setting" end up in the failure text when the value is no object: "invalid type:
  // array, expected a setting".
  json_read::RecordReader r(v, "a setting", json_read::Form::strict_object);
  r.required("name", out.name);
  r.defaulted("level", out.level);
  r.optional("rate", out.rate);
  // Has to follow the member calls, since a member is unknown only if none of them named it. The
  // outcome of those calls is returned from here too, which lets an unknown member win over a bad
  // value met earlier.
  return r.finish();
}

// The failure text of reading `text` as T, or "" when it reads.
template <class T, class Json = json>
std::string failure_of(std::string_view text) {
  // Parses with the library directly, so the depth limit and repeated-member check of parse_json
  // play no part. That parse throws on malformed text, so the cases must be well-formed JSON.
  auto r = json_read::read<T>(Json::parse(text));
  return r ? "" : r.error().text();
}

// The bare readers convert nothing except a whole number to a double: "7" reads as double, while
// 1.0 is no i64 although its value is whole. The integer rows sit on the edges:
// -9223372036854775808 is the lowest i64 and reads, 9223372036854775808 is one past the highest
// and fails.
TEST(JsonRead, ValuesTakeOnlyTheirOwnKind) {
  struct Case {
    const char* text;
    // An instantiation of failure_of, so that one table can hold cases for different target types.
    std::string (*read)(std::string_view);
    const char* failure;
  };
  const Case cases[] = {
      {R"("x")", failure_of<std::string>, ""},
      {"1", failure_of<std::string>, "invalid type: number 1, expected a string"},
      {"true", failure_of<bool>, ""},
      {"0", failure_of<bool>, "invalid type: number 0, expected a boolean"},
      {"-9223372036854775808", failure_of<std::int64_t>, ""},
      {"9223372036854775808", failure_of<std::int64_t>,
       "invalid type: number 9223372036854775808, expected i64"},
      {"1.0", failure_of<std::int64_t>, "invalid type: number 1.0, expected i64"},
      {R"("12")", failure_of<std::int64_t>, R"(invalid type: string "12", expected i64)"},
      {"2147483647", failure_of<std::int32_t>, ""},
      {"-2147483649", failure_of<std::int32_t>, "invalid type: number -2147483649, expected i32"},
      {"7", failure_of<double>, ""},
      {"null", failure_of<double>, "invalid type: null, expected f64"},
      {R"({"a": [1]})", failure_of<json>, ""},
      {R"({"a": 1})", failure_of<std::vector<int>>, "invalid type: object, expected a sequence"},
      {"[1]", failure_of<std::map<std::string, int>>, "invalid type: array, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.failure) << c.text;
}

// A path is built from the outside in: an index in brackets, a member name after a dot, with no
// dot at the front. In the Order case the failing value is element 1 of the outer list, then leg
// 1, then `instrument`. A failure at the root has no path at all.
TEST(JsonRead, FailureNamesThePathToTheValue) {
  // The failure texts are computed while the table is built, since the target type differs by row;
  // the loop only compares. In the row with `"positionKey": [1, 2]` the key is in array form, yet
  // its second element is reported by member name, not as [1].
  const std::pair<std::string, std::string> cases[] = {
      {failure_of<std::vector<std::int64_t>>("[1, 2, 3.5]"),
       "[2]: invalid type: number 3.5, expected i64"},
      {failure_of<std::vector<std::vector<std::string>>>(R"([[], ["a", 1]])"),
       "[1][1]: invalid type: number 1, expected a string"},
      {failure_of<std::unordered_map<std::string, std::map<std::string, std::string>>>(
           R"({"A1": {"STOCK": "R"}, "A2": {"OPTION": null}})"),
       "A2.OPTION: invalid type: null, expected a string"},
      {failure_of<std::vector<Order>>(R"([{}, {"legs": [{"price": 1}, {"instrument": 5}]}])"),
       "[1].legs[1].instrument: invalid type: number 5, expected a string"},
      {failure_of<Position>(R"({"positionKey": [1, 2]})"),
       "positionKey.positionCode: invalid type: number 2, expected a string"},
      {failure_of<Order>(R"("o")"), "invalid type: string, expected Order"},
      {failure_of<PositionKey>(R"(["1", "2", "3"])"),
       "invalid length 3, expected PositionKey with at most 2 elements"},
  };
  for (const auto& [failure, expected] : cases) EXPECT_EQ(failure, expected);
}

// Covers what sets the strict form apart: a member that was not asked for is a failure, and the
// array form is refused.
TEST(JsonRead, StrictObjectsRefuseWhatTheyDoNotRead) {
  struct Case {
    const char* text;
    const char* failure;
  };
  const Case cases[] = {
      {R"({"name": "a"})", ""},
      {R"({"name": "a", "levle": 4})", "levle: unknown member"},
      // An unknown member is named before a bad value elsewhere in the same object.
      {R"({"name": 1, "extra": true})", "extra: unknown member"},
      {R"({"level": 4})", "name: missing"},
      {R"({"name": "a", "level": null})", "level: invalid type: null, expected i32"},
      {R"(["a", 4])", "invalid type: array, expected a setting"},
  };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  for (const auto& c : cases) EXPECT_EQ((failure_of<Setting, ordered_json>(c.text)), c.failure);
  // The second element also lacks the required name, but the unknown member is what gets reported,
  // with the element's index in front.
  EXPECT_EQ((failure_of<std::vector<Setting>, ordered_json>(R"([{"name": "a"}, {"rat": 1}])")),
            "[1].rat: unknown member");
  // `level` is absent and `rate` is null: the two ways a member may go without a value and still
  // read.
  auto s = json_read::read<Setting>(ordered_json::parse(R"({"name": "a", "rate": null})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->level, 3);  // the default stays
  EXPECT_EQ(s->rate, std::nullopt);
}

TEST(JsonRead, NameValueListsKeepTheOrderOfTheText) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The names are in reverse alphabetical order on purpose. Plain json sorts members by key and
  // would yield Alpha first, so only ordered_json can show that the order of the text survives.
  auto pairs = json_read::read<Pairs>(ordered_json::parse(R"({"Zeta": "1", "Alpha": "2"})"));
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (Pairs{{"Zeta", "1"}, {"Alpha", "2"}}));
}

// Compares the two refusing modes on the same texts. The default refuses a repeat at any depth;
// refused_in_outermost looks only at the members of the outermost value.
TEST(ParseJson, RepeatedMembersAreRefusedWhereAsked) {
  struct Case {
    const char* text;
    bool readable_as_record;
    bool readable_as_envelope;
  };
  // When the outermost value is an array it has no members of its own, so a repeat in an object
  // inside it passes the envelope mode, as in the last two rows.
  const Case cases[] = {
      {R"({"a": 1, "b": {"a": 2}})", true, true},  // the same name in two objects
      {R"({"a": 1, "a": 1})", false, false},
      {R"({"body": {"a": 1, "a": 2}})", false, true},
      {R"(["T", null, {"a": 1, "a": 2}])", false, true},
      {R"([{"a": 1}, {"a": 1, "a": 2}])", false, true},
  };
  for (const auto& c : cases) {
    // Called without a mode, so this also pins down that refusing repeats everywhere is the
    // default.
    EXPECT_EQ(parse_json(c.text).has_value(), c.readable_as_record) << c.text;
    auto envelope = parse_json(c.text, RepeatedMembers::refused_in_outermost);
    EXPECT_EQ(envelope.has_value(), c.readable_as_envelope) << c.text;
  }
  auto repeated = parse_json(R"({"side": "BUY", "side": "SELL"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), "duplicate field `side`");
  auto body = parse_json(R"({"body": {"a": 1, "a": 2}})", RepeatedMembers::refused_in_outermost);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["body"]["a"], 2);  // the later one
  // A text that breaks off comes back as a failed result, not as an exception.
  EXPECT_FALSE(parse_json(R"({"a": )").has_value());
}

// `depth` arrays (or objects holding member "a") inside each other around `core`.
std::string nested(int depth, bool objects, std::string_view core = "1") {
  std::string text;
  // Each level adds one opener, so nested(2, false) gives `[[1]]` and nested(2, true) gives
  // `{"a":{"a":1}}`.
  for (int i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += core;
  for (int i = 0; i < depth; ++i) text += objects ? '}' : ']';
  return text;
}

TEST(ParseJson, NestingDeeperThan64LevelsIsRefusedBeforeParsing) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // One array around 64 objects makes 65 levels: both kinds of bracket count towards the same
  // limit.
  const std::string deep_mixed = "[" + nested(64, true) + "]";
  // Rows come in pairs around the limit where possible. The siblings row has one array around two
  // chains of 63, which is 64 at its deepest although 127 arrays are opened. In the escaped quote
  // row, taking the quote for the end of the string would make the bracket after it level 65.
  const std::vector<Case> cases = {
      {"64 arrays", nested(64, false), true},
      {"64 objects", nested(64, true), true},
      {"65 arrays", nested(65, false), false},
      {"65 objects", nested(65, true), false},
      {"65 mixed", deep_mixed, false},
      {"brackets inside strings do not count", nested(60, false, R"("[[[[[[[[[[\"{{{{{{")"), true},
      {"an escaped quote does not end the string", nested(64, false, R"("\"[")"), true},
      {"siblings do not add up", "[" + nested(63, false) + "," + nested(63, false) + "]", true},
      // 200 KB of one value nested 100 000 levels deep: refused, nothing recurses over it.
      {"200 KB deep", nested(100'000, false), false},
      {"40 KB deep, never closed", std::string(40'000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit must hold in every mode, including the one that accepts repeats.
    for (auto repeated : {RepeatedMembers::refused, RepeatedMembers::refused_in_outermost,
                          RepeatedMembers::kept_last}) {
      auto parsed = parse_json(c.text, repeated);
      ASSERT_EQ(parsed.has_value(), c.readable) << (parsed ? "" : parsed.error().message());
      if (!c.readable) {
        // The text that is never closed gives this message too, so depth is reported ahead of the
        // syntax error.
        EXPECT_EQ(parsed.error().message(), "JSON nested deeper than 64 levels");
        EXPECT_TRUE(parsed.error().is<Error::Json>());
      }
    }
  }
}

TEST(ParseJson, ErrorTextsQuoteAtMost500CharactersOfTheInput) {
  // The parser's own message quotes the token it stopped at: here a 40 KB unterminated text.
  const std::string text = R"({"message": ")" + std::string(40'000, 'x');
  auto parsed = parse_json(text);
  ASSERT_FALSE(parsed);
  // The limit is on the whole message, not just on the quoted token.
  EXPECT_LE(parsed.error().message().size(), 500u);
  EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos);
  // A member of the wrong type quotes at most 200 characters of its value.
  auto read = json_read::read<Order>(json{{"finalStatus", std::string(40'000, 'y')}});
  ASSERT_FALSE(read);
  // Leaves room for the 200 quoted characters plus the path and the fixed words around them.
  EXPECT_LT(read.error().text().size(), 300u);
  EXPECT_TRUE(read.error().text().starts_with("finalStatus: invalid type: string \"yyy"));
  // So does a member name taken from the text.
  auto named =
      json_read::read<Instrument>(json{{"additionalFields", {{std::string(40'000, 'k'), 5}}}});
  // The value 5 is refused because these fields hold text, which puts the 40,000-character name
  // into the path.
  ASSERT_FALSE(named);
  EXPECT_LT(named.error().text().size(), 300u);
  EXPECT_TRUE(named.error().text().starts_with("additionalFields.kkk"));
}

TEST(ParseJson, KeptLastAcceptsRepeatedMembers) {
  // Repeats a name both in the outermost object and in a nested one, since the later value has to
  // win at either depth.
  auto v = parse_json(R"({"a": 1, "a": 2, "b": {"c": 1, "c": 3}})", RepeatedMembers::kept_last);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["a"], 2);
  EXPECT_EQ((*v)["b"]["c"], 3);
}

}  // namespace
}  // namespace velmo
