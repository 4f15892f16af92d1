/*
 * Compares the payloads built by the request encoders with the exact bytes or fields expected.
 * Most encoders return a payload without its length prefix; fields_of() splits such a payload
 * again through FieldReader, and frame_message() adds the prefix where a full frame is compared.
 * Encoders that can refuse their input return an error instead of a payload, and several tests
 * check those refusals. The order tests start from limit_order() and change what they need, first
 * by field number and then byte for byte.
 */
#include <gtest/gtest.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/requests.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hex_dump.h"
#include "print_expected.h"

using namespace std::string_literals;

namespace tws {
namespace {

// Splits a payload into its NUL-terminated fields, empty ones included. A field that cannot be
// read fails the test and ends the loop, so the caller gets the fields read so far. ADD_FAILURE is
// used because the ASSERT macros need a function that returns void.
std::vector<std::string> fields_of(const std::string& payload) {
  std::vector<std::string> out;
  FieldReader r(payload);
  while (!r.at_end()) {
    auto field = r.read_string();
    if (!field) {
      ADD_FAILURE() << "field " << out.size() + 1 << ": " << field.error().message();
      break;
    }
    out.push_back(std::move(*field));
  }
  return out;
}

// These payloads start with the message number as text. In many of them a "1" comes next, but the
// PnL and symbol requests go straight to the request id, so the second field cannot be written the
// same way for all.
TEST(Requests, SimpleRequests) {
  EXPECT_EQ(encode_start_api(2001),
            "71\0"
            "2\0"
            "2001\0"
            "\0"s);
  EXPECT_EQ(encode_req_managed_accts(),
            "17\0"
            "1\0"s);
  EXPECT_EQ(encode_req_account_summary(1073741825, "All", "NetLiquidation,$LEDGER:ALL"),
            "62\0"
            "1\0"
            "1073741825\0"
            "All\0"
            "NetLiquidation,$LEDGER:ALL\0"s);
  EXPECT_EQ(encode_cancel_account_summary(7),
            "63\0"
            "1\0"
            "7\0"s);
  EXPECT_EQ(encode_req_positions(),
            "61\0"
            "1\0"s);
  EXPECT_EQ(encode_cancel_positions(),
            "64\0"
            "1\0"s);
  EXPECT_EQ(encode_req_all_open_orders(),
            "16\0"
            "1\0"s);
  // The empty third argument field is still sent as a lone terminator; leaving it out would make
  // the payload one field short.
  EXPECT_EQ(encode_req_pnl(9, "DU1"),
            "92\0"
            "9\0"
            "DU1\0"
            "\0"s);
  EXPECT_EQ(encode_cancel_pnl(9),
            "93\0"
            "9\0"s);
  EXPECT_EQ(encode_req_ids(),
            "8\0"
            "1\0"
            "1\0"s);
  EXPECT_EQ(encode_req_current_time(),
            "49\0"
            "1\0"s);
  EXPECT_EQ(encode_req_matching_symbols(3, "AAP"),
            "81\0"
            "3\0"
            "AAP\0"s);
  // Here too the last field is empty but present, so the payload has four fields, not three.
  EXPECT_EQ(encode_cancel_order(101),
            "4\0"
            "1\0"
            "101\0"
            "\0"s);
}

// The byte example of the reference: clientId 0, account DU7654321, the rest empty; its
// frame length is 0x20.
TEST(Requests, ReqExecutionsByteForByte) {
  const auto payload = encode_req_executions(1073741826, "DU7654321");
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(*payload,
            "7\0"
            "3\0"
            "1073741826\0"
            "0\0"
            "DU7654321\0"
            "\0\0\0\0\0"s);
  // The sum is 2 + 2 + 11 + 2 + 10 bytes for the first five fields, terminators included, plus 5
  // for the empty ones: 32, or 0x20.
  EXPECT_EQ(payload->size(), 0x20u);
  EXPECT_EQ(fields_of(*payload).size(), 10u);
  // A line feed is ASCII but still refused, so the rule covers control characters as well as bytes
  // above 0x7F.
  EXPECT_FALSE(encode_req_executions(1, "DU\n1"));
}

TEST(Requests, ContractDataHas19Fields) {
  auto p = encode_req_contract_data(1073741827, Contract::stock("AAPL"));
  ASSERT_TRUE(p);
  // The unset strike is written as "0.0", the form format_java_double() gives for zero, while the
  // contract id before the symbol is a plain "0". Empty fields are listed too, since their number
  // fixes the place of all that follow.
  EXPECT_EQ(fields_of(*p),
            (std::vector<std::string>{"9", "8", "1073741827", "0", "AAPL", "STK", "", "0.0", "", "",
                                      "SMART", "", "USD", "", "", "0", "", "", ""}));
}

using testing::from_hex;

// The market-data requests of the reference's byte examples, framed.
TEST(Requests, MarketDataByteExamples) {
  auto req = encode_req_mkt_data(1073741825, Contract::stock("AAPL"));
  ASSERT_TRUE(req) << req.error().message();
  // The first 15 fields follow the order of the contract data request, with another message number
  // and version; the last five belong to this request.
  EXPECT_EQ(fields_of(*req),
            (std::vector<std::string>{"1",   "11", "1073741825", "0",     "AAPL", "STK", "",
                                      "0.0", "",   "",           "SMART", "",     "USD", "",
                                      "",    "0",  "",           "0",     "0",    ""}));
  // The hex dumps begin with the 4-byte length, which the payloads lack. For the first case it is
  // 0x37, the 55 bytes of the 20 fields with their terminators.
  const struct {
    const char* name;
    std::string payload;
    std::string_view hex;
  } cases[] = {
      {"REQ_MKT_DATA AAPL", *req,
       "00 00 00 37 31 00 31 31 00 31 30 37 33 37 34 31 38 32 35 00 30 00 41 41 50 4c 00 53 54 "
       "4b 00 00 30 2e 30 00 00 00 53 4d 41 52 54 00 00 55 53 44 00 00 00 30 00 00 30 00 30 00 "
       "00"},
      {"CANCEL_MKT_DATA", encode_cancel_mkt_data(1073741825),
       "00 00 00 0f 32 00 31 00 31 30 37 33 37 34 31 38 32 35 00"},
      {"REQ_MARKET_DATA_TYPE delayed", encode_req_market_data_type(3),
       "00 00 00 07 35 39 00 31 00 33 00"},
  };
  // The case name is printed on failure, as the bytes alone would not tell which request differs.
  for (const auto& c : cases) EXPECT_EQ(frame_message(c.payload), from_hex(c.hex)) << c.name;

  // Snapshot flags and generic ticks land in fields 17-19; combos and non-ASCII are refused.
  auto snapshot = encode_req_mkt_data(5, Contract::stock("MSFT"), "233,236", true, true);
  ASSERT_TRUE(snapshot);
  const auto f = fields_of(*snapshot);
  ASSERT_EQ(f.size(), 20u);
  // The indexes count from 0, so f[16] is field 17.
  EXPECT_EQ(f[16], "233,236");
  EXPECT_EQ(f[17], "1");
  EXPECT_EQ(f[18], "1");
  Contract combo = Contract::stock("AAPL");
  // Only the security type changes, so the refusal comes from "BAG" and not from any other member
  // of the contract.
  combo.sec_type = "BAG";
  EXPECT_FALSE(encode_req_mkt_data(5, combo));
  EXPECT_FALSE(encode_req_mkt_data(5, Contract::stock("AAPL\n")));
}

TEST(Requests, NonAsciiTextIsRefused) {
  // The two escaped bytes are one accented letter in UTF-8, both above 0x7F.
  auto p = encode_req_matching_symbols(1, "caf\xc3\xa9");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_FALSE(encode_req_contract_data(1, Contract::stock("A\nB")));
  // The encoder refuses a NUL inside text, whereas FieldWriter::add() drops it and would send
  // "ab", a different text from the one the caller gave.
  EXPECT_FALSE(encode_req_account_summary(1, "All", std::string("a\0b", 3)));
}

// The base order of the tests below. It is returned by value, so a test can change its own copy
// without touching the others. Members not set here keep their defaults, which is how the tests
// see what an untouched member writes.
Order limit_order() {
  Order o;
  o.action = "BUY";
  o.total_quantity = 10;
  o.order_type = "LMT";
  o.lmt_price = 100.5;
  o.tif = "DAY";
  o.account = "DU7654321";
  return o;
}

// BUY 10 AAPL LMT 100.5 DAY for DU7654321, order id 101.
TEST(Requests, PlaceOrderLimitHas115FieldsOfTheTable) {
  auto p = encode_place_order(101, Contract::stock("AAPL"), limit_order());
  ASSERT_TRUE(p) << p.error().message();
  const auto f = fields_of(*p);
  // This must stop the test on failure, because the lookups below index up to field 115 without a
  // check.
  ASSERT_EQ(f.size(), 115u);
  // Takes the field numbers of the table, which start at 1, and shifts them to the vector's index.
  auto at = [&](int n) { return f[static_cast<std::size_t>(n - 1)]; };
  EXPECT_EQ(at(1), "3");
  EXPECT_EQ(at(2), "101");
  EXPECT_EQ(at(3), "0");
  EXPECT_EQ(at(4), "AAPL");
  EXPECT_EQ(at(5), "STK");
  // The strike is written as "0.0", but the zero at field 37 as "0": the two doubles use different
  // formats.
  EXPECT_EQ(at(7), "0.0");
  EXPECT_EQ(at(10), "SMART");
  EXPECT_EQ(at(12), "USD");
  const std::vector<std::string> f17_24 = {"BUY", "10", "LMT", "100.5", "", "DAY", "", "DU7654321"};
  // Fields 17 to 24 are indexes 16 to 23; the end iterator points one past the last. The empty
  // entries are the price at 21 and the group at 23, which the order leaves unset.
  EXPECT_EQ(std::vector<std::string>(f.begin() + 16, f.begin() + 24), f17_24);
  EXPECT_EQ(at(26), "0");   // origin
  EXPECT_EQ(at(28), "1");   // transmit
  EXPECT_EQ(at(37), "0");   // discretionaryAmt
  EXPECT_EQ(at(47), "-1");  // exemptCode
  EXPECT_EQ(at(54), "0");   // eTradeOnly
  EXPECT_EQ(at(55), "0");   // firmQuoteOnly
  EXPECT_EQ(at(56), "");    // nbboPriceCap
  EXPECT_EQ(at(91), "0");   // conditions count
  // These five carry the largest double as text, which marks a value as unset where an empty field
  // is not used.
  for (int n = 93; n <= 97; ++n) EXPECT_EQ(at(n), "1.7976931348623157E308") << n;
  EXPECT_EQ(at(98), "0");
  for (int n : {102, 110, 111, 112, 114, 115}) EXPECT_EQ(at(n), "") << n;
  // Every field not named above is 0, -1 or empty as the table lists.
  for (int n = 1; n <= 115; ++n) {
    const std::string& v = at(n);
    const bool plain_default = v.empty() || v == "0" || v == "-1" || v == "1" || v == "0.0" ||
                               v == "1.7976931348623157E308";
    // A value that is not one of the defaults may stand only where the contract or order supplied
    // it, so a caller's value written at a wrong place is caught here. Which default belongs at
    // which place is pinned by the byte-for-byte test below.
    if (!plain_default) {
      EXPECT_TRUE(n == 1 || n == 2 || n == 4 || n == 5 || n == 10 || n == 12 ||
                  (n >= 17 && n <= 24))
          << "field " << n << " = " << v;
    }
  }
}

// Complete PLACE_ORDER payloads, byte for byte, written from the field table: '|' stands for
// each field's NUL terminator, ten fields a line. The plain limit order is the reference example;
// the second sets every field the encoder takes from its caller to a distinct value, so a field
// written at the wrong place or left out shows up as a changed byte.
TEST(Requests, PlaceOrderPayloadsByteForByte) {
  Contract option;
  option.con_id = 265598;
  option.symbol = "AAPL";
  option.sec_type = "OPT";
  option.last_trade_date_or_contract_month = "20250117";
  // A strike and a quantity with a fraction show that neither is cut to a whole number.
  option.strike = 150.5;
  option.right = "C";
  option.multiplier = "100";
  option.exchange = "CBOE";
  option.primary_exchange = "ISLAND";
  option.currency = "USD";
  // The two spaces inside the symbol must arrive unchanged; text is neither trimmed nor collapsed.
  option.local_symbol = "AAPL  250117C00150500";
  option.trading_class = "AAPL";
  option.sec_id_type = "ISIN";
  option.sec_id = "US0378331005";
  Order every;
  every.action = "SELL";
  every.total_quantity = 2.5;
  every.order_type = "STP LMT";
  every.lmt_price = 101.25;
  every.aux_price = 99.5;
  every.tif = "GTD";
  every.oca_group = "oca-7";
  every.account = "DU1234567";
  every.open_close = "C";
  every.origin = 1;
  every.order_ref = "velmo-1";
  // The default is true, as the plain order's "1" at field 28 shows, so false is the value that
  // proves the member is read. For outside_rth and hidden the default writes 0, so true does the
  // same job.
  every.transmit = false;
  every.parent_id = 77;
  every.outside_rth = true;
  every.hidden = true;
  every.good_after_time = "20250102 09:30:00";
  every.good_till_date = "20250103 16:00:00";
  every.model_code = "model-a";
  every.trail_stop_price = 98.75;
  every.trailing_percent = 1.5;
  // Lands in field 102 as "2500"; the plain order leaves that field empty rather than 0.
  every.cash_qty = 2500;

  struct Case {
    const char* name;
    int order_id;
    Contract contract;
    Order order;
    std::string expected;
  };
  // Every field, the last included, ends in a bar, so an empty field shows as two bars in a row or
  // as a bar that opens a line. The string pieces join without a break, and the range after each
  // line helps to find a field by number.
  const Case cases[] = {
      {"plain limit order", 101, Contract::stock("AAPL"), limit_order(),
       "3|101|0|AAPL|STK||0.0|||SMART|"                      // 1-10
       "|USD|||||BUY|10|LMT|100.5|"                          // 11-20
       "|DAY||DU7654321||0||1|0|0|"                          // 21-30
       "0|0|0|0|0||0||||"                                    // 31-40
       "||||0||-1|0|||"                                      // 41-50
       "0|||0|0||0||||"                                      // 51-60
       "||0|||||0|||"                                        // 61-70
       "||||||||0||"                                         // 71-80
       "|0|0|||0||0|0|0|"                                    // 81-90
       "0||1.7976931348623157E308|"                          // 91-93
       "1.7976931348623157E308|1.7976931348623157E308|"      // 94-95
       "1.7976931348623157E308|1.7976931348623157E308|0|||"  // 96-100
       "||||||0|0|0||"                                       // 101-110
       "||0|||"},                                            // 111-115
      {"every field the caller sets", 102, option, every,
       "3|102|265598|AAPL|OPT|20250117|150.5|C|100|CBOE|"                                  // 1-10
       "ISLAND|USD|AAPL  250117C00150500|AAPL|ISIN|US0378331005|SELL|2.5|STP LMT|101.25|"  // 11-20
       "99.5|GTD|oca-7|DU1234567|C|1|velmo-1|0|77|0|"                                      // 21-30
       "0|0|0|1|1||0|20250102 09:30:00|20250103 16:00:00||"                                // 31-40
       "|||model-a|0||-1|0|||"                                                             // 41-50
       "0|||0|0||0||||"                                                                    // 51-60
       "||0|||||0||98.75|"                                                                 // 61-70
       "1.5||||||||0||"                                                                    // 71-80
       "|0|0|||0||0|0|0|"                                                                  // 81-90
       "0||1.7976931348623157E308|"                                                        // 91-93
       "1.7976931348623157E308|1.7976931348623157E308|"                                    // 94-95
       "1.7976931348623157E308|1.7976931348623157E308|0|||"                                // 96-100
       "|2500|||||0|0|0||"  // 101-110
       "||0|||"},           // 111-115
  };
  for (const Case& c : cases) {
    auto p = encode_place_order(c.order_id, c.contract, c.order);
    ASSERT_TRUE(p) << c.name << ": " << p.error().message();
    // A bar already in the payload would look like a terminator after the replacement below and
    // could hide a difference, so none may be there.
    ASSERT_EQ(p->find('|'), std::string::npos) << c.name;
    // The replacement works on a copy, because the field count below needs the payload with its
    // NULs.
    std::string shown = *p;
    std::replace(shown.begin(), shown.end(), '\0', '|');
    EXPECT_EQ(shown, c.expected) << c.name;
    // Reading the payload back confirms that FieldReader finds the same 115 fields as the table.
    EXPECT_EQ(fields_of(*p).size(), 115u) << c.name;
  }
}

TEST(Requests, PlaceOrderMarketLeavesLimitEmpty) {
  Order o = limit_order();
  o.order_type = "MKT";
  // Resetting the optional gives an empty price field; a price of 0 would be written as "0", which
  // is a price and not its absence.
  o.lmt_price.reset();
  o.tif = "GTC";
  o.total_quantity = -5;  // sent as is: the caller decides the sign
  auto p = encode_place_order(102, Contract::stock("MSFT"), o);
  ASSERT_TRUE(p);
  const auto f = fields_of(*p);
  ASSERT_EQ(f.size(), 115u);
  // Index 17 is field 18, the quantity, followed by the order type and the limit price.
  EXPECT_EQ(f[17], "-5");
  EXPECT_EQ(f[18], "MKT");
  EXPECT_EQ(f[19], "");
  EXPECT_EQ(f[21], "GTC");
}

// Each case changes one thing from an order that encodes well: the security type of the contract,
// then the order type. The encoder answers with an error, so a caller has to check the result
// before using the payload.
TEST(Requests, PlaceOrderRefusesOrdersNeedingConditionalBlocks) {
  Contract bag = Contract::stock("SPREAD");
  bag.sec_type = "BAG";
  EXPECT_FALSE(encode_place_order(1, bag, limit_order()));
  Order peg = limit_order();
  peg.order_type = "PEG BEST";
  EXPECT_FALSE(encode_place_order(1, Contract::stock("A"), peg));
}

}  // namespace
}  // namespace tws
