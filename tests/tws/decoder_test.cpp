/*
 * Checks the wire decoder against hand-written bytes and against the encoder. Raw bytes go through
 * FrameReader, which strips the length prefix and yields payloads; decode_message turns a payload
 * into an IncomingMessage variant, and decode_order_update and decode_position fill a slot the
 * caller owns. Results nest: the outer one holds an error when a payload is malformed, and the
 * inner optional is empty when the message id is not handled, so tests check both before using the
 * value. Payloads are NUL-terminated fields held in std::string literals with the s suffix,
 * because a plain C string would stop at the first NUL. Most tests decode in strict mode, where an
 * unread field is an error.
 */
#include <gtest/gtest.h>
#include <tws/answers.h>
#include <tws/decoder.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>
#include <tws/message_ids.h>

#include <functional>
#include <string>
#include <vector>

#include "hex_dump.h"
#include "wire_text.h"

using namespace std::string_literals;

namespace tws {
namespace {

// Decodes a payload strictly and returns the one alternative the test expects. It uses EXPECT
// rather than ASSERT because the fatal googletest macros work only in functions returning void.
// After a failure it returns a default T, so the caller carries on and its own checks may fail as
// well; the first reported failure is the one to read.
template <class T>
T decode_as(const std::string& payload) {
  auto m = decode_message(payload, {.strict = true});
  EXPECT_TRUE(m) << (m ? "" : m.error().message());
  // Both levels are tested before the double dereference below: an error has no optional, and an
  // unhandled id has an empty one.
  if (!m || !*m) return T{};
  // get_if gives null when the variant holds another message type, so a wrong type is reported
  // instead of throwing as std::get would.
  const T* t = std::get_if<T>(&**m);
  EXPECT_NE(t, nullptr);
  return t ? *t : T{};
}

// Recorded gateway bytes: accounts with a trailing comma, next id, a farm notice, a summary
// item, a PNL tick with realized P&L unset.
TEST(Decoder, ReferenceExamples) {
  // The five frames are all fed before the first read, so the reader has to buffer them and split
  // them by their prefixes alone.
  FrameReader r;
  // The prefix counts the payload without itself: 0x1a is 26, made of 3 bytes for the id 15, 2 for
  // the version and 21 for the account list with its NUL. Each field is its own literal because an
  // escape ends with its literal: joined up, \0 followed by the digits 15 would be read as one
  // octal escape. Any edit to a field must also correct the prefix.
  r.feed(
      "\0\0\0\x1a"
      "15\0"
      "1\0"
      "DU1234567,DU7654321,\0"s);
  r.feed(
      "\0\0\0\x08"
      "9\0"
      "1\0"
      "101\0"s);
  r.feed(
      "\0\0\0\x36"
      "4\0"
      "2\0"
      "-1\0"
      "2104\0"
      "Market data farm connection is OK:usfarm\0"
      "\0"s);
  // This frame and the next carry request ids just above 2^30, which still fit a signed 32-bit
  // integer.
  r.feed(
      "\0\0\0\x37"
      "63\0"
      "1\0"
      "1073741825\0"
      "DU7654321\0"
      "NetLiquidation\0"
      "125430.55\0"
      "USD\0"s);
  // Unlike the other frames here, this one has no version field: the request id follows the
  // message id directly. The last value is the largest finite double, the marker for an unset
  // number.
  r.feed(
      "\0\0\0\x32"
      "94\0"
      "1073741826\0"
      "250.5\0"
      "1499.9\0"
      "1.7976931348623157E308\0"s);
  std::vector<IncomingMessage> got;
  while (true) {
    // An error means broken framing and ends the test; an empty optional means no complete frame
    // is left, which is how the loop ends.
    auto f = r.next();
    ASSERT_TRUE(f);
    if (!*f) break;
    auto m = decode_message(**f, {.strict = true});
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(*m);
    got.push_back(**m);
  }
  ASSERT_EQ(got.size(), 5u);
  // The comma at the end of the list must not produce a third, empty account.
  EXPECT_EQ(std::get<ManagedAccounts>(got[0]).accounts,
            (std::vector<std::string>{"DU1234567", "DU7654321"}));
  EXPECT_EQ(std::get<NextValidId>(got[1]).order_id, 101);
  const auto& e = std::get<ErrorMessage>(got[2]);
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.code, 2104);
  EXPECT_EQ(e.message, "Market data farm connection is OK:usfarm");
  EXPECT_TRUE(is_warning_code(e.code));
  EXPECT_EQ(std::get<AccountSummary>(got[3]),
            (AccountSummary{1073741825, "DU7654321", "NetLiquidation", "125430.55", "USD"}));
  const auto& p = std::get<Pnl>(got[4]);
  EXPECT_EQ(p.req_id, 1073741826);
  EXPECT_EQ(p.daily_pnl, 250.5);
  EXPECT_EQ(p.unrealized_pnl, 1499.9);
  // The marker becomes nullopt, not a huge profit, while the two figures before it stay as
  // ordinary numbers.
  EXPECT_EQ(p.realized_pnl, std::nullopt);
}

using testing::from_hex;

// The market-data answers of the reference's byte examples, frame by frame.
TEST(Decoder, MarketDataByteExamples) {
  // Each row pairs a whole frame, prefix included, with the message it must give. The bytes are
  // checked in both directions, so a change to either decoder or encoder that alters the format
  // shows up even if the two still agree with each other. In the first row 0x1d is 29, the length
  // of seven fields with their NULs.
  const struct {
    const char* name;
    std::string_view hex;
    IncomingMessage expected;
  } cases[] = {
      {"TICK_PRICE bid 185.5, size 300, canAutoExecute",
       "00 00 00 1d 31 00 36 00 31 30 37 33 37 34 31 38 32 35 00 31 00 31 38 35 2e 35 00 33 30 "
       "30 00 31 00",
       TickPrice{1073741825, 1, 185.5, 300, 1}},
      {"TICK_SIZE volume",
       "00 00 00 18 32 00 36 00 31 30 37 33 37 34 31 38 32 35 00 38 00 31 32 33 34 35 36 00",
       TickSize{1073741825, 8, 123456}},
      {"TICK_STRING last timestamp",
       "00 00 00 1e 34 36 00 36 00 31 30 37 33 37 34 31 38 32 35 00 34 35 00 31 37 33 35 38 32 "
       "38 35 30 31 00",
       TickString{1073741825, 45, "1735828501"}},
      {"TICK_REQ_PARAMS",
       "00 00 00 1c 38 31 00 31 30 37 33 37 34 31 38 32 35 00 30 2e 30 31 00 39 63 30 30 30 31 "
       "00 33 00",
       TickReqParams{1073741825, 0.01, "9c0001", 3}},
      {"MARKET_DATA_TYPE 3", "00 00 00 12 35 38 00 31 00 31 30 37 33 37 34 31 38 32 35 00 33 00",
       MarketDataType{1073741825, 3}},
  };
  for (const auto& c : cases) {
    const std::string bytes = from_hex(c.hex);
    // A new reader for each row keeps leftover bytes of one frame from affecting the next.
    FrameReader r;
    r.feed(bytes);
    auto frame = r.next();
    ASSERT_TRUE(frame && *frame) << c.name;
    auto m = decode_message(**frame, {.strict = true});
    ASSERT_TRUE(m) << c.name << ": " << m.error().message();
    ASSERT_TRUE(*m) << c.name;
    EXPECT_EQ(**m, c.expected) << c.name;
    // The gateway side writes the same bytes.
    EXPECT_EQ(frame_message(encode_message(c.expected)), bytes) << c.name;
  }
}

// A tick that lacks its last fields is refused, naming the message; a size the gateway leaves
// unset reads as no size.
TEST(Decoder, MarketDataMalformedAndUnsetSizes) {
  // Five of the seven fields are given: the size and the last attribute value are absent. A field
  // that is absent is an error, whereas one that is present but empty, as in the size check at the
  // end of this test, is a valid unset value.
  auto cut = decode_message(
      "1\0"
      "6\0"
      "7\0"
      "1\0"
      "185.5\0"s);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message().find("TICK_PRICE"), std::string::npos) << cut.error().message();
  // All fields are present here, but the last is text where a number is required; the error must
  // still name the message.
  auto bad_type = decode_message(
      "58\0"
      "1\0"
      "7\0"
      "delayed\0"s);
  ASSERT_FALSE(bad_type);
  EXPECT_NE(bad_type.error().message().find("MARKET_DATA_TYPE"), std::string::npos);
  EXPECT_EQ(decode_as<TickSize>("2\0"
                                "6\0"
                                "7\0"
                                "0\0"
                                "\0"s)
                .size,
            std::nullopt);
}

// The hello is the one payload here without a message id: it starts with the server version, so it
// has its own decoder instead of going through decode_message. A version that is not a number, or
// an empty payload, is an error.
TEST(Decoder, ServerHello) {
  auto h = decode_server_hello(
      "176\0"
      "20250102 09:30:00 EST\0"s);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->server_version, 176);
  EXPECT_EQ(h->connection_time, "20250102 09:30:00 EST");
  EXPECT_FALSE(decode_server_hello("x\0"s));
  EXPECT_FALSE(decode_server_hello(""));
}

// An id without a decoder is a success with no message, not an error, so callers can step over it.
// The rest of the payload is not examined, and the outcome is the same for 45 with fields and for
// 1000 with none.
TEST(Decoder, UnknownIdIsSkippedWhole) {
  auto m = decode_message(
      "45\0"
      "6\0"
      "1\0"
      "49\0"
      "0\0"s);  // TICK_GENERIC: not handled
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  m = decode_message("1000\0"s);
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
}

TEST(Decoder, MalformedMessagesAreErrorsNamingTheMessage) {
  // The id is valid, so the message is known and its name can appear in the error when the order
  // id fails to parse.
  auto m = decode_message(
      "3\0"
      "abc\0"s);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), ErrorKind::Decode);
  EXPECT_NE(m.error().message().find("ORDER_STATUS"), std::string::npos) << m.error().message();
  // The order id and status parse, then the fields run out, and the error must say so.
  m = decode_message(
      "3\0"
      "5\0"
      "Submitted\0"s);  // underflow
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("underflow"), std::string::npos) << m.error().message();
  // With no readable id, there is no message to name, so these two cases check only that decoding
  // fails.
  m = decode_message("");
  ASSERT_FALSE(m);
  m = decode_message("x\0"s);
  ASSERT_FALSE(m);
  // A count that cannot fit the rest of the message is refused before allocating.
  m = decode_message(
      "79\0"
      "1\0"
      "999999999\0"s);
  ASSERT_FALSE(m);
  // A negative count has to be refused as well; converted to an unsigned size it would become
  // enormous.
  m = decode_message(
      "79\0"
      "1\0"
      "-1\0"s);
  ASSERT_FALSE(m);
}

// The same payload with one extra field decodes by default and fails in strict mode. Tests rely on
// strict mode to show that a decoder consumed exactly the fields the message has.
TEST(Decoder, StrictModeReportsLeftoverFields) {
  const std::string p =
      "9\0"
      "1\0"
      "101\0"
      "extra\0"s;
  EXPECT_TRUE(decode_message(p));
  auto strict = decode_message(p, {.strict = true});
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message().find("left over"), std::string::npos);
}

TEST(Decoder, ErrMsgUnicodeEscapesAndMissingJson) {
  auto e = decode_as<ErrorMessage>(
      "4\0"
      "2\0"
      "12\0"
      "201\0"
      "Order rejected: caf\\u00e9 \\ud83d\\ude00\0"
      "{}\0"s);
  EXPECT_EQ(e.id, 12);
  EXPECT_EQ(e.code, 201);
  EXPECT_EQ(e.message, "Order rejected: caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(e.advanced_order_reject_json, "{}");
  auto m = decode_message(
      "4\0"
      "2\0"
      "12\0"
      "201\0"
      "text\0"s);  // no JSON field: tolerated
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(decode_unicode_escapes("a\\u0041\\uZZZZ\\u12"), "aA\\uZZZZ\\u12");
}

// A version 3 POSITION_DATA up to its quantity and average cost.
const std::string kPositionV3Head =
    "61\0"
    "3\0"
    "DU1\0"
    "265598\0"
    "AAPL\0"
    "STK\0"
    "\0"
    "0.0\0"
    "\0"
    "\0"
    "NASDAQ\0"
    "USD\0"
    "AAPL\0"
    "NMS\0"s;

// The version field decides the layout. The shared head has 14 fields, ending with the trading
// class, so in version 3 the quantity is field 15 and the average cost field 16. Version 1 has
// neither trading class nor average cost.
TEST(Decoder, PositionVersions) {
  auto p3 = decode_as<PositionData>(kPositionV3Head +
                                    "-100\0"
                                    "12.5\0"s);
  EXPECT_EQ(p3.account, "DU1");
  EXPECT_EQ(p3.contract.con_id, 265598);
  EXPECT_EQ(p3.contract.trading_class, "NMS");
  EXPECT_EQ(p3.position, -100);
  EXPECT_EQ(p3.avg_cost, 12.5);
  // In this version field 14 is already the quantity. Reading a trading class there would swallow
  // the 5 and then underflow; the average cost, never sent, keeps its default of 0.
  auto p1 = decode_as<PositionData>(
      "61\0"
      "1\0"
      "DU1\0"
      "1\0"
      "X\0"
      "STK\0"
      "\0"
      "0\0"
      "\0"
      "\0"
      "\0"
      "USD\0"
      "X\0"
      "5\0"s);
  EXPECT_EQ(p1.position, 5);
  EXPECT_EQ(p1.avg_cost, 0);
}

// The order shared by the round-trip, margin and in-place tests. It has no legs, conditions or
// algo, so its encoded length is fixed, and the field counts checked below depend on that. Its
// main values match the hand-written order 11.
OpenOrder sample_open_order() {
  OpenOrder o;
  o.order_id = 11;
  o.contract = Contract::stock("AAPL");
  o.contract.con_id = 265598;
  o.contract.exchange = "SMART";
  o.contract.local_symbol = "AAPL";
  o.order.action = "BUY";
  o.order.total_quantity = 10;
  o.order.order_type = "LMT";
  o.order.lmt_price = 145.5;
  o.order.aux_price = 0.0;
  o.order.tif = "DAY";
  o.order.account = "DU7654321";
  o.order.client_id = 17;
  o.order.perm_id = 1376585011;
  o.state.status = "PreSubmitted";
  o.state.commission_currency = "USD";
  return o;
}

// A position whose quantity and average cost are not finite numbers decodes with both unset
// (0), and the note names the message and each field.
TEST(Decoder, NonFiniteNumbersAreUnsetAndNoted) {
  // NaN parses but is not finite, and 1e400 exceeds the largest double, about 1.8e308. Neither may
  // fail the decode, even in strict mode.
  const std::string payload = kPositionV3Head +
                              "NaN\0"
                              "1e400\0"s;
  std::vector<std::string> notes;
  // The options hold a pointer to this function, so it must be a named object that outlives the
  // decode call, not a temporary. The lines arrive as views and are copied into strings here.
  const std::function<void(std::string_view)> note = [&](std::string_view line) {
    notes.emplace_back(line);
  };
  auto m = decode_message(payload, {.strict = true, .note = &note});
  ASSERT_TRUE(m && *m);
  const auto& p = std::get<PositionData>(**m);
  EXPECT_EQ(p.position, 0);
  EXPECT_EQ(p.avg_cost, 0);
  // Field numbers start at 1 and count the message id, so the two values after the 14-field head
  // are 15 and 16. Notes come in field order, one for each value.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "[tws] POSITION_DATA: field 15 is not a finite number, read as unset",
                       "[tws] POSITION_DATA: field 16 is not a finite number, read as unset"}));
}

// Our encoder writes the form real gateways send (field 63 `None` and its block, 136 fields)
// unless told to leave 63 empty (128 fields); both decode to the same order, strictly.
TEST(Decoder, OpenOrderRoundTripInBothFormsOfField63) {
  const OpenOrder o = sample_open_order();
  // The default blocks produce the None form; clearing this one member leaves field 63 empty, and
  // the encoder then drops the eight fields of the block, 136 - 8 = 128.
  OpenOrderBlocks empty_form;
  empty_form.delta_neutral_order_type.clear();
  const struct {
    const char* name;
    std::string payload;
    std::size_t fields;
  } cases[] = {{"as real gateways send it", encode_message(o), 136},
               {"field 63 empty", encode_open_order(o, empty_form), 128}};
  for (const auto& c : cases) {
    // remaining() is read before anything is consumed, so it gives the total number of fields,
    // message id included.
    FieldReader fields(c.payload);
    EXPECT_EQ(fields.remaining(), c.fields) << c.name;
    EXPECT_EQ(decode_as<OpenOrder>(c.payload), o) << c.name;
  }
}

// Order 11 of the reference example (BUY 10 AAPL LMT 145.5 DAY, PreSubmitted), written by hand
// field by field in both forms a gateway sends: field 63 empty without the delta-neutral
// block, and `None` followed by the block as real gateways send a plain order. A decoder that
// took `None` for "no block" would find the status eight fields early and leave fields over.
TEST(Decoder, OpenOrderWithField63EmptyOrNone) {
  // Written as text with | after each field, and every piece ends with one, so pieces can be
  // joined without merging two fields. The ranges on the right number the fields as if no
  // conditional block were present.
  const std::string head =
      "5|11|265598|AAPL|STK||0.0|||SMART|USD|AAPL||"                     // 1-13
      "BUY|10|LMT|145.5|0.0|DAY||DU7654321||0||17|1376585011|0|0|0.0||"  // 14-30
      "|||||||"                                                          // 31-37
      "|~||0||-1|0|~|~|~|~|~|"                                           // 38-49
      "0|0|0|0|^|3|0|0|~|0|0|"                                           // 50-60
      "~|0|";                                                            // 61-62
  // Starts at field 65. Its numbers hold only for the short form; with the eight-field block in
  // front, the status listed as 87 is really field 95 of the payload.
  const std::string tail =
      "0|0|~|~|~|^|"                           // 65-70
      "|0|0|0|^|^|~||"                         // 71-78
      "0|||0|0||0|0|"                          // 79-86
      "PreSubmitted||||||||||~|~|~|USD||0|0|"  // 87-103
      "0|None|~|~|~|~|~|~|0||||~|"             // 104-116
      "0|0|0|0|^|^|0|^|^|~|~|~|";              // 117-128
  // Both rows share head and tail and differ only here. Fields 63 and 64 are always there, so the
  // second row has ten values, two plus the block of eight: 62 + 10 + 64 = 136, against 62 + 2 +
  // 64 = 128.
  const struct {
    const char* name;
    std::string_view field_63_on;  // fields 63-64 and block A when present
    std::size_t fields;
  } cases[] = {{"empty, no block", "|~|", 128}, {"None and its block", "None|~|0||||?|0|0||", 136}};
  for (const auto& c : cases) {
    const std::string payload = testing::payload_of(head + std::string(c.field_63_on) + tail);
    FieldReader fields(payload);
    EXPECT_EQ(fields.remaining(), c.fields) << c.name;
    // The status and currency below sit after the block, so they catch a shift that the earlier
    // fields would not reveal.
    const auto o = decode_as<OpenOrder>(payload);  // strict: no field left over
    EXPECT_EQ(o.order_id, 11) << c.name;
    EXPECT_EQ(o.contract.symbol, "AAPL") << c.name;
    EXPECT_EQ(o.order.action, "BUY") << c.name;
    EXPECT_EQ(o.order.total_quantity, 10) << c.name;
    EXPECT_EQ(o.order.order_type, "LMT") << c.name;
    EXPECT_EQ(o.order.lmt_price, 145.5) << c.name;
    EXPECT_EQ(o.order.tif, "DAY") << c.name;
    EXPECT_EQ(o.order.account, "DU7654321") << c.name;
    EXPECT_EQ(o.order.perm_id, 1376585011) << c.name;
    EXPECT_EQ(o.state.status, "PreSubmitted") << c.name;
    EXPECT_EQ(o.state.commission_currency, "USD") << c.name;
    EXPECT_EQ(o.order.cash_qty, std::nullopt) << c.name;
  }
}

// The gateway sends the unset double sentinel as the text of every margin figure of an order
// that is not a what-if: no figure, read as empty; a figure stays as sent.
TEST(Decoder, UnsetMarginFiguresReadAsEmpty) {
  // The margin figures are text members, so the unset marker travels as a string and has to be
  // recognised by the decoder; an exact round trip would otherwise show the long number.
  OpenOrder sent = sample_open_order();
  sent.state.init_margin_before = std::string(kUnsetDoubleText);
  sent.state.maint_margin_after = std::string(kUnsetDoubleText);
  sent.state.equity_with_loan_change = "-1250.5";
  // Copied after the changes above, so it keeps the -1250.5 that must come through untouched; only
  // the two marked figures are cleared.
  OpenOrder expected = sent;
  expected.state.init_margin_before.clear();
  expected.state.maint_margin_after.clear();
  EXPECT_EQ(decode_as<OpenOrder>(encode_message(sent)), expected);
}

// Builds an OPEN_ORDER payload with every conditional block present, to check that the
// status (field 87 without blocks) is still found.
TEST(Decoder, OpenOrderWithEveryConditionalBlock) {
  // The constructor writes the message id as field 1, which is why the first group is numbered
  // from 2. Numbers on the right leave out conditional blocks, which are marked by letters. The
  // blocks before the status add 8 + 16 + 2 + 2 + 7 + 1 + 3 + 5 = 44 fields, so the status is
  // really field 131. Each block depends on a field written earlier, so changing a trigger or a
  // count without its block shifts everything after it.
  FieldWriter w(in::kOpenOrder);
  w.add_int(7)
      .add_int(1)
      .add("ES")
      .add("BAG")
      .add("")
      .add("0.0")
      .add("")
      .add("")
      .add("SMART")
      .add("USD")
      .add("")
      .add("");  // 2-13
  // PEG BENCH matters beyond being an order type: it brings the five fields of block I, which
  // appear only after the status and its figures.
  w.add("BUY")
      .add("1")
      .add("PEG BENCH")
      .add("1.0")
      .add("0.0")
      .add("GTC")
      .add("")
      .add("DU1")
      .add("")
      .add_int(0)
      .add("ref")
      .add_int(3)
      .add_int(99)
      .add_int(1)
      .add_int(0)
      .add("0.0")
      .add("");                                                                         // 14-30
  for (int k = 0; k < 5; ++k) w.add("");                                                // 31-35
  w.add("").add("").add("").add("").add("").add_int(0).add("").add_int(-1).add_int(0);  // 36-44
  for (int k = 0; k < 5; ++k) w.add("");                                                // 45-49
  w.add_int(0)
      .add_int(0)
      .add_int(0)
      .add_int(0)
      .add("")
      .add_int(0)
      .add_int(0)
      .add_int(0)
      .add("")
      .add_int(5)
      .add_int(0)
      .add("")
      .add_int(0);                                                                      // 50-62
  // A delta-neutral order type that is not empty announces the eight fields of block A.
  w.add("LMT").add("1.5");                                                              // 63-64
  w.add_int(42).add("F").add("CA").add("CI").add("O").add_int(1).add_int(2).add("DL");  // A
  w.add_int(0).add_int(0).add("").add("").add("").add("").add("legs");                  // 65-71
  // The count of legs, followed by that many groups of eight fields, here 2 x 8 = 16.
  w.add_int(2);                                                                         // 72
  for (int k = 0; k < 2; ++k) {
    w.add_int(1).add_int(1).add("BUY").add("SMART").add_int(0).add_int(0).add("").add_int(-1);
  }
  // This count belongs to a separate list of one price per leg; the second price is left empty,
  // which is valid.
  w.add_int(2).add("1.0").add("");                                         // 73 + C
  // One tag and value pair, so a count of 1 brings two fields.
  w.add_int(1).add("tag").add("value");                                    // 74 + D
  // The third value here, a positive price increment, is what calls for the seven fields of block
  // E.
  w.add("").add("").add("0.5");                                            // 75-77
  w.add("1").add("2").add("3").add_int(1).add("4").add("5").add_int(0);    // E
  // A hedge type that is not empty is followed by one parameter.
  w.add("D").add("0.5");                                                   // 78 + F
  w.add_int(0).add("").add("").add_int(0);                                 // 79-82
  // The 1 is a flag, not a count: it says that the three contract fields of block G follow.
  w.add_int(1).add_int(5).add("0.5").add("100.0");                         // 83 + G
  // A named algo is followed by a count of parameters and then a tag and value for each, five
  // fields in block H. With an empty name the count itself would be missing.
  w.add("Vwap").add_int(2).add("a").add("1").add("b").add("2");            // 84 + H
  w.add_int(0).add_int(0);                                                 // 85-86
  w.add("Submitted");                                                      // 87
  for (int k = 0; k < 9; ++k) w.add("");                                   // 88-96
  w.add("").add("").add("").add("USD").add("warn").add_int(0).add_int(0);  // 97-103
  w.add_int(1).add_int(1).add("0.5").add("0.1").add("NYSE");               // I
  // Six conditions follow, each starting with its type number, which fixes its length: type 1
  // takes seven fields, types 3 and 4 four, type 5 five, and types 6 and 7 six. Misreading one
  // type loses the start of the next.
  w.add_int(6);                                                            // 104
  w.add_int(1).add("a").add_int(1).add("100.0").add_int(1).add("SMART").add_int(0);
  w.add_int(3).add("o").add_int(0).add("20250101 10:00:00");
  w.add_int(4).add("a").add_int(1).add_int(20);
  w.add_int(5).add("a").add("STK").add("SMART").add("AAPL");
  w.add_int(6).add("a").add_int(1).add_int(1000).add_int(1).add("SMART");
  w.add_int(7).add("a").add_int(0).add("2.5").add_int(1).add("SMART");
  // Two flags that apply to the whole list of conditions; they are sent only when the count above
  // is not zero.
  w.add_int(1).add_int(0);                                                       // J tail
  w.add("");                                                                     // 105
  for (int k = 0; k < 6; ++k) w.add("");                                         // 106-111
  w.add_int(0).add("").add("").add("").add("");                                  // 112-116
  for (int k = 0; k < 4; ++k) w.add_int(0);                                      // 117-120
  // Infinity as the text of a number must not make the message fail.
  w.add("").add("").add_int(0).add("").add("").add("Infinity").add("").add("");  // 121-128
  auto o = decode_as<OpenOrder>(w.payload());
  EXPECT_EQ(o.order_id, 7);
  EXPECT_EQ(o.order.order_type, "PEG BENCH");
  EXPECT_EQ(o.order.account, "DU1");
  EXPECT_EQ(o.state.status, "Submitted");
  EXPECT_EQ(o.state.warning_text, "warn");
}

// An execution with its multiplier explicitly unset, so that the round trip and the in-place test
// both cover a missing number.
ExecutionData sample_execution() {
  ExecutionData ex;
  ex.order_id = 5;
  ex.contract = Contract::stock("IBM");
  ex.exec_id = "0001";
  ex.side = "BOT";
  ex.shares = 10;
  ex.price = 150.25;
  ex.ev_multiplier = std::nullopt;
  return ex;
}

// Encodes one or more samples of each handled message and decodes them back. It proves that the
// two sides agree, not that the format is right; the tests with literal bytes do that. The list is
// written by hand, so a new message type needs a sample here.
TEST(Decoder, RoundTripOfEveryMessage) {
  ContractDetails d;
  d.contract = Contract::stock("AAPL");
  d.contract.con_id = 265598;
  d.contract.multiplier = "";
  d.contract.primary_exchange = "NASDAQ";
  d.market_name = "NMS";
  d.min_tick = 0.01;
  d.long_name = "APPLE INC";
  d.time_zone_id = "US/Eastern";
  d.trading_hours = "20250102:0400-20250102:2000;20250103:CLOSED";
  d.sec_id_list = {{"ISIN", "US0378331005"}};
  d.stock_type = "COMMON";
  d.min_size = 1;
  d.size_increment = 1;
  d.suggested_size_increment = 100;
  ContractDescription cd;
  cd.contract.con_id = 265598;
  cd.contract.symbol = "AAPL";
  cd.contract.sec_type = "STK";
  cd.contract.primary_exchange = "NASDAQ";
  cd.contract.currency = "USD";
  cd.contract.description = "APPLE INC";
  cd.derivative_sec_types = {"OPT", "WAR"};
  const ExecutionData ex = sample_execution();
  // Some values are chosen for their edges: the permanent id 123456789012 does not fit in 32 bits,
  // one tick price has a size and the other none, the symbol samples hold two entries so that a
  // repeated group is read more than once, and the summary value 1.5E7 must remain text.
  const std::vector<IncomingMessage> all = {
      NextValidId{101},
      ManagedAccounts{{"DU1", "U2"}},
      ErrorMessage{5, 202, "Order Canceled - reason:", ""},
      OrderStatus{5, "Filled", 10, 0, 150.25, 123456789012LL, 0, 150.25, 17, "", 0},
      sample_open_order(),
      OpenOrderEnd{},
      ex,
      ExecutionDataEnd{3},
      CommissionReport{"0001", 1.0, "USD", std::nullopt, std::nullopt, 0},
      PositionData{"DU1", Contract::stock("AAPL"), -100, 12.5},
      PositionEnd{},
      AccountSummary{1073741825, "DU1", "NetLiquidation", "1.5E7", "USD"},
      AccountSummaryEnd{1073741825},
      Pnl{1073741826, 1.5, std::nullopt, -2.0},
      SymbolSamples{1073741827, {cd, cd}},
      ContractData{1073741828, d},
      ContractDataEnd{1073741828},
      CurrentTime{1735800000},
      TickPrice{1073741825, 2, 185.52, 200, 3},
      TickPrice{1073741825, 9, 184.0, std::nullopt, 0},
      TickSize{1073741825, 8, 123456},
      TickString{1073741825, 45, "1735828501"},
      TickReqParams{1073741825, 0.01, "9c0001", 3},
      MarketDataType{1073741825, 3},
  };
  for (const auto& m : all) {
    const std::string payload = encode_message(m);
    auto back = decode_message(payload, {.strict = true});
    ASSERT_TRUE(back) << incoming_message_name(message_id(m)) << ": " << back.error().message();
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, m) << incoming_message_name(message_id(m));
    EXPECT_EQ(message_id(**back), message_id(m));
  }
}

// The reader decodes order messages and positions straight into their stream's slot: each
// payload, valid or not, gives there what decode_message gives (the message, or the same error
// text), with the same notes, whatever the slot held before.
TEST(Decoder, InPlaceDecodesAgreeWithDecodeMessage) {
  // The cases mix valid payloads, non-finite figures, bad numbers, underflow, truncation and
  // left-over fields, because the in-place functions must match decode_message in failures as well
  // as in results.
  const ExecutionData ex = sample_execution();
  const std::string status = encode_message(IncomingMessage{
      OrderStatus{5, "Filled", 10, 0, 150.25, 123456789012LL, 0, 150.25, 17, "", 0}});
  const std::string order = encode_message(IncomingMessage{sample_open_order()});
  const std::string position =
      encode_message(IncomingMessage{PositionData{"DU1", Contract::stock("AAPL"), -100, 12.5}});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"order status", status},
      {"open order", order},
      {"execution", encode_message(IncomingMessage{ex})},
      {"commission", encode_message(IncomingMessage{
                         CommissionReport{"0001", 1.0, "USD", std::nullopt, std::nullopt, 0}})},
      {"position", position},
      {"position v3, non-finite figures", kPositionV3Head + "NaN\0"
                                                            "1e400\0"s},
      {"order status, bad number", "3\0not-a-number\0Submitted\0"s},
      {"order status, underflow",
       "3\0"
       "5\0"
       "Submitted\0"s},
      {"open order, cut short", order.substr(0, order.size() / 2)},
      {"order status, left-over field", status + "extra\0"s},
      {"position, left-over field", position + "extra\0"s},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::string> expected_notes;
    std::vector<std::string> notes;
    const std::function<void(std::string_view)> note_expected = [&](std::string_view line) {
      expected_notes.emplace_back(line);
    };
    const std::function<void(std::string_view)> note = [&](std::string_view line) {
      notes.emplace_back(line);
    };
    const auto expected = decode_message(payload, {.strict = true, .note = &note_expected});
    // stoi stops at the first character that is not a digit, here the NUL after the id, so it
    // reads the id alone. Every case must therefore begin with a number.
    const int id = std::stoi(payload);
    if (id == in::kPositionData) {
      // The slot starts with values no case contains, so a field the decoder forgets to overwrite
      // makes the comparison below fail.
      PositionData slot{"stale", Contract::stock("ZZZ"), 1, 1};
      const auto got = decode_position(payload, slot, {.strict = true, .note = &note});
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (got) {
        ASSERT_TRUE(*expected);
        EXPECT_EQ(IncomingMessage{slot}, **expected);
      } else {
        // After a failure only the error text is compared. Nothing here promises what the slot
        // then holds, so callers should not rely on it.
        EXPECT_EQ(got.error().message(), expected.error().message());
      }
    } else {
      ASSERT_TRUE(is_order_update_id(id));
      // The slot begins as a commission report. For other messages the decoder must switch the
      // alternative; for the commission case it must clear the old 1.0 and 2.0, since that payload
      // leaves both figures unset.
      OrderUpdate slot{CommissionReport{"stale", 2.0, "EUR", 1.0, 2.0, 3}};
      const auto got = decode_order_update(payload, id, slot, {.strict = true, .note = &note});
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (got) {
        ASSERT_TRUE(*expected);
        // The slot is a narrower variant than IncomingMessage, so its value is copied into the
        // wider one to make the two comparable.
        const IncomingMessage as_message =
            std::visit([](const auto& m) { return IncomingMessage{m}; }, slot);
        EXPECT_EQ(as_message, **expected);
      } else {
        EXPECT_EQ(got.error().message(), expected.error().message());
      }
    }
    // Checked for failed decodes too, so notes issued before an error must also agree.
    EXPECT_EQ(notes, expected_notes);
  }
}

// A payload of another message than the one the caller routed it as is an error, never a
// message of the wrong kind.
TEST(Decoder, InPlaceDecodeRefusesAnotherMessage) {
  const std::string status = encode_message(
      IncomingMessage{OrderStatus{5, "Filled", 10, 0, 150.25, 1, 0, 150.25, 17, "", 0}});
  OrderUpdate slot;
  // The payload is a valid order status, but the caller's id says open order; the id inside the
  // payload has to be compared with it.
  EXPECT_FALSE(decode_order_update(status, in::kOpenOrder, slot));
  // Here the id and the payload agree, yet the message is not one that an OrderUpdate can hold, so
  // it is refused too.
  EXPECT_FALSE(
      decode_order_update(encode_message(IncomingMessage{NextValidId{1}}), in::kNextValidId, slot));
  PositionData position;
  EXPECT_FALSE(decode_position(status, position));
  EXPECT_FALSE(decode_position("", position));
  // These four ids are the ones decode_order_update accepts. Positions have their own slot and
  // function, and the end marker of the open orders is not an order update.
  for (int id : {in::kOpenOrder, in::kOrderStatus, in::kExecutionData, in::kCommissionReport}) {
    EXPECT_TRUE(is_order_update_id(id)) << id;
  }
  for (int id : {in::kPositionData, in::kErrMsg, in::kOpenOrderEnd, in::kNextValidId}) {
    EXPECT_FALSE(is_order_update_id(id)) << id;
  }
}

// Pins the length of a contract with empty lists at 40 fields, message id included. A field added
// to or dropped from both encoder and decoder would pass the round trip, but not this count.
TEST(Decoder, ContractDataFieldCount) {
  ContractData c;
  c.req_id = 1;
  const std::string payload = encode_message(c);
  FieldReader f(payload);
  EXPECT_EQ(f.remaining(), 40u);
}

// The warning range is closed at both ends: 2100 and 2199 are inside, 2099 and 2200 outside. The
// other warnings are single codes rather than ranges, so 10167 is one while 10147 is not. System
// codes are a separate class: 1100 is a system code and not a warning.
TEST(Decoder, ErrorCodeClasses) {
  for (int code : {2100, 2104, 2106, 2158, 2199, 399, 10167, 10090, 165, 404, 434, 492}) {
    EXPECT_TRUE(is_warning_code(code)) << code;
  }
  for (int code : {200, 201, 202, 321, 322, 326, 10147, 1100, 2200, 2099}) {
    EXPECT_FALSE(is_warning_code(code)) << code;
  }
  EXPECT_TRUE(is_system_code(1100));
  EXPECT_TRUE(is_system_code(1300));
  EXPECT_FALSE(is_system_code(326));
}

// Each id listed must have both a decoder and a printable name. The list is kept by hand and holds
// the same message types as the round-trip test, so the two should be extended together.
TEST(Decoder, TableCoversEveryHandledId) {
  for (int id :
       {in::kOrderStatus,     in::kErrMsg,        in::kOpenOrder,        in::kNextValidId,
        in::kContractData,    in::kExecutionData, in::kManagedAccts,     in::kCurrentTime,
        in::kContractDataEnd, in::kOpenOrderEnd,  in::kExecutionDataEnd, in::kCommissionReport,
        in::kPositionData,    in::kPositionEnd,   in::kAccountSummary,   in::kAccountSummaryEnd,
        in::kSymbolSamples,   in::kPnl,           in::kTickPrice,        in::kTickSize,
        in::kTickString,      in::kTickReqParams, in::kMarketDataType}) {
    EXPECT_NE(find_decoder(id), nullptr) << id;
    EXPECT_FALSE(incoming_message_name(id).empty());
  }
  EXPECT_EQ(find_decoder(20), nullptr);  // SCANNER_DATA
  // Ids below and far above the table must give null rather than index outside it, since the id
  // comes straight from the payload.
  EXPECT_EQ(find_decoder(-1), nullptr);
  EXPECT_EQ(find_decoder(100000), nullptr);
}

}  // namespace
}  // namespace tws
