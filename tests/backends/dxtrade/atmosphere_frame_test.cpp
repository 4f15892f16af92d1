// Atmosphere frames as the push channel receives them: the classification of parts, the
// tracking id, and JSON values that hold "|" or arrive split over several messages.
#include "dxtrade/push/atmosphere_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::dxtrade::types {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kId = "3f2a9c4e-1b7d-4e8a-9c0f-5d6e7f8a9b0c";
constexpr const char* kUpperId = "3F2A9C4E-1B7D-4E8A-9C0F-5D6E7F8A9B0C";

std::string switched(const std::string& account) {
  return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + account + R"("}})";
}

// A readable summary of a decoded message: the switch target for ACCOUNT_SWITCHED (the tests'
// carrier of arbitrary text), the variant number otherwise.
std::string describe(const DxTradeMessage& m) {
  if (const auto* s = std::get_if<DxTradeMessage::AccountSwitched>(&m.value)) {
    return "switched " + s->account_id;
  }
  if (const auto* u = std::get_if<DxTradeMessage::Unhandled>(&m.value)) {
    return "unhandled " + u->message_type;
  }
  return "variant " + std::to_string(m.index());
}

std::vector<std::string> describe(const AtmosphereFrame& frame) {
  std::vector<std::string> out;
  for (const auto& m : frame.messages) out.push_back(describe(m));
  return out;
}

struct FrameCase {
  const char* name;
  std::string text;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
};

TEST(ParseAtmosphereFrame, ClassifiesPartsInOrder) {
  const std::string id(kId);
  const std::string not_hex = std::string(35, 'a') + "g";
  const FrameCase cases[] = {
      {"length marker, id, envelope", "57|" + id + "|" + switched("A"), id, {"switched A"}},
      {"empty frame", "", std::nullopt, {}},
      {"separators only", "|||", std::nullopt, {}},
      {"digits only, even a single zero, are length markers",
       "0|0|123456789012345",
       std::nullopt,
       {}},
      {"upper-case id", std::string(kUpperId) + "|" + switched("B"), kUpperId, {"switched B"}},
      {"only the first id-shaped part is the id",
       id + "|" + kUpperId + "|" + switched("C"),
       id,
       {"switched C"}},
      {"36 characters with a non-hex one are not an id", not_hex, std::nullopt, {}},
      {"35 hex characters are not an id", id.substr(1), std::nullopt, {}},
      {"array form of the envelope",
       R"(["ACCOUNT_SWITCHED",null,{"accountId":"D"}])",
       std::nullopt,
       {"switched D"}},
      {"white space around the value",
       " \t" + switched("E") + "\r\n",
       std::nullopt,
       {"switched E"}},
      {"unknown type is kept as unhandled",
       R"({"type":"NEWS","body":1})",
       std::nullopt,
       {"unhandled NEWS"}},
      {"envelope without type is dropped, the next part still counts",
       R"({"body":{}}|)" + switched("F"),
       std::nullopt,
       {"switched F"}},
      {"a value followed by other text in its part is dropped",
       switched("G") + "12|" + switched("H"),
       std::nullopt,
       {"switched H"}},
      {"a broken value does not swallow the parts after it",
       R"({"type":"X",|0|)" + switched("I"),
       std::nullopt,
       {"switched I"}},
      {"stray text is dropped", "X|hello|" + switched("J") + "|0", std::nullopt, {"switched J"}},
      // The server's length markers count the characters of a message; a "|" inside a JSON
      // string belongs to the message and does not cut it.
      {"'|' inside a string", "60|" + id + "|" + switched("L|R") + "|0", id, {"switched L|R"}},
      {"several '|' and an escaped quote",
       switched(R"(a|\"|b||)") + "|" + switched("K"),
       std::nullopt,
       {R"(switched a|"|b||)", "switched K"}},
      {"a value left open at the end of a lone frame is dropped",
       id + "|" + R"({"type":"ACCOUNT_SWITCHED","body":{)",
       id,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = parse_atmosphere_frame(c.text);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    EXPECT_THAT(describe(frame), ElementsAreArray(c.messages));
  }
}

// Several messages through one reader: what one message leaves open, the next continues.
struct StreamCase {
  const char* name;
  std::vector<std::string> texts;
  // What each message yields.
  std::vector<std::vector<std::string>> messages;
};

TEST(AtmosphereReader, JoinsValuesSplitOverMessages) {
  const std::string id(kId);
  const std::string whole = switched("S");
  const StreamCase cases[] = {
      {"split between members",
       {"42|" + whole.substr(0, 20), whole.substr(20) + "|0"},
       {{}, {"switched S"}}},
      {"split inside a string holding '|'",
       {R"(46|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"L|)", R"(R"}}|)" + switched("T")},
       {{}, {"switched L|R", "switched T"}}},
      {"split over three messages, right after a backslash",
       {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"q\)", R"("|)", R"("}})"},
       {{}, {}, {R"(switched q"|)"}}},
      {"a held value the next message does not continue is dropped; that message still counts",
       {R"({"type":"ORDERS","body":[)", "57|" + id + "|" + switched("U")},
       {{}, {"switched U"}}},
      {"a held string the next message does not continue is dropped too",
       {R"({"type":"ORDERS","accountId":"A)", "57|" + switched("V")},
       {{}, {"switched V"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtmosphereReader reader;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_THAT(describe(reader.read(c.texts[i])), ElementsAreArray(c.messages[i]));
    }
    EXPECT_EQ(reader.held(), 0u);
  }
}

TEST(AtmosphereReader, TrackingIdIsPerMessage) {
  AtmosphereReader reader;
  const auto first = reader.read(std::string(kId) + "|" + R"({"type":"X","body":")");
  EXPECT_EQ(first.tracking_id, kId);
  const auto second = reader.read(R"(a"}|)" + std::string(kUpperId));
  EXPECT_EQ(second.tracking_id, kUpperId);
  EXPECT_THAT(describe(second), ElementsAreArray({"unhandled X"}));
}

// What waits for the rest of a value is bounded: past the bound it is dropped, and the reader
// reads the following messages normally again.
TEST(AtmosphereReader, HeldTextIsBounded) {
  const std::size_t third = AtmosphereReader::kMaxHeldBytes / 3;
  const std::string open = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")";
  AtmosphereReader reader;
  EXPECT_TRUE(reader.read(open + std::string(third, 'x')).messages.empty());
  EXPECT_TRUE(reader.read(std::string(third, 'x')).messages.empty());
  EXPECT_GT(reader.held(), 2 * third);
  EXPECT_TRUE(reader.read(std::string(2 * third, 'x')).messages.empty());
  EXPECT_EQ(reader.held(), 0u);
  // The tail of the dropped value is not JSON of its own; what follows it decodes.
  EXPECT_THAT(describe(reader.read(R"("}}|)" + switched("W"))), ElementsAreArray({"switched W"}));

  // A single message that opens a value longer than the bound is not held at all.
  EXPECT_TRUE(
      reader.read(open + std::string(AtmosphereReader::kMaxHeldBytes, 'y')).messages.empty());
  EXPECT_EQ(reader.held(), 0u);
  // Just below the bound, the value is held and completed.
  const std::string big(AtmosphereReader::kMaxHeldBytes - open.size() - 1, 'z');
  EXPECT_TRUE(reader.read(open + big).messages.empty());
  EXPECT_THAT(describe(reader.read(R"("}})")), ElementsAreArray({"switched " + big}));
}

// Where a value ends, with quotes, backslashes and "|" inside its strings: the same whether the
// text comes whole or cut in two at any byte (an escape or a string left open at the cut).
TEST(JsonExtent, FindsTheEndWholeOrCutAnywhere) {
  struct Case {
    std::string text;
    JsonExtent::State state;
    std::size_t end;  // for Complete, just past the closing bracket
  };
  const Case cases[] = {
      {R"({"a":"x|y"}|rest)", JsonExtent::State::Complete, 11},
      {R"({"a":"q\"}|"} tail)", JsonExtent::State::Complete, 13},
      {R"({"a":"\\"}x)", JsonExtent::State::Complete, 10},
      {R"({"a":"\\\"]"})", JsonExtent::State::Complete, 13},
      {R"([{"k":["\\\\",""]},"}"])", JsonExtent::State::Complete, 23},
      {R"({"a":"open)", JsonExtent::State::Open, 10},
      {R"({"a":"x"]})", JsonExtent::State::Broken, 8},
      {R"({"a":x})", JsonExtent::State::Broken, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonExtent whole;
    const auto [state, end] = whole.scan(c.text);
    EXPECT_EQ(state, c.state);
    if (c.state != JsonExtent::State::Open) {
      EXPECT_EQ(end, c.end);
    }
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      JsonExtent pieces;
      const std::string_view text(c.text);
      auto [first_state, first_end] = pieces.scan(text.substr(0, cut));
      if (first_state != JsonExtent::State::Open) {
        EXPECT_EQ(first_state, c.state);
        EXPECT_EQ(first_end, c.end);
        continue;
      }
      const auto [second_state, second_end] = pieces.scan(text.substr(cut));
      EXPECT_EQ(second_state, c.state);
      if (c.state != JsonExtent::State::Open) {
        EXPECT_EQ(cut + second_end, c.end);
      }
    }
  }
}

}  // namespace
}  // namespace velmo::dxtrade::types
