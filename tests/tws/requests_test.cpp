#include <gtest/gtest.h>
#include <tws/field_reader.h>
#include <tws/requests.h>

#include <string>
#include <vector>

#include "print_expected.h"

using namespace std::string_literals;

namespace tws {
namespace {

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
  EXPECT_EQ(encode_cancel_order(101),
            "4\0"
            "1\0"
            "101\0"
            "\0"s);
}

TEST(Requests, ContractDataHas19Fields) {
  auto p = encode_req_contract_data(1073741827, Contract::stock("AAPL"));
  ASSERT_TRUE(p);
  EXPECT_EQ(fields_of(*p),
            (std::vector<std::string>{"9", "8", "1073741827", "0", "AAPL", "STK", "", "0.0", "", "",
                                      "SMART", "", "USD", "", "", "0", "", "", ""}));
}

TEST(Requests, NonAsciiTextIsRefused) {
  auto p = encode_req_matching_symbols(1, "caf\xc3\xa9");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_FALSE(encode_req_contract_data(1, Contract::stock("A\nB")));
  EXPECT_FALSE(encode_req_account_summary(1, "All", std::string("a\0b", 3)));
}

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
  ASSERT_EQ(f.size(), 115u);
  auto at = [&](int n) { return f[static_cast<std::size_t>(n - 1)]; };
  EXPECT_EQ(at(1), "3");
  EXPECT_EQ(at(2), "101");
  EXPECT_EQ(at(3), "0");
  EXPECT_EQ(at(4), "AAPL");
  EXPECT_EQ(at(5), "STK");
  EXPECT_EQ(at(7), "0.0");
  EXPECT_EQ(at(10), "SMART");
  EXPECT_EQ(at(12), "USD");
  const std::vector<std::string> f17_24 = {"BUY", "10", "LMT", "100.5", "", "DAY", "", "DU7654321"};
  EXPECT_EQ(std::vector<std::string>(f.begin() + 16, f.begin() + 24), f17_24);
  EXPECT_EQ(at(26), "0");   // origin
  EXPECT_EQ(at(28), "1");   // transmit
  EXPECT_EQ(at(37), "0");   // discretionaryAmt
  EXPECT_EQ(at(47), "-1");  // exemptCode
  EXPECT_EQ(at(54), "0");   // eTradeOnly
  EXPECT_EQ(at(55), "0");   // firmQuoteOnly
  EXPECT_EQ(at(56), "");    // nbboPriceCap
  EXPECT_EQ(at(91), "0");   // conditions count
  for (int n = 93; n <= 97; ++n) EXPECT_EQ(at(n), "1.7976931348623157E308") << n;
  EXPECT_EQ(at(98), "0");
  for (int n : {102, 110, 111, 112, 114, 115}) EXPECT_EQ(at(n), "") << n;
  // Every field not named above is 0, -1 or empty as the table lists.
  for (int n = 1; n <= 115; ++n) {
    const std::string& v = at(n);
    const bool plain_default = v.empty() || v == "0" || v == "-1" || v == "1" || v == "0.0" ||
                               v == "1.7976931348623157E308";
    if (!plain_default) {
      EXPECT_TRUE(n == 1 || n == 2 || n == 4 || n == 5 || n == 10 || n == 12 ||
                  (n >= 17 && n <= 24))
          << "field " << n << " = " << v;
    }
  }
}

TEST(Requests, PlaceOrderMarketLeavesLimitEmpty) {
  Order o = limit_order();
  o.order_type = "MKT";
  o.lmt_price.reset();
  o.tif = "GTC";
  o.total_quantity = -5;  // sent as is: the caller decides the sign
  auto p = encode_place_order(102, Contract::stock("MSFT"), o);
  ASSERT_TRUE(p);
  const auto f = fields_of(*p);
  ASSERT_EQ(f.size(), 115u);
  EXPECT_EQ(f[17], "-5");
  EXPECT_EQ(f[18], "MKT");
  EXPECT_EQ(f[19], "");
  EXPECT_EQ(f[21], "GTC");
}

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
