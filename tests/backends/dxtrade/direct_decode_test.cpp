// The direct reader of the busy push messages against the general path (WsEnvelope::parse and
// into_message): whatever the direct reader takes, it must read exactly as the general path
// does, over crafted edge cases, the fuzz corpus (which holds the simulator's own bursts) and a
// large generated account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "direct_compare.h"
#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/direct.h"
#include "dxtrade/decode/types.h"

namespace velmo::dxtrade::types {
namespace {

struct Agreement {
  std::size_t parts = 0;
  std::size_t taken = 0;  // read by the direct reader
};

// Every part the direct reader takes must be one the general path reads to the same message.
void expect_agreement(std::string_view part, Agreement& tally) {
  ++tally.parts;
  auto direct = decode_direct(part);
  if (!direct) return;
  ++tally.taken;
  auto expected = general(part);
  ASSERT_TRUE(expected.has_value())
      << "taken directly, refused by the general path: " << part.substr(0, 300);
  const std::string diff = difference(*direct, *expected);
  EXPECT_EQ(diff, "") << "in " << part.substr(0, 300);
}

std::vector<std::string_view> parts_of(std::string_view message) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto cut = message.find('|');
    parts.push_back(message.substr(0, cut));
    if (cut == std::string_view::npos) break;
    message.remove_prefix(cut + 1);
  }
  return parts;
}

TEST(DirectDecode, TakesTheCommonShapesAsTheGeneralPathReadsThem) {
  const char* cases[] = {
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":7,"quantity":-5,"limitPrice":1.25,
         "instruments":{"b":{},"a":{}},"createdTime":1700000000000,"timeInForce":"GTC",
         "legs":[{"instrument":"AAPL","price":150.5,"quantity":10}],"status":"WORKING",
         "rejectReason":"no funds","extra":{"deep":[1,2.5,"x",null,true]}}]})",
      R"({"body":[{"orderId":"X-1","quantity":0,"lastFillTime":1,"modifiedTime":2}],"type":"ORDERS"})",
      R"( {"type":"ORDERS","accountId":12345,"body":[{"reason":"late"},{"status":"FILLED"}]} )",
      R"({"type":"ORDERS","accountId":null,"body":[]})",
      R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"p1","positionKey":
         {"instrumentId":42,"positionCode":"L"},"quantity":12.5,"time":5,"takeProfit":{"p":1},
         "stopLoss":null,"symbol":"SPY"}]})",
      R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2.5,"date":3,"bidSize":100},
         {"bid":9},{"symbol":"B","markPrice":1e2}]})",
      R"({"type":"TRADE","body":[{"symbol":"A","last":10.5,"volume":3,"time":9,"lastDirection":1}]})",
      // numbers at the edges of what each member takes
      R"({"type":"ORDERS","body":[{"quantity":9007199254740993,"limitPrice":18446744073709551615,
         "version":-9223372036854775808,"legCount":9223372036854775807,"averagePrice":-0.5e-3,
         "filledQuantity":1E2}]})",
      // a reason on a later order only, and on none after it
      R"({"type":"ORDERS","body":[{"status":"A"},{"status":"B","rejectReason":"x"},{"reason":5}]})",
      // the account id after the body: the orders still take it
      R"({"type":"ORDERS","body":[{"orderId":1},{"account":"OWN"}],"accountId":"A9"})",
      R"({"accountId":"A9","body":[{"uid":"p2"}],"type":"POSITIONS"})",
      // an escaped name is none of the known ones, and is ignored like any other
      R"({"type":"ORDERS","body":[{"stat\/us":"A","status":"B","sta\"tus":1}]})",
  };
  Agreement tally;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(decode_direct(text).has_value()) << "the direct reader should take this part";
    expect_agreement(text, tally);
  }
}

// A part whose text has room after it is read where it stands: whatever follows it in the
// message (the next part, bytes of spare capacity) is not part of it, and the message is the
// one read from a copy of the part alone.
TEST(DirectDecode, ReadsAPartInPlaceAsFromACopy) {
  const char* parts[] = {
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":7,"createdTime":1700000000000}]})",
      R"({"type":"QUOTE","body":[{"symbol":"A","bid":1}]})",
      R"({"type":"POSITIONS","body":[{"uid":"p1","quantity":3}]})",
  };
  const char* followers[] = {"", "|", R"(|{"type":"QUOTE","body":[]})", "|x", "]}]}"};
  for (const char* part : parts) {
    const auto alone = decode_direct(part);
    ASSERT_TRUE(alone.has_value()) << part;
    for (const char* follower : followers) {
      SCOPED_TRACE(std::string(part) + " followed by " + follower);
      std::string text = std::string(part) + follower;
      text.reserve(text.size() + kDirectLookahead);
      const std::string_view view(text.data(), std::string_view(part).size());
      const std::size_t readable = text.capacity() - view.size();
      ASSERT_GE(readable, kDirectLookahead);
      const auto in_place = decode_direct(view, readable);
      ASSERT_TRUE(in_place.has_value());
      EXPECT_EQ(difference(*in_place, *alone), "");
    }
    // Text after the envelope within the part is still refused in place.
    std::string trailing = std::string(part) + " x";
    trailing.reserve(trailing.size() + kDirectLookahead);
    EXPECT_FALSE(decode_direct(trailing, trailing.capacity() - trailing.size()).has_value());
  }
}

// Shapes the general path reads in its own way (or refuses): the direct reader must leave each
// to it, or read it identically.
TEST(DirectDecode, LeavesEveryUnusualShapeToTheGeneralPath) {
  const char* cases[] = {
      // a repeated member: the body keeps the later one, the envelope refuses the text
      R"({"type":"ORDERS","body":[{"status":"A","status":"B"}]})",
      R"({"type":"ORDERS","body":[{"reason":"a","reason":"b"}]})",
      R"({"type":"ORDERS","type":"QUOTE","body":[]})",
      R"({"type":"ORDERS","body":[],"body":[{"status":"B"}]})",
      // loose figures, out of range, not finite, a negative zero
      R"({"type":"ORDERS","body":[{"quantity":"12"}]})",
      R"({"type":"ORDERS","body":[{"quantity":1e400}]})",
      R"({"type":"ORDERS","body":[{"quantity":-0}]})",
      R"({"type":"ORDERS","body":[{"quantity":-0.0}]})",
      R"({"type":"ORDERS","body":[{"quantity":1e-400}]})",
      R"({"type":"ORDERS","body":[{"version":12.0}]})",
      R"({"type":"ORDERS","body":[{"version":9223372036854775808}]})",
      R"({"type":"ORDERS","body":[{"orderId":1.5}]})",
      R"({"type":"ORDERS","body":[{"orderId":true}]})",
      R"({"type":"ORDERS","body":[{"createdTime":99999999999999999999999}]})",
      R"({"type":"ORDERS","body":[{"extra":123456789012345678901234567890}]})",
      R"({"type":"ORDERS","body":[{"quantity":123456789012345678901234567890}]})",
      R"({"type":"ORDERS","body":[{"quantity":-0,"legs":[{"price":-0}]}]})",
      R"({"type":"ORDERS","body":[{"version":1e3}]})",
      R"({"type":"ORDERS","body":[{"version":-9223372036854775809}]})",
      // wrong types, wrong shapes
      R"({"type":"ORDERS","body":[{"status":5}]})",
      R"({"type":"ORDERS","body":[{"finalStatus":"yes"}]})",
      R"({"type":"ORDERS","body":{"status":"A"}})",
      R"({"type":"ORDERS","body":[["A1","7"]]})",
      R"({"type":"ORDERS","body":[1]})",
      R"({"type":"ORDERS","body":null})",
      R"({"type":"ORDERS"})",
      R"(["ORDERS","A1",[]])",
      R"({"type":"ORDERS","accountId":[1],"body":[]})",
      R"({"type":"ORDERS","accountId":1.5,"body":[]})",
      R"({"type":"QUOTE","body":[{"symbol":"A","date":1.5}]})",
      R"({"type":"TRADE","body":[{"symbol":"A","volume":0.5}]})",
      R"({"type":"POSITIONS","body":[{"positionKey":{"instrumentId":1,"positionCode":5}}]})",
      R"({"type":"ORDERS","body":[{"legs":[{"price":"x"}]}]})",
      // malformed text, trailing text, escapes
      R"({"type":"ORDERS","body":[{"x":tru}]})",
      R"({"type":"ORDERS","body":[{"x":01}]})",
      R"({"type":"ORDERS","body":[{"x":nul}]})",
      R"({"type":"ORDERS","body":[{"status":nulx}]})",
      R"({"type":"POSITIONS","body":[{"takeProfit":{"a":nil}}]})",
      R"({"type":"ORDERS","accountId":nan,"body":[]})",
      R"({"type":"ORDERS","body":[]} x)",
      R"({"type":"ORDERS","body":[]}{})",
      R"({"type":"ORDERS","body":[{"status":"\u00e9"}]})",
      R"({"type":"ORDERS","body":[{"status":"\ud800"}]})",
      R"({"type":"ORD\u0045RS","body":[]})",
      R"({"type":"ORDERS","body":[{"stat\qus":"A"}]})",
      "{\"type\":\"ORDERS\",\"body\":[{\"status\":\"a\tb\"}]}",
      "{\"type\":\"ORDERS\",\"body\":[{\"status\":\"\xc3\"}]}",
      // other message types, and names in another case
      R"({"type":"orders","body":[]})",
      R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})",
  };
  Agreement tally;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    expect_agreement(text, tally);
  }
  // Deeper than the general reader allows, in an ignored member and in a kept one.
  for (const char* member : {"extra", "instruments"}) {
    std::string deep = std::string(R"({"type":"ORDERS","body":[{")") + member + "\":";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    deep += "}]}";
    SCOPED_TRACE(member);
    EXPECT_FALSE(decode_direct(deep).has_value());
    expect_agreement(deep, tally);
  }
}

TEST(DirectDecode, AgreesWithTheGeneralPathOverTheFuzzCorpus) {
  Agreement tally;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELMO_PUSH_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string data = content.str();
    ++files;
    std::string_view rest(data);
    while (true) {
      const auto cut = rest.find('\xff');
      for (std::string_view part : parts_of(rest.substr(0, cut))) {
        if (!part.empty()) expect_agreement(part, tally);
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  ASSERT_GT(files, 0U) << "no corpus in " << VELMO_PUSH_CORPUS;
  // The simulator's bursts are in the corpus: the direct reader must have taken some of them.
  EXPECT_GT(tally.taken, 0U) << "of " << tally.parts << " parts";
}

TEST(DirectDecode, AgreesOnALargeGeneratedAccount) {
  std::string orders = R"({"type":"ORDERS","accountId":"PAPER-1","body":[)";
  std::string positions = R"({"type":"POSITIONS","accountId":"PAPER-1","body":[)";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) {
      orders += ',';
      positions += ',';
    }
    orders += R"({"account":"PAPER-1","orderId":)" + n + R"(,"orderCode":"C)" + n +
              R"(","version":)" + std::to_string(i % 7) + R"(,"type":")" +
              (i % 3 == 0 ? "MARKET" : "LIMIT") + R"(","status":"WORKING","quantity":)" +
              (i % 2 == 0 ? "" : "-") + std::to_string(i % 50 + 1) + R"(,"limitPrice":)" +
              std::to_string(i) + "." + std::to_string(i % 100) +
              R"(,"timeInForce":"DAY","instruments":{"SYM)" + n +
              R"(":{}},"createdTime":17000000)" + n + R"(,"legs":[{"instrument":"SYM)" + n +
              R"(","price":)" + std::to_string(i % 13) + R"(.5,"legRatio":1}]})";
    positions += R"({"uid":"u)" + n + R"(","accountId":"PAPER-1","positionKey":{"instrumentId":)" +
                 n + R"(,"positionCode":"P)" + n + R"("},"quantity":)" + std::to_string(i) +
                 R"(.25,"cost":)" + std::to_string(i * 3) + R"(,"time":)" + n +
                 R"(,"symbol":"SYM)" + n + R"("})";
  }
  orders += "]}";
  positions += "]}";
  Agreement tally;
  for (const std::string* text : {&orders, &positions}) {
    ASSERT_TRUE(decode_direct(*text).has_value()) << text->substr(0, 200);
    expect_agreement(*text, tally);
  }
}

// The order times of the fix-ups are the general formatter's text, at the calendar's edges and
// over a sweep of the years.
TEST(OrderTimeText, IsTheGeneralFormattersText) {
  std::vector<std::int64_t> times = {0,
                                     1,
                                     999,
                                     1000,
                                     86'399'999,
                                     86'400'000,
                                     951'782'400'000,  // 2000-02-29
                                     1'700'000'000'000,
                                     4'107'456'000'000,  // 2100-03-01
                                     253'402'300'799'999,
                                     253'402'300'800'000,
                                     -1,
                                     -86'400'001,
                                     std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t t = 0; t < 253'402'300'800'000; t += 7'777'777'777) times.push_back(t);
  for (std::int64_t t : times)
    ASSERT_EQ(detail::order_time_text(t), epoch_ms_to_iso(t)) << "at " << t;
}

}  // namespace
}  // namespace velmo::dxtrade::types
