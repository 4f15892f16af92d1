// Golden output of the four reports from constructed states.

#include "reports.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace velmo::cli {
namespace {

using Report = void (*)(const AppState&, std::ostream&);

// Runs report functions over hand-built AppState values and compares all they print with golden
// text, then does the same for the helpers printable and error_text. A row of kCases names a
// report, a function that builds its state and the expected text; the parameterized test calls the
// builder, prints into a string stream and compares. States are filled through apply with the same
// kind of update events throughout, so the rows also depend on how AppState stores them. Spacing
// is part of the expectation, which means a changed column width has to be carried into the rows
// of that report.
struct ReportCase {
  const char* name;
  Report report;
  // A builder rather than a finished state: it is called in the test body, so the events are
  // applied when the case runs and not while the static table is being initialized.
  std::function<AppState()> state;
  const char* expected;
};

// An unset code prints as "?", and an unset paper flag prints as "Live", the same as false.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.accountCode = std::move(code);
  a.paperMoney = paper;
  return a;
}

// Each argument may be unset, because the reports choose between the symbol and the key and fill
// in for missing numbers. Nothing else is set here; the wide cases add account, type and local
// symbol themselves.
Position position(std::optional<std::string> symbol, std::optional<PositionKey> key,
                  std::optional<double> quantity, std::optional<double> cost,
                  std::optional<double> cost_basis) {
  Position p;
  p.symbol = std::move(symbol);
  p.positionKey = std::move(key);
  p.quantity = quantity;
  p.cost = cost;
  p.costBasis = cost_basis;
  return p;
}

// Side, type and status are fixed so that rows differ only in where quantity and price come from.
// Unset legs and an empty list of legs are different inputs, and the order report must treat both
// as having no leg.
Order order(std::optional<std::string> instrument, std::optional<std::vector<OrderLeg>> legs,
            std::optional<double> quantity = std::nullopt,
            std::optional<double> limit_price = std::nullopt) {
  Order o;
  o.instrument = std::move(instrument);
  o.side = "BUY";
  o.type = "LIMIT";
  o.status = "WORKING";
  o.legs = std::move(legs);
  o.quantity = quantity;
  o.limitPrice = limit_price;
  return o;
}

// The filled quantity stays unset; the wide report's case sets it on the leg afterwards.
OrderLeg leg(std::optional<double> quantity, std::optional<double> price) {
  OrderLeg l;
  l.quantity = quantity;
  l.price = price;
  return l;
}

// Sets each metric the status report prints, plus one it does not. Values are right-aligned in 12
// columns with two decimals, so 12345678901.00, with 14 characters, pushes its line two columns
// further than the others. The zero margin checks that a metric set to 0 still gets its line,
// unlike an unset one.
AccountMetrics all_metrics() {
  AccountMetrics m;
  m.equity = 100000.5;
  m.cashWithoutLoan = 2500;
  m.availableFunds = 12345678901.0;  // wider than the column: printed whole
  m.openPl = -12.3;
  m.initialMargin = 0;
  m.maintenanceMargin = 99;  // not part of the report
  return m;
}

const ReportCase kCases[] = {
    {"StatusWithoutAccountOrMetrics", print_status, [] { return AppState{}; },
     "=== Account Status ===\n"
     "\n"
     "Positions: 0\n"
     "Orders:    0\n"},
    {"StatusWithoutAccountGoesStraightToMetrics", print_status,
     [] {
       // With no current account the Account, Type and Currency lines are left out, but the
       // metrics section must still appear.
       AppState s;
       s.apply(MetricsUpdated{"", all_metrics()});
       return s;
     },
     "=== Account Status ===\n"
     "\n"
     "--- Metrics ---\n"
     "Equity:             100000.50\n"
     "Cash Balance:         2500.00\n"
     "Available Funds: 12345678901.00\n"
     "Open P&L:              -12.30\n"
     "Initial Margin:          0.00\n"
     "\n"
     "Positions: 0\n"
     "Orders:    0\n"},
    {"StatusAccountWithoutCurrencyCodeOrMetrics", print_status,
     [] {
       AppState s;
       s.apply(AccountsUpdated{{}, account("A1", std::nullopt, std::nullopt)});
       // Default-constructed elements are enough, since the status report prints only how many
       // positions and orders there are.
       s.apply(PositionsUpdated{"", std::vector<Position>(2)});
       s.apply(OrdersUpdated{"", std::vector<Order>(1)});
       return s;
     },
     "=== Account Status ===\n"
     "Account:  A1 (?)\n"
     "Type:     Live\n"
     "\n"
     "Positions: 2\n"
     "Orders:    1\n"},
    {"StatusPaperAccountWithSomeMetrics", print_status,
     [] {
       AppState s;
       Account current = account("ACC-1", "DX123", true);
       current.currency = "USD";
       s.apply(AccountsUpdated{{}, current});
       // Only two metrics are set, and only those two get a line. The status report drops an unset
       // metric, whereas the position and order tables print a missing number as zero.
       AccountMetrics m;
       // The nearest double to 1.005 lies slightly below it, so two decimals give 1.00 and not
       // 1.01.
       m.equity = 1.005;
       m.openPl = -0.5;
       s.apply(MetricsUpdated{"", m});
       s.apply(PositionsUpdated{"", std::vector<Position>(1)});
       return s;
     },
     "=== Account Status ===\n"
     "Account:  ACC-1 (DX123)\n"
     "Type:     Paper\n"
     "Currency: USD\n"
     "\n"
     "--- Metrics ---\n"
     "Equity:                  1.00\n"
     "Open P&L:               -0.50\n"
     "\n"
     "Positions: 1\n"
     "Orders:    0\n"},
    {"NoPositions", print_positions, [] { return AppState{}; }, "No open positions.\n"},
    {"PositionSymbolsAndMissingNumbers", print_positions,
     [] {
       AppState s;
       // The rows walk through the sources of the symbol: the position's own symbol, then the
       // second part of its key ("MSFT:1"), then "?" when the key lacks that part or there is no
       // key. The last row overflows both the 10-column symbol and the 8-column quantity; nothing
       // is cut, and the rest of the row moves right.
       s.apply(PositionsUpdated{
           "",
           {
               position("AAPL", std::nullopt, 10, 1500.5, 150.05),
               position(std::nullopt, PositionKey{"7", "MSFT:1"}, -3, -900, 300),
               position(std::nullopt, PositionKey{"8", std::nullopt}, 1, 2, 3),
               position(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
               position("VERYLONGSYMBOL", std::nullopt, 123456789.0, 1, 1),
           }});
       return s;
     },
     "Symbol          Qty         Cost   Cost Basis\n"
     "----------------------------------------------\n"
     "AAPL           10.0      1500.50       150.05\n"
     "MSFT:1         -3.0      -900.00       300.00\n"
     "?               1.0         2.00         3.00\n"
     "?               0.0         0.00         0.00\n"
     "VERYLONGSYMBOL 123456789.0         1.00         1.00\n"},
    {"NoOrders", print_orders, [] { return AppState{}; }, "No pending orders.\n"},
    {"OrderQuantityAndPriceSources", print_orders,
     [] {
       AppState s;
       // The first leg decides when there is one: AAPL prints 100.0 at 187.25, neither the order's
       // own 7 and 8 nor the legs' sum of 105. Unset or empty legs fall back to the order's
       // numbers, giving 25 at 140.50 and 30 at 141.00. A leg without numbers does not fall back:
       // MSFT prints zeros although the order itself says 9 and 9.
       std::vector<Order> orders = {
           order("AAPL", std::vector{leg(100, 187.25), leg(5, 1)}, 7, 8),
           order("IBM", std::nullopt, 25, 140.5),
           order("IBM", std::vector<OrderLeg>{}, 30, 141),
           order("IBM", std::nullopt),
           order("MSFT", std::vector{leg(std::nullopt, std::nullopt)}, 9, 9),
           order("LONGINSTRUMENT", std::vector{leg(1, 2)}),
       };
       // An order with no field set prints "?" for each text and zero for each number.
       Order bare;
       orders.push_back(bare);
       s.apply(OrdersUpdated{"", std::move(orders)});
       return s;
     },
     "Symbol       Side     Type      Qty      Price     Status\n"
     "----------------------------------------------------------\n"
     "AAPL          BUY    LIMIT    100.0     187.25    WORKING\n"
     "IBM           BUY    LIMIT     25.0     140.50    WORKING\n"
     "IBM           BUY    LIMIT     30.0     141.00    WORKING\n"
     "IBM           BUY    LIMIT      0.0       0.00    WORKING\n"
     "MSFT          BUY    LIMIT      0.0       0.00    WORKING\n"
     "LONGINSTRUMENT    BUY    LIMIT      1.0       2.00    WORKING\n"
     "?               ?        ?      0.0       0.00          ?\n"},
    {"NoAccounts", print_accounts, [] { return AppState{}; }, "=== Accounts ===\n"},
    {"AccountsMarkEveryCurrentOne", print_accounts,
     [] {
       AppState s;
       Account first = account("A1", "C1", true);
       first.tradeAssetTypes = {{"STOCK", "OPTION"}};
       Account second = account("A2", std::nullopt, false);
       Account empty_types = account("A3", "C3", std::nullopt);
       // An empty list of types must print like an unset one: nothing after the type but the
       // trailing space that the golden text includes.
       empty_types.tradeAssetTypes = std::vector<std::string>{};
       // The current account is listed twice, and both copies must carry the marker, so the report
       // may not stop at the first match.
       s.apply(AccountsUpdated{{first, second, empty_types, first}, first});
       return s;
     },
     "=== Accounts ===\n"
     "  A1 (C1) - Paper STOCK, OPTION *\n"
     "  A2 (?) - Live \n"
     "  A3 (C3) - Live \n"
     "  A1 (C1) - Paper STOCK, OPTION *\n"},
    {"AccountsWithoutCurrentHaveNoMarker", print_accounts,
     [] {
       AppState s;
       s.apply(AccountsUpdated{{account("A1", "C1", true)}, std::nullopt});
       return s;
     },
     "=== Accounts ===\n"
     "  A1 (C1) - Paper \n"},
    // Texts from the broker reach the terminal only in printable form, in every column and with
    // the column's width counted on what is printed.
    {"StatusTextsArePrintable", print_status,
     [] {
       AppState s;
       // The id holds a terminal sequence that sets the window title. Replacing its escape and
       // bell characters leaves "]0;pwned" as harmless visible text. The carriage return and
       // newline in the code become one mark each, which keeps the Account line a single line.
       Account current = account("A\x1b]0;pwned\x07", "C\r\n", true);
       current.currency = "US\xff";
       s.apply(AccountsUpdated{{}, current});
       return s;
     },
     "=== Account Status ===\n"
     "Account:  A\uFFFD]0;pwned\uFFFD (C\uFFFD\uFFFD)\n"
     "Type:     Paper\n"
     "Currency: US\uFFFD\n"
     "\n"
     "Positions: 0\n"
     "Orders:    0\n"},
    {"PositionSymbolsArePrintable", print_positions,
     [] {
       AppState s;
       s.apply(PositionsUpdated{"",
                                {position("\x1b[31mX", std::nullopt, 1, 2, 3),
                                 position(std::nullopt, PositionKey{"7", "K\tY"}, 1, 2, 3)}});
       return s;
     },
     "Symbol          Qty         Cost   Cost Basis\n"
     "----------------------------------------------\n"
     "\uFFFD[31mX          1.0         2.00         3.00\n"
     "K\uFFFDY             1.0         2.00         3.00\n"},
    {"OrderTextsArePrintable", print_orders,
     [] {
       AppState s;
       // The literal is split because a hex escape takes in every hex digit that follows, so
       // "\x9b2J" would read the 2 as part of the escape. The two bytes before the split are one
       // control character in UTF-8 and become one mark.
       Order o = order(
           "AB\xc2\x9b"
           "2J",
           std::nullopt, 1, 2);
       o.side = "B\x7f";
       // A three-byte UTF-8 sequence missing its last byte; the two bytes present are replaced
       // together by one mark.
       o.type = "LIM\xe2\x82";
       o.status = "\x1b[2KOK";
       s.apply(OrdersUpdated{"", {o}});
       return s;
     },
     "Symbol       Side     Type      Qty      Price     Status\n"
     "----------------------------------------------------------\n"
     "AB\uFFFD"
     "2J          B\uFFFD     LIM\uFFFD      1.0       2.00     \uFFFD[2KOK\n"},
    {"AccountTextsArePrintable", print_accounts,
     [] {
       AppState s;
       // As a single byte, \x9b is not valid UTF-8, unlike the encoded \xc2\x9b in the order case;
       // it too becomes one mark.
       Account a = account("A\x1b", "\x9b", false);
       // The accented letters are well-formed UTF-8 and must come through unchanged beside the
       // replaced newline.
       a.tradeAssetTypes = {{"STOCK\n", "\xc3\xa9T\xc3\xa9"}};
       s.apply(AccountsUpdated{{a}, std::nullopt});
       return s;
     },
     "=== Accounts ===\n"
     "  A\uFFFD (\uFFFD) - Live STOCK\uFFFD, \xc3\xa9T\xc3\xa9\n"},
    // -o wide. Interactive Brokers orders carry no legs: their own quantity and price, the stop
    // of a stop or trailing order (never 0.00 for it), the stop column "-" when there is none.
    {"OrdersWide", print_orders_wide,
     [] {
       AppState s;
       Order limit = order("AAPL", std::nullopt, 10, 145.5);
       limit.orderId = limit.orderChainId = "11";
       limit.account = "DU1234567";
       // This order has its time in force in timeInForce and the next one in tif; the TIF column
       // must show either.
       limit.timeInForce = "DAY";
       limit.filledQuantity = 0;
       // The limit price is set to 0.0 rather than left unset, so the Price column has to prefer
       // the stop, 401.25, over a value that is present. The trailing order below has no limit
       // price at all and must show its stop too.
       Order stop = order("MSFT", std::nullopt, 5, 0.0);
       stop.orderId = stop.orderChainId = "12";
       stop.account = "DU1234567";
       stop.side = "SELL";
       stop.type = "STOP";
       stop.stopPrice = 401.25;
       stop.tif = "GTC";
       Order trail = order("TSLA", std::nullopt, 20);
       // Without a chain id the Id column falls back to the order id, 13.
       trail.orderId = "13";
       trail.type = "TRAIL";
       trail.stopPrice = 247.75;
       trail.filledQuantity = 5;
       // A stop-limit order has two real prices: its limit, 180.00, stays in the Price column and
       // the stop, 181.00, goes in the Stop column.
       Order stop_limit = order("IBM", std::nullopt, 1, 180.0);
       stop_limit.type = "STOP_LIMIT";
       stop_limit.stopPrice = 181.0;
       // DXtrade: the leg's quantity, price and fill; the chain id is the one a cancel takes.
       Order legged = order("EURUSD", {{leg(1000, 1.0850)}}, 1, 2);
       // The Filled column reads the leg here, as quantity and price do: 1000 and 1.085, not the
       // order's 1 and 2. The double nearest 1.085 is slightly below it and prints as 1.08.
       legged.legs->front().filledQuantity = 250;
       legged.orderId = "70001";
       legged.orderChainId = "69999";
       legged.account = "PAPER-1001";
       legged.tif = "GTC";
       s.apply(OrdersUpdated{"", {limit, stop, trail, stop_limit, legged, Order{}}});
       return s;
     },
     "Id           Account      Symbol       Side       Type      Qty   Filled      Price       "
     "Stop  TIF     Status\n"
     "------------------------------------------------------------------------------------------"
     "--------------------\n"
     "11           DU1234567    AAPL          BUY      LIMIT     10.0      0.0     145.50       "
     "   -  DAY    WORKING\n"
     "12           DU1234567    MSFT         SELL       STOP      5.0      0.0     401.25     "
     "401.25  GTC    WORKING\n"
     "13           ?            TSLA          BUY      TRAIL     20.0      5.0     247.75     "
     "247.75    ?    WORKING\n"
     "?            ?            IBM           BUY STOP_LIMIT      1.0      0.0     180.00     "
     "181.00    ?    WORKING\n"
     "69999        PAPER-1001   EURUSD        BUY      LIMIT   1000.0    250.0       1.08       "
     "   -  GTC    WORKING\n"
     "?            ?            ?               ?          ?      0.0      0.0       0.00       "
     "   -    ?          ?\n"},
    {"NoOrdersWide", print_orders_wide, [] { return AppState{}; }, "No pending orders.\n"},
    // An option is shown as one, with its local symbol; a DXtrade position takes its type from
    // the instrument the state holds for its key.
    {"PositionsWide", print_positions_wide,
     [] {
       AppState s;
       Position stock = position("AAPL", PositionKey{"265598", "AAPL"}, 100, 15025, 150.25);
       stock.accountId = "DU1234567";
       stock.instrumentType = "Stock";
       stock.localSymbol = "AAPL";
       // Shares its symbol with the stock above, so only the type and local symbol tell the two
       // rows apart.
       Position option = position("AAPL", PositionKey{"7", "AAPL"}, -2, 300, 1.5);
       option.accountId = "DU1234567";
       option.instrumentType = "Option";
       option.localSymbol = "AAPL  250117C00150000";
       Position dx = position(std::nullopt, PositionKey{"3010", "SPY"}, 12.5, 5876.25, 470.1);
       dx.accountId = "PAPER-1001";
       Instrument spy;
       // Equals the first part of the position's key, which is how the position without a type of
       // its own comes to print ETF. Its symbol, SPY, comes from the second part of the key.
       spy.id = "3010";
       spy.type = "ETF";
       s.apply(InstrumentsUpdated{{spy}});
       // The default position has no key to look up an instrument by, and must print "?" and
       // zeros.
       s.apply(PositionsUpdated{"", {stock, option, dx, Position{}}});
       return s;
     },
     "Account      Symbol     Type       Local Symbol                Qty         Cost   Cost "
     "Basis\n"
     "--------------------------------------------------------------------------------------------"
     "\n"
     "DU1234567    AAPL       Stock      AAPL                      100.0     15025.00       "
     "150.25\n"
     "DU1234567    AAPL       Option     AAPL  250117C00150000      -2.0       300.00         "
     "1.50\n"
     "PAPER-1001   SPY        ETF        ?                          12.5      5876.25       "
     "470.10\n"
     "?            ?          ?          ?                           0.0         0.00         "
     "0.00\n"},
    {"NoPositionsWide", print_positions_wide, [] { return AppState{}; }, "No open positions.\n"},
};

class Reports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Reports, PrintGoldenText) {
  std::ostringstream out;
  // The state is a temporary that lives until the report returns, so a report may refer to it but
  // must not keep it.
  GetParam().report(GetParam().state(), out);
  EXPECT_EQ(out.str(), GetParam().expected);
}

// The row's name becomes the end of the test's name, as in
// States/Reports.PrintGoldenText/NoOrders. GoogleTest therefore needs names that are unique and
// made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(States, Reports, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The texts are std::string and not const char*, because one input contains a zero byte that would
// end a C string early; that row passes its length, 10, explicitly.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// Controls from U+0000 to U+001F, U+007F and U+0080 to U+009F become one mark each; U+00A0, just
// past that range, is kept. A cut-off but otherwise valid sequence gives one mark for all its
// bytes. Where the first two bytes can never begin a valid character, each byte gets its own: two
// for the overlong form, three for the surrogate, four for the value beyond Unicode.
const PrintableCase kPrintableCases[] = {
    {"PlainAsciiUnchanged", "AAPL 100 @ 1.5 (x) ~!", "AAPL 100 @ 1.5 (x) ~!"},
    {"WellFormedUtf8Unchanged", "M\xc3\xbcller \xe6\xa0\xaa \xf0\x9f\x93\x88 \xef\xbf\xbd",
     "M\xc3\xbcller \xe6\xa0\xaa \xf0\x9f\x93\x88 \xef\xbf\xbd"},
    {"Empty", "", ""},
    {"EscapeSequence", "\x1b[31mred\x1b[0m", "\uFFFD[31mred\uFFFD[0m"},
    {"C0Controls", std::string("a\0b\tc\nd\re\x07", 10), "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFD"},
    {"Delete", "a\x7f", "a\uFFFD"},
    {"C1Controls",
     "\xc2\x80\xc2\x9b"
     "2J\xc2\x9f\xc2\xa0",
     "\uFFFD\uFFFD"
     "2J\uFFFD\xc2\xa0"},
    {"StrayByte",
     "a\xff"
     "b",
     "a\uFFFDb"},
    {"TruncatedAtEnd", "euro\xe2\x82", "euro\uFFFD"},
    {"TruncatedBeforeAscii", "\xe2\x82x", "\uFFFDx"},
    {"LoneContinuation", "\x80\x80", "\uFFFD\uFFFD"},
    {"Overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
    {"Surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
};

// A fixture of its own, since a GoogleTest fixture has a single parameter type and Reports already
// uses ReportCase.
class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ReplacesControlsAndIllFormedSequences) {
  EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, Printable, ::testing::ValuesIn(kPrintableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a refused login, whose indented JSON the program laid out itself, keeps its line
// breaks; any other error's line break came from the server and is replaced.
TEST(ErrorText, KeepsTheLinesOfARefusedLoginOnly) {
  // Keeping the line breaks does not exempt the rest of the text: the escape inside the JSON value
  // is still replaced.
  EXPECT_EQ(error_text(Error::login("Login failed: {\n  \"a\": \"\x1b[2J\"\n}")),
            "login failed: Login failed: {\n  \"a\": \"\uFFFD[2J\"\n}");
  // With its newline replaced, the server's second line cannot pass for a separate line of the
  // program's output.
  EXPECT_EQ(error_text(Error::http("HTTP 500 from u: line\n\x1b[2Jforged")),
            "HTTP error: HTTP 500 from u: line\uFFFD\uFFFD[2Jforged");
}

}  // namespace
}  // namespace velmo::cli
