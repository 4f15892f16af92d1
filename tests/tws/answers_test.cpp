// The gateway's field forms, pinned: fields the decoder reads and drops (and so a round trip
// cannot check) still go out as a gateway writes them.
#include <gtest/gtest.h>
#include <tws/answers.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tws {
namespace {

/// A payload with its NULs shown as '|'.
std::string shown(std::string payload) {
  std::replace(payload.begin(), payload.end(), '\0', '|');
  return payload;
}

/// Expected text: '~' stands for the unset double, '^' for the unset int.
std::string expand(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '~') {
      out += "1.7976931348623157E308";
    } else if (c == '^') {
      out += "2147483647";
    } else {
      out += c;
    }
  }
  return out;
}

OpenOrder limit_order() {
  OpenOrder o;
  o.order_id = 11;
  o.contract = Contract::stock("AAPL");
  o.contract.con_id = 265598;
  o.contract.local_symbol = "AAPL";
  o.order.action = "BUY";
  o.order.total_quantity = 10;
  o.order.order_type = "LMT";
  o.order.lmt_price = 145.5;
  o.order.tif = "DAY";
  o.order.account = "DU7654321";
  o.order.client_id = 17;
  o.order.perm_id = 1376585011;
  o.order.parent_id = 4;
  o.order.trail_stop_price = 3.5;
  o.state.status = "PreSubmitted";
  o.state.init_margin_after = "12";
  o.state.commission = 1;
  o.state.commission_currency = "USD";
  return o;
}

ExecutionData fill() {
  ExecutionData e;
  e.order_id = 7;
  e.contract = Contract::stock("IBM");
  e.exec_id = "0001";
  e.side = "BOT";
  e.shares = 10;
  e.price = 150.25;
  e.cum_qty = 10;
  e.avg_price = 150.25;
  return e;
}

ContractData listing() {
  ContractData c;
  c.req_id = 4;
  c.details.contract = Contract::stock("AAPL");
  c.details.min_tick = 0.01;
  c.details.min_size = 0.0001;
  c.details.suggested_size_increment = 100;
  return c;
}

TEST(Answers, FieldFormsOfAGateway) {
  const struct {
    const char* name;
    IncomingMessage message;
    std::string_view expected;
  } cases[] = {
      {"OPEN_ORDER of a limit order", limit_order(),
       "5|11|265598|AAPL|STK||0.0|||SMART|USD|AAPL||"                     // 1-13
       "BUY|10|LMT|145.5|0.0|DAY||DU7654321||0||17|1376585011|0|0|0.0||"  // 14-30
       "|||||||"                                                          // 31-37
       "|~||0||-1|0|~|~|~|~|~|"                                           // 38-49
       "0|0|0|0|^|3|0|0|~|4|0|"                                           // 50-60
       "~|0||~|0|0|3.5|~|~|^|"                                            // 61-70
       "|0|0|0|^|^|~||"                                                   // 71-78
       "0|||0|0||0|0|"                                                    // 79-86
       "PreSubmitted|||||||12|||1.0|~|~|USD||0|0|"                        // 87-103
       "0|None|~|~|~|~|~|~|0||||~|"                                       // 104-116
       "0|0|0|0|^|^|0|^|^|~|~|~|"},                                       // 117-128
      {"EXECUTION_DATA without evMultiplier", fill(),
       "11|-1|7|0|IBM|STK||0.0|||SMART|USD|||0001||||BOT|10|150.25|0|0|0|10|150.25|||||0|"},
      {"CONTRACT_DATA with one size unset", listing(),
       "10|4|AAPL|STK||0.0||SMART|USD||||0|0.01||||0|0||||||||||||0|0||||||0.0001|~|100|"},
      {"PNL with a figure unset", Pnl{9, -2.5, std::nullopt, 1.5e7}, "94|9|-2.5|~|1.5E7|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(encode_message(c.message)), expand(c.expected)) << c.name;
  }
}

TEST(Answers, ManagedAccountsWithAndWithoutTheTrailingComma) {
  const ManagedAccounts accounts{{"DU1234567", "U7654321"}};
  EXPECT_EQ(shown(encode_managed_accounts(accounts, true)), "15|1|DU1234567,U7654321,|");
  EXPECT_EQ(shown(encode_managed_accounts(accounts, false)), "15|1|DU1234567,U7654321|");
  EXPECT_EQ(shown(encode_managed_accounts(ManagedAccounts{}, true)), "15|1||");
  EXPECT_EQ(shown(encode_server_hello({176, "20250102 09:30:00 EST"})),
            "176|20250102 09:30:00 EST|");
}

}  // namespace
}  // namespace tws
