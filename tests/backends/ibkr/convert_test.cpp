// The converters from TWS records to velmo's model, checked against the words TWS sends, and
// the strict number readers.
#include "ibkr/decode/convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ibkr/api/handle.h"

namespace velmo::ibkr {
namespace {

// Each test here builds a TWS record or a plain text, passes it to one converter and compares the
// result with literal values, so no gateway or session is involved. The order tests start from one
// sample order and change the field under test, often by running a table of words through a small
// conversion lambda. Progress reports are checked along two routes, from a status message and from
// an error message. The number readers answer with an optional, where an unset result means the
// text was refused. The tests share no state and can run in any order.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Empty on purpose: the class only ties the parameter type to the suite name that TEST_P and the
// instantiation below both refer to.
class NormalizeOrderStatus : public testing::TestWithParam<TextCase> {};

// Words velmo has no status of its own for (the known ones are checked through the order
// converter below).
TEST_P(NormalizeOrderStatus, UpperCasesOtherWordsInFull) {
  // The strings are compared byte for byte, so upper-casing one byte at a time would not pass:
  // "straße" grows from six letters to seven, and the single character "ﬁ" becomes the two letters
  // "FI".
  EXPECT_EQ(normalize_order_status(GetParam().input), GetParam().expected);
}

// The lambda at the end names each test after its case. GoogleTest wants these names unique and
// made of letters, digits and underscores, so the inputs themselves, with their spaces and
// umlauts, could not serve.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeOrderStatus,
    testing::Values(  // Comparisons are exact: other spellings fall through to upper-casing.
        TextCase{"LowerCase", "submitted", "SUBMITTED"},
        TextCase{"TrailingSpaceKept", "FILLED ", "FILLED "},
        TextCase{"MixedCase", "PendingCancel", "PENDINGCANCEL"}, TextCase{"Empty", "", ""},
        // Full Unicode upper-casing, which can change the length.
        TextCase{"SharpSBecomesTwoLetters", "straße", "STRASSE"},
        TextCase{"Umlauts", "überfällig", "ÜBERFÄLLIG"},
        TextCase{"LigatureBecomesTwoLetters", "ﬁlled", "FILLED"}, TextCase{"Greek", "αβγ", "ΑΒΓ"}),
    [](const auto& info) { return std::string(info.param.name); });

// The security type codes TWS documents for a contract. velmo names the common ones; any
// other code, present or future, is shown as it came.
TEST(SecurityTypeName, NamesTheCodesTwsDocuments) {
  // CFD is its own display name. It still belongs in this table, because an unnamed code would
  // come back wrapped as Other("CFD").
  const std::pair<const char*, const char*> named[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
  };
  for (const auto& [code, name] : named) EXPECT_EQ(security_type_name(code), name) << code;
  // Held as std::string so that the expected text can be joined with +. The code is kept untouched
  // between the quotes: "stk" gives Other("stk") and the empty code gives Other(""). "stk" and
  // "STK " also show that neither case nor spaces are evened out before the lookup.
  for (std::string code : {"CONTFUT", "IOPT", "FWD", "BILL", "FIXED", "SLB", "BSK", "ICU", "ICS",
                           "stk", "STK ", "XYZ", ""}) {
    EXPECT_EQ(security_type_name(code), "Other(\"" + code + "\")") << code;
  }
}

TEST(AccountFromIbkr, PaperExactlyForTheUpperCaseDuPrefix) {
  const Account paper = account_from_ibkr("DU123");
  // The whole record is compared, filled by position: the id stands in both of the first two
  // fields, the next two stay unset, and USD is supplied by the converter, since its input is only
  // the id. A change to the field order of Account has to be followed here.
  EXPECT_EQ(paper, (Account{"DU123", "DU123", std::nullopt, std::nullopt, "USD", true}));
  EXPECT_EQ(account_from_ibkr("du123").paperMoney, false);
  EXPECT_EQ(account_from_ibkr("U9876543").paperMoney, false);
  // Shorter than the two-letter prefix, so the check must cope with a text that ends early.
  EXPECT_EQ(account_from_ibkr("D").paperMoney, false);
}

// The sample order for the tests below, which rely on its fixed values: id 42, AAPL, account DU1,
// quantity 10. Prices are left as the record's defaults, so a test that needs one sets it itself.
tws::OpenOrder open_order(std::string action, std::string order_type, std::string tif) {
  tws::OpenOrder data;
  data.order_id = 42;
  data.contract.symbol = "AAPL";
  data.order.account = "DU1";
  data.order.action = std::move(action);
  data.order.order_type = std::move(order_type);
  data.order.tif = std::move(tif);
  data.order.total_quantity = 10;
  // Shown as PENDING. A test that passes a separate status with another meaning can therefore tell
  // which of the two words the converter used.
  data.state.status = "PreSubmitted";
  return data;
}

// What velmo shows for each word TWS uses, grouped by the result.
struct Words {
  std::string shown;
  // Each of these words, converted on its own, must give the text in shown.
  std::vector<std::string> tws;
};

// Converts an order built around each word and looks at one field of the result.
void expect_shown(const std::vector<Words>& table,
                  const std::function<Order(const std::string&)>& convert,
                  std::optional<std::string> Order::* field) {
  // The member pointer lets one loop check any optional text field of Order. Comparing the
  // optional with a plain string also fails when the field is unset, and the word is printed to
  // identify the row.
  for (const auto& [shown, words] : table) {
    for (const auto& word : words) EXPECT_EQ(convert(word).*field, shown) << word;
  }
}

TEST(OrderFromIbkr, StatusOfEveryOrderStatusWordTwsSends) {
  const std::vector<Words> statuses = {
      {"PENDING", {"ApiPending", "PendingSubmit", "PreSubmitted"}},
      {"WORKING", {"Submitted"}},
      {"FILLED", {"Filled"}},
      {"CANCELLED", {"Cancelled", "ApiCancelled"}},
      {"REJECTED", {"Inactive"}},
      {"PENDINGCANCEL", {"PendingCancel"}},  // no status of velmo's own: upper-cased
  };
  // From the order state when no status has arrived, else from the status, which wins.
  expect_shown(
      statuses,
      [](const std::string& word) {
        auto data = open_order("BUY", "LMT", "DAY");
        data.state.status = word;
        // With no status passed, the word can only come from the order state set just above.
        return order_from_ibkr(data, std::nullopt);
      },
      &Order::status);
  expect_shown(
      statuses,
      [](const std::string& word) {
        tws::OrderStatus status;
        status.status = word;
        // The order underneath still says PreSubmitted. If the converter read that instead of the
        // status, "Submitted" would give PENDING here and not WORKING.
        return order_from_ibkr(open_order("BUY", "LMT", "DAY"), status);
      },
      &Order::status);
}

// Each status word TWS sends, as the progress an order's follower sees; partly filled orders
// that still work are told apart from those with nothing filled yet.
TEST(StatusReport, ProgressOfEveryOrderStatusWordTwsSends) {
  struct Case {
    std::string status;
    // These decide between working and partially_filled, which needs both above zero: 4 filled
    // with 6 remaining is partial, while 0 with 10 and 10 with 0 both count as working.
    double filled, remaining;
    OrderProgress progress;
  };
  // Progress does not follow the order list's wording: PreSubmitted is shown as PENDING there but
  // counts as working here, and so does PendingCancel. A word that is not recognised, the empty
  // one included, gives pending.
  const std::vector<Case> cases = {
      {"PendingSubmit", 0, 10, OrderProgress::pending},
      {"ApiPending", 0, 10, OrderProgress::pending},
      {"PreSubmitted", 0, 10, OrderProgress::working},
      {"Submitted", 0, 10, OrderProgress::working},
      {"Submitted", 4, 6, OrderProgress::partially_filled},
      {"PreSubmitted", 4, 6, OrderProgress::partially_filled},
      {"PendingCancel", 0, 10, OrderProgress::working},
      {"Submitted", 10, 0, OrderProgress::working},  // TWS's Filled follows
      {"Filled", 10, 0, OrderProgress::filled},
      {"Cancelled", 4, 6, OrderProgress::cancelled},
      {"ApiCancelled", 0, 10, OrderProgress::cancelled},
      {"Inactive", 0, 10, OrderProgress::rejected},
      {"submitted", 0, 10, OrderProgress::pending},  // exact words only
      {"", 0, 10, OrderProgress::pending},
  };
  for (const Case& c : cases) {
    tws::OrderStatus status;
    status.order_id = 17;
    status.status = c.status;
    status.filled = c.filled;
    status.remaining = c.remaining;
    // With nothing filled the average is 0, which the report must turn into an unset price and not
    // pass on as a price of zero.
    status.avg_fill_price = c.filled > 0 ? 150.25 : 0;
    const OrderStatusReported report = status_report(status, "DU1234567", "velmo-0123456789abcdef");
    // Compared by name so that a failure prints readable words.
    EXPECT_EQ(order_progress_name(report.progress), order_progress_name(c.progress))
        << c.status << " " << c.filled << "/" << c.remaining;
    // The report keeps TWS's own spelling, "Filled" and not the "FILLED" of the order list.
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.order_id, "17");
    // The account and the order reference are the ones handed to status_report as its second and
    // third arguments.
    EXPECT_EQ(report.account_id, "DU1234567");
    EXPECT_EQ(report.order_ref, "velmo-0123456789abcdef");
    EXPECT_EQ(report.filled_quantity, c.filled);
    EXPECT_EQ(report.remaining_quantity, c.remaining);
    EXPECT_EQ(report.average_price, c.filled > 0 ? std::optional(150.25) : std::nullopt);
    EXPECT_FALSE(report.reason);
    EXPECT_FALSE(report.order_chain_id);
  }
}

// An error for an order is its outcome, with TWS's text as the reason; warnings about an order
// and notices not about any order are none.
TEST(StatusReport, ErrorsForAnOrderRejectOrCancelIt) {
  struct Case {
    // An id of -1 marks a notice that belongs to no order.
    int id, code;
    std::string text;
    std::optional<OrderProgress> progress;  // none: no report
  };
  // Both the id and the code matter: 201 rejects order 17 but gives no report with id -1. Among
  // the codes for order 17, 202 cancels, 399 and 2109 are only warnings, and the other four
  // reject.
  const std::vector<Case> cases = {
      {17, 201, "Order rejected - reason:YOUR ORDER IS NOT ACCEPTED.", OrderProgress::rejected},
      {17, 110, "The price does not conform to the minimum price variation for this contract.",
       OrderProgress::rejected},
      {17, 200, "No security definition has been found for the request", OrderProgress::rejected},
      {17, 10148, "OrderId 17 that needs to be cancelled cannot be cancelled, state: Filled.",
       OrderProgress::rejected},
      {17, 202, "Order Canceled - reason:", OrderProgress::cancelled},
      {17, 399, "Order Message: Warning: your order will not be placed at the exchange until",
       std::nullopt},
      {17, 2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored",
       std::nullopt},
      {-1, 1100, "Connectivity between IB and Trader Workstation has been lost.", std::nullopt},
      {-1, 201, "not about an order", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.code));
    const auto report =
        error_report(tws::ErrorMessage{c.id, c.code, c.text, ""}, "DU1234567", std::nullopt);
    if (!c.progress) {
      // The streamed text is evaluated only when the expectation fails, which is exactly when
      // report holds a value, so the dereference is valid.
      EXPECT_FALSE(report) << "reported a " << order_progress_name(report->progress);
      continue;
    }
    // Must come before the dereferences below. A failure here leaves the whole test, so the
    // remaining cases are not run.
    ASSERT_TRUE(report);
    EXPECT_EQ(order_progress_name(report->progress), order_progress_name(*c.progress));
    EXPECT_EQ(report->order_id, "17");
    EXPECT_EQ(report->account_id, "DU1234567");
    // For an error this field carries the code as text, such as "201", where a report made from a
    // status message carries the status word.
    EXPECT_EQ(report->status, std::to_string(c.code));
    EXPECT_EQ(report->reason, c.text);
    // Stays unset because no reference was passed in. The filled quantity is unset too, not 0, as
    // an error message brings no fill figures.
    EXPECT_FALSE(report->order_ref);
    EXPECT_FALSE(report->filled_quantity);
  }
}

TEST(OrderFromIbkr, SideTypeAndTimeInForceOfEveryWordTwsSends) {
  expect_shown(
      {{"BUY", {"BUY"}},
       // Short sales are sells; the comparison is exact.
       {"SELL", {"SELL", "SSHORT", "SLONG", "buy"}}},
      [](const std::string& action) {
        return order_from_ibkr(open_order(action, "LMT", "DAY"), std::nullopt);
      },
      &Order::side);
  expect_shown(
      {{"MARKET", {"MKT"}},
       {"LIMIT", {"LMT"}},
       {"STOP", {"STP"}},
       {"STOP_LIMIT", {"STP LMT"}},
       // Other order types pass through unchanged.
       {"TRAIL", {"TRAIL"}},
       {"REL", {"REL"}}},
      [](const std::string& order_type) {
        return order_from_ibkr(open_order("BUY", order_type, "DAY"), std::nullopt);
      },
      &Order::type);
  // GTC, IOC and GTD keep their own word, and the rest of the words listed here are shown as DAY.
  const std::vector<Words> times_in_force = {
      {"GTC", {"GTC"}},
      {"IOC", {"IOC"}},
      {"GTD", {"GTD"}},
      {"DAY", {"DAY", "OPG", "FOK", "DTC", "AUC"}},
  };
  auto with_tif = [](const std::string& tif) {
    return order_from_ibkr(open_order("BUY", "MKT", tif), std::nullopt);
  };
  // Order holds the time in force in two fields, and both must carry the same word.
  expect_shown(times_in_force, with_tif, &Order::tif);
  expect_shown(times_in_force, with_tif, &Order::timeInForce);
}

TEST(OrderFromIbkr, WithoutStatusTakesTheOrderStateWordAndNoFillFigures) {
  auto data = open_order("BUY", "LMT", "DAY");
  data.order.lmt_price = 145.5;
  const Order order = order_from_ibkr(data, std::nullopt);
  EXPECT_EQ(order.account, "DU1");
  EXPECT_EQ(order.orderId, "42");
  // The chain id is simply the order's own id.
  EXPECT_EQ(order.orderChainId, "42");
  EXPECT_EQ(order.instrument, "AAPL");
  EXPECT_EQ(order.quantity, 10.0);
  EXPECT_EQ(order.limitPrice, 145.5);
  EXPECT_EQ(order.status, "PENDING");
  // Unset and not 0.0, so that "no status seen yet" stays distinct from "nothing filled".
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
  // 5 and 15 deliberately do not add up to the sample order's quantity of 10: a remainder worked
  // out from the order would be 5, so 15 proves that the figure is taken from the status.
  status.remaining = 15;
  status.avg_fill_price = 251.35;
  const Order order = order_from_ibkr(open_order("SSHORT", "TRAIL", "GTC"), status);
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.filledQuantity, 5.0);
  EXPECT_EQ(order.remainingQuantity, 15.0);
  EXPECT_EQ(order.averagePrice, 251.35);
  EXPECT_EQ(order.limitPrice, std::nullopt);
}

// The auxiliary price is the stop of stop and trailing orders only: a limit or market order's
// 0.0 must not show as a stop. A trailing order's current stop, when TWS sends one, wins over
// its trailing amount.
TEST(OrderFromIbkr, StopPriceOfStopAndTrailingOrdersOnly) {
  struct Case {
    const char* order_type;
    std::optional<double> aux_price;
    std::optional<double> trail_stop_price;
    std::optional<double> stop;
  };
  // A TRAIL order with amount 2.5 and current stop 247.75 shows 247.75, and without a current stop
  // it falls back to 2.5. A STP order without an auxiliary price has no stop at all, which differs
  // from a stop of 0.
  const Case cases[] = {
      {"STP", 141.25, std::nullopt, 141.25},    {"STP LMT", 140.5, std::nullopt, 140.5},
      {"TRAIL", 2.5, 247.75, 247.75},           {"TRAIL", 2.5, std::nullopt, 2.5},
      {"TRAIL LIMIT", 1.0, 99.0, 99.0},         {"LMT", 0.0, std::nullopt, std::nullopt},
      {"MKT", 0.0, std::nullopt, std::nullopt}, {"STP", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    tws::OpenOrder data = open_order("SELL", c.order_type, "GTC");
    data.order.aux_price = c.aux_price;
    data.order.trail_stop_price = c.trail_stop_price;
    EXPECT_EQ(order_from_ibkr(data, std::nullopt).stopPrice, c.stop) << c.order_type;
  }
}

TEST(OrderFromIbkr, ZeroAverageFillPriceIsAbsent) {
  tws::OrderStatus status;
  status.status = "Filled";
  // The remaining quantity and the average price keep their defaults of zero. Only the average is
  // then treated as absent, since a remainder of 0.0 is a real figure for a filled order.
  status.filled = 10;
  const Order order = order_from_ibkr(open_order("BUY", "MKT", "DAY"), status);
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 10.0);
  EXPECT_EQ(order.remainingQuantity, 0.0);
  EXPECT_EQ(order.averagePrice, std::nullopt);
}

struct NumberCase {
  const char* name;
  std::string text;
  std::optional<double> expected;
};

class ParseNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, ReadsWholeTextsOnly) {
  EXPECT_EQ(parse_number(GetParam().text), GetParam().expected) << GetParam().text;
}

// A text that merely starts with a number is refused: "1,000" must not read as 1, nor "0x10" as 0.
// A leading plus is accepted, but only one sign: once the plus of "+-1" is skipped, the rest would
// look like a valid -1.
INSTANTIATE_TEST_SUITE_P(Table, ParseNumber,
                         testing::Values(NumberCase{"Exponent", "1.5E7", 15000000.0},
                                         NumberCase{"Decimal", "125430.55", 125430.55},
                                         NumberCase{"Negative", "-12.50", -12.5},
                                         NumberCase{"PlusSign", "+3", 3.0},
                                         NumberCase{"Zero", "0.0", 0.0},
                                         NumberCase{"Empty", "", std::nullopt},
                                         NumberCase{"Word", "INDIVIDUAL", std::nullopt},
                                         NumberCase{"LeadingSpace", " 1", std::nullopt},
                                         NumberCase{"TrailingSpace", "1 ", std::nullopt},
                                         NumberCase{"ThousandsSeparator", "1,000", std::nullopt},
                                         NumberCase{"TwoSigns", "+-1", std::nullopt},
                                         NumberCase{"SignOnly", "+", std::nullopt},
                                         NumberCase{"Hexadecimal", "0x10", std::nullopt},
                                         // Numbers, but not finite: no account value, so unset.
                                         NumberCase{"Inf", "inf", std::nullopt},
                                         NumberCase{"NegativeInfinity", "-Infinity", std::nullopt},
                                         NumberCase{"NaN", "NaN", std::nullopt},
                                         NumberCase{"OutOfRange", "1e400", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OrderIdCase {
  const char* name;
  std::string text;
  std::optional<std::int32_t> expected;
};

class ParseOrderId : public testing::TestWithParam<OrderIdCase> {};

TEST_P(ParseOrderId, AcceptsSignedDecimalInt32Only) {
  // The quotes make leading and trailing spaces visible in a failure message.
  EXPECT_EQ(parse_order_id(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Stricter than parse_number: "1.0" and "1e3" are refused even though their values are whole. One
// above the largest int32 gives no value instead of wrapping round. The smallest is written as
// -2147483647 - 1 because 2147483648 on its own does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Table, ParseOrderId,
                         testing::Values(OrderIdCase{"Plain", "12", 12},
                                         OrderIdCase{"PlusSign", "+12", 12},
                                         OrderIdCase{"Negative", "-12", -12},
                                         OrderIdCase{"Zero", "0", 0},
                                         OrderIdCase{"Int32Max", "2147483647", 2147483647},
                                         OrderIdCase{"Int32Min", "-2147483648", -2147483647 - 1},
                                         OrderIdCase{"AboveInt32Max", "2147483648", std::nullopt},
                                         OrderIdCase{"LeadingSpace", " 12", std::nullopt},
                                         OrderIdCase{"TrailingSpace", "12 ", std::nullopt},
                                         OrderIdCase{"Decimal", "1.0", std::nullopt},
                                         OrderIdCase{"Empty", "", std::nullopt},
                                         OrderIdCase{"PlusOnly", "+", std::nullopt},
                                         OrderIdCase{"MinusOnly", "-", std::nullopt},
                                         OrderIdCase{"TwoSigns", "+-1", std::nullopt},
                                         OrderIdCase{"TwoPluses", "++1", std::nullopt},
                                         OrderIdCase{"Exponent", "1e3", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::ibkr
