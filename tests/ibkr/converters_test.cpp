// The tables that turn TWS records into velmo's model, and the strict number readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmo/ibkr/handle.h"
#include "velmo/ibkr/types.h"

namespace velmo::ibkr {
namespace {

// Feeds tables and hand-built TWS records to the converters and number readers and compares the
// results exactly, with no gateway running. The text tables share one input/expected pair type,
// and the parameterised suites run their test body once for each row. Order tests start from one
// builder with fixed figures, so an expected value can be traced either to the builder or to the
// status record passed beside it. The reader tables use an empty optional to mean that the text
// must be refused as a whole.
struct TextCase {
  std::string input;
  std::string expected;
};

class NormalizeOrderStatus : public testing::TestWithParam<TextCase> {};

// Words outside the table are not errors: they come back upper-cased, so a caller can receive a
// status beyond the five mapped ones, such as PENDINGCANCEL.
TEST_P(NormalizeOrderStatus, MapsKnownWordsAndUpperCasesTheRest) {
  EXPECT_EQ(normalize_order_status(GetParam().input), GetParam().expected);
}

// Nothing is trimmed: "FILLED " keeps its trailing space and so differs from the mapped FILLED.
// The one-character ligature that opens the "ﬁlled" row expands to the two letters FI, which
// yields the same text as the mapped word although that row never matches the table.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeOrderStatus,
    testing::Values(TextCase{"ApiPending", "PENDING"}, TextCase{"PendingSubmit", "PENDING"},
                    TextCase{"PreSubmitted", "PENDING"}, TextCase{"Submitted", "WORKING"},
                    TextCase{"Filled", "FILLED"}, TextCase{"Cancelled", "CANCELLED"},
                    TextCase{"ApiCancelled", "CANCELLED"}, TextCase{"Inactive", "REJECTED"},
                    // Comparisons are exact: other spellings fall through to upper-casing.
                    TextCase{"submitted", "SUBMITTED"}, TextCase{"FILLED ", "FILLED "},
                    TextCase{"PendingCancel", "PENDINGCANCEL"}, TextCase{"", ""},
                    // Full Unicode upper-casing, which can change the length.
                    TextCase{"straße", "STRASSE"}, TextCase{"überfällig", "ÜBERFÄLLIG"},
                    TextCase{"ﬁlled", "FILLED"}, TextCase{"αβγ", "ΑΒΓ"}));

class SecurityTypeName : public testing::TestWithParam<TextCase> {};

TEST_P(SecurityTypeName, NamesEveryCode) {
  EXPECT_EQ(security_type_name(GetParam().input), GetParam().expected);
}

// An unlisted code is kept inside Other("..."), quotes included, so the original text survives for
// the reader. The lookup is case-sensitive, which is why "stk" lands there and not on Stock, and
// an empty code still gives a visible pair of quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, SecurityTypeName,
    testing::Values(TextCase{"STK", "Stock"}, TextCase{"OPT", "Option"}, TextCase{"FUT", "Future"},
                    TextCase{"IND", "Index"}, TextCase{"FOP", "FuturesOption"},
                    TextCase{"CASH", "ForexPair"}, TextCase{"BAG", "Spread"},
                    TextCase{"WAR", "Warrant"}, TextCase{"BOND", "Bond"},
                    TextCase{"CMDTY", "Commodity"}, TextCase{"NEWS", "News"},
                    TextCase{"FUND", "MutualFund"}, TextCase{"CRYPTO", "Crypto"},
                    TextCase{"CFD", "CFD"}, TextCase{"XYZ", "Other(\"XYZ\")"},
                    TextCase{"stk", "Other(\"stk\")"}, TextCase{"", "Other(\"\")"}));

TEST(AccountFromIbkr, PaperExactlyForTheUpperCaseDuPrefix) {
  const Account paper = account_from_ibkr("DU123");
  // Comparing the whole record also pins the other fields: the id appears twice, the two optional
  // fields stay empty and the currency is USD.
  EXPECT_EQ(paper, (Account{"DU123", "DU123", std::nullopt, std::nullopt, "USD", true}));
  EXPECT_EQ(account_from_ibkr("du123").paperMoney, false);
  EXPECT_EQ(account_from_ibkr("U9876543").paperMoney, false);
  // One letter is shorter than the prefix, so the check must cope with an id that ends before the
  // second character.
  EXPECT_EQ(account_from_ibkr("D").paperMoney, false);
}

// Builds the open order that the tests below vary. The fixed figures matter to them: id 42,
// quantity 10, and the state word PreSubmitted, which normalizes to PENDING and so reveals when
// the order state supplied the status. No limit price is set here; a test that wants one adds it.
tws::OpenOrder open_order(std::string action, std::string order_type, std::string tif) {
  tws::OpenOrder data;
  data.order_id = 42;
  data.contract.symbol = "AAPL";
  data.order.account = "DU1";
  data.order.action = std::move(action);
  data.order.order_type = std::move(order_type);
  data.order.tif = std::move(tif);
  data.order.total_quantity = 10;
  data.state.status = "PreSubmitted";
  return data;
}

// The first line holds what goes in, the second what must come out. Rows are filled by position
// and all six are strings, so a swapped pair would still compile.
struct OrderFieldsCase {
  std::string action, order_type, tif;
  std::string side, type, time_in_force;
};

class OrderFromIbkrTables : public testing::TestWithParam<OrderFieldsCase> {};

TEST_P(OrderFromIbkrTables, MapsSideTypeAndTimeInForce) {
  const auto& c = GetParam();
  const Order order = order_from_ibkr(open_order(c.action, c.order_type, c.tif), std::nullopt);
  EXPECT_EQ(order.side, c.side);
  EXPECT_EQ(order.type, c.type);
  EXPECT_EQ(order.tif, c.time_in_force);
  // The same value is exposed under two field names, and both have to stay in step.
  EXPECT_EQ(order.timeInForce, c.time_in_force);
}

// Only the exact word BUY gives BUY; the other rows, lower-case "buy" among them, give SELL.
// Unlisted order types pass through unchanged (TRAIL, REL), whereas an unlisted time in force
// falls back to DAY, so FOK, OPG, DTC and AUC all come out as DAY.
INSTANTIATE_TEST_SUITE_P(
    Table, OrderFromIbkrTables,
    testing::Values(OrderFieldsCase{"BUY", "MKT", "DAY", "BUY", "MARKET", "DAY"},
                    OrderFieldsCase{"SELL", "LMT", "GTC", "SELL", "LIMIT", "GTC"},
                    OrderFieldsCase{"SSHORT", "STP", "IOC", "SELL", "STOP", "IOC"},
                    OrderFieldsCase{"SLONG", "STP LMT", "GTD", "SELL", "STOP_LIMIT", "GTD"},
                    OrderFieldsCase{"buy", "TRAIL", "FOK", "SELL", "TRAIL", "DAY"},
                    OrderFieldsCase{"BUY", "REL", "OPG", "BUY", "REL", "DAY"},
                    OrderFieldsCase{"BUY", "MKT", "DTC", "BUY", "MARKET", "DAY"},
                    OrderFieldsCase{"BUY", "MKT", "AUC", "BUY", "MARKET", "DAY"}));

TEST(OrderFromIbkr, WithoutStatusTakesTheOrderStateWordAndNoFillFigures) {
  auto data = open_order("BUY", "LMT", "DAY");
  data.order.lmt_price = 145.5;
  const Order order = order_from_ibkr(data, std::nullopt);
  EXPECT_EQ(order.account, "DU1");
  EXPECT_EQ(order.orderId, "42");
  // With a lone order the chain id is the order's own id, again as text.
  EXPECT_EQ(order.orderChainId, "42");
  EXPECT_EQ(order.instrument, "AAPL");
  EXPECT_EQ(order.quantity, 10.0);
  EXPECT_EQ(order.limitPrice, 145.5);
  EXPECT_EQ(order.status, "PENDING");
  // Without a status record the fill figures are absent, not zero, so "not known" stays distinct
  // from "nothing filled yet".
  EXPECT_EQ(order.filledQuantity, std::nullopt);
  EXPECT_EQ(order.remainingQuantity, std::nullopt);
  EXPECT_EQ(order.averagePrice, std::nullopt);
  EXPECT_EQ(order.legs, std::nullopt);
  EXPECT_EQ(order.version, std::nullopt);
}

TEST(OrderFromIbkr, WithStatusTakesItsWordAndFillFigures) {
  tws::OrderStatus status;
  status.order_id = 42;
  status.status = "Submitted";
  status.filled = 5;
  // Deliberately out of line with the builder's quantity: 10 ordered less 5 filled would be 5.
  // Expecting 15 below proves that the remaining quantity is copied from the status and not
  // computed.
  status.remaining = 15;
  status.avg_fill_price = 251.35;
  const Order order = order_from_ibkr(open_order("SSHORT", "TRAIL", "GTC"), status);
  // The order state still says PreSubmitted, which would give PENDING, so WORKING shows that the
  // status record takes precedence.
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.filledQuantity, 5.0);
  EXPECT_EQ(order.remainingQuantity, 15.0);
  EXPECT_EQ(order.averagePrice, 251.35);
  EXPECT_EQ(order.limitPrice, std::nullopt);
}

TEST(OrderFromIbkr, ZeroAverageFillPriceIsAbsent) {
  tws::OrderStatus status;
  status.status = "Filled";
  // The remaining quantity and average price are left at their defaults. The zero remaining is
  // reported as a real 0.0, while a zero average price becomes absent, since it stands for no
  // price.
  status.filled = 10;
  const Order order = order_from_ibkr(open_order("BUY", "MKT", "DAY"), status);
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 10.0);
  EXPECT_EQ(order.remainingQuantity, 0.0);
  EXPECT_EQ(order.averagePrice, std::nullopt);
}

struct NumberCase {
  std::string text;
  std::optional<double> expected;
};

class ParseNumber : public testing::TestWithParam<NumberCase> {};

// The text is streamed into the failure message because the compared values alone would not tell
// which row failed.
TEST_P(ParseNumber, ReadsWholeTextsOnly) {
  EXPECT_EQ(parse_number(GetParam().text), GetParam().expected) << GetParam().text;
}

// One leading plus is accepted, but a second sign after it is not. "1,000", "1 " and "0x10" each
// begin with a readable number, so they check that leftover characters refuse the whole text
// instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseNumber,
    testing::Values(NumberCase{"1.5E7", 15000000.0}, NumberCase{"125430.55", 125430.55},
                    NumberCase{"-12.50", -12.5}, NumberCase{"+3", 3.0}, NumberCase{"0.0", 0.0},
                    NumberCase{"", std::nullopt}, NumberCase{"INDIVIDUAL", std::nullopt},
                    NumberCase{" 1", std::nullopt}, NumberCase{"1 ", std::nullopt},
                    NumberCase{"1,000", std::nullopt}, NumberCase{"+-1", std::nullopt},
                    NumberCase{"+", std::nullopt}, NumberCase{"0x10", std::nullopt}));

struct OrderIdCase {
  std::string text;
  std::optional<std::int32_t> expected;
};

class ParseOrderId : public testing::TestWithParam<OrderIdCase> {};

// The quotes in the failure message make an empty text or a stray space visible.
TEST_P(ParseOrderId, AcceptsSignedDecimalInt32Only) {
  EXPECT_EQ(parse_order_id(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Both ends of the 32-bit range are accepted, and 2147483648, one past the top, is refused instead
// of wrapping round. The lowest value is written as a subtraction because 2147483648 does not fit
// an int literal, even with a minus in front. "1e3" and "1.0" are fine for parse_number but not
// for an id.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOrderId,
    testing::Values(OrderIdCase{"12", 12}, OrderIdCase{"+12", 12}, OrderIdCase{"-12", -12},
                    OrderIdCase{"0", 0}, OrderIdCase{"2147483647", 2147483647},
                    OrderIdCase{"-2147483648", -2147483647 - 1},
                    OrderIdCase{"2147483648", std::nullopt}, OrderIdCase{" 12", std::nullopt},
                    OrderIdCase{"12 ", std::nullopt}, OrderIdCase{"1.0", std::nullopt},
                    OrderIdCase{"", std::nullopt}, OrderIdCase{"+", std::nullopt},
                    OrderIdCase{"-", std::nullopt}, OrderIdCase{"+-1", std::nullopt},
                    OrderIdCase{"++1", std::nullopt}, OrderIdCase{"1e3", std::nullopt}));

}  // namespace
}  // namespace velmo::ibkr
