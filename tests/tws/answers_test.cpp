// The gateway's field forms, pinned: fields the decoder reads and drops (and so a round trip
// cannot check) still go out as a gateway writes them.
#include <gtest/gtest.h>
#include <tws/answers.h>
#include <tws/decoder.h>
#include <tws/field_writer.h>

#include <string>
#include <string_view>

#include "wire_text.h"

namespace tws {
namespace {

using testing::expand;
using testing::shown;

// Set fields carry values that stand out in the expected text: parent_id comes out as 4,
// trail_stop_price as 3.5, init_margin_after as 12. Everything left alone shows its default form.
// All three OPEN_ORDER tests start from this order, so a change here changes the strings they pin.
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

// The request id is left at its default, which goes out as -1 in the second field.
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

// Two of the three sizes are set and the one between them is not, which gives 0.0001, ~, 100 at
// the end of the message.
ContractData listing() {
  ContractData c;
  c.req_id = 4;
  c.details.contract = Contract::stock("AAPL");
  c.details.min_tick = 0.01;
  c.details.min_size = 0.0001;
  c.details.suggested_size_increment = 100;
  return c;
}

// Each case pins the whole payload, number forms included: a quantity of 10 goes out as 10, but a
// commission of 1 as 1.0 and 1.5e7 as 1.5E7. An unset figure, such as the second one of the Pnl,
// is the ~ that expand() replaces.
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
       "~|0|None|~|0||||?|0|0||"                                          // 61-64, A
       "0|0|3.5|~|~|^|"                                                   // 65-70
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
  // An empty list gives an empty field even when the trailing comma is asked for, not a lone
  // comma.
  EXPECT_EQ(shown(encode_managed_accounts(ManagedAccounts{}, true)), "15|1||");
  // The hello has no message id in front: just the version and the time.
  EXPECT_EQ(shown(encode_server_hello({176, "20250102 09:30:00 EST"})),
            "176|20250102 09:30:00 EST|");
}

// The optional OPEN_ORDER blocks go where a gateway writes them, and the decoder walks past
// each of them to the same order as without them (strictly: no field left over).
TEST(Answers, OpenOrderBlocksWhereTheGatewayWritesThem) {
  OpenOrderBlocks combo;
  combo.combo_legs_description = "spread";
  combo.combo_legs = {{1, 1, "BUY", "SMART", 0, 0, "", -1}, {2, 1, "SELL", "CBOE", 1, 2, "X", 3}};
  // A leg without a price still takes a place, so the block reads 2, ~, 1.25 and the prices stay
  // lined up with the legs.
  combo.leg_prices = {std::nullopt, 1.25};
  combo.smart_combo_routing_params = {{"NonGuaranteed", "1"}};
  OpenOrderBlocks algo;
  algo.algo_strategy = "Vwap";
  // The count written is of pairs, not fields: 2 is followed by four fields.
  algo.algo_params = {{"maxPctVol", "0.1"}, {"noTakeLiq", "0"}};
  OpenOrderBlocks conditions;
  // No condition writes its own length: kind 1 carries five values, kind 5 three, kind 4 two. The
  // decoder must know the length from the kind, and a wrong one would shift every later field.
  conditions.conditions = {{1, "a", {"1", "150.5", "265598", "SMART", "2"}},
                           {3, "o", {"0", "20250102 15:59:00 US/Eastern"}},
                           {4, "a", {"0", "30"}},
                           {5, "a", {"STK", "SMART", "AAPL"}},
                           {6, "a", {"1", "250000", "265598", "SMART"}},
                           {7, "a", {"1", "2.5", "265598", "SMART"}}};
  // The flag follows the last condition, as the 1 in 0|1|None. Without conditions the count 0 is
  // followed directly by None.
  conditions.conditions_cancel_order = true;
  const struct {
    const char* name;
    const OpenOrderBlocks& blocks;
    std::string_view fields;  // what the blocks add, from where they start
  } cases[] = {
      {"combo legs, leg prices, routing parameters", combo,
       "^|spread|2|1|1|BUY|SMART|0|0||-1|2|1|SELL|CBOE|1|2|X|3|2|~|1.25|1|NonGuaranteed|1|^|"},
      {"algo strategy and parameters", algo,
       "0|||0|0|Vwap|2|maxPctVol|0.1|noTakeLiq|0|0|0|PreSubmitted|"},
      {"every kind of condition", conditions,
       "|0|0|6|1|a|1|150.5|265598|SMART|2|3|o|0|20250102 15:59:00 US/Eastern|4|a|0|30|"
       "5|a|STK|SMART|AAPL|6|a|1|250000|265598|SMART|7|a|1|2.5|265598|SMART|0|1|None|"},
  };
  const OpenOrder order = limit_order();
  // The baseline is a decoded message rather than the order itself, because some encoded fields
  // are dropped in decoding. Both the result and the message inside it must be there, or two empty
  // results could compare equal below.
  const auto plain = decode_message(encode_message(order), {.strict = true});
  ASSERT_TRUE(plain && *plain);
  for (const auto& c : cases) {
    const std::string payload = encode_open_order(order, c.blocks);
    // The expected text includes neighbouring fields on both sides of a block, so finding it pins
    // the block's place as well as its content.
    EXPECT_NE(shown(payload).find(expand(c.fields)), std::string::npos)
        << c.name << ": " << shown(payload);
    const auto decoded = decode_message(payload, {.strict = true});
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, *plain) << c.name;
  }
}

// From the second message on, the buffer is not empty when the frame is appended, so a length
// counted from the buffer's start instead of the frame's would show here.
TEST(Answers, FramesAppendedInOneBufferAreTheMessagesFramed) {
  const IncomingMessage messages[] = {limit_order(), fill(), Pnl{9, -2.5, std::nullopt, 1.5e7},
                                      OpenOrderEnd{}};
  std::string one_buffer;
  std::string expected;
  for (const auto& m : messages) {
    append_message_frame(one_buffer, m);
    expected += frame_message(encode_message(m));
  }
  EXPECT_EQ(one_buffer, expected);
}

}  // namespace
}  // namespace tws
