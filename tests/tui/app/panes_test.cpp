// The screen's pieces that need no terminal: the theme chosen from the settings, the layout for
// a terminal's size, the tables' text from a state (server text made harmless, every line cut
// to the width) and the help's list of keys.
#include "panes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "desk/reserved_keys.h"
#include "draw.h"
#include "layout.h"
#include "model.h"
#include "theme.h"
#include "watch.h"

namespace velmo::tui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// `configured` is empty when the settings name no theme, and `message` says whether the choice
// must come with a text for the user.
struct ThemeCase {
  std::optional<std::string> configured;
  bool no_color;
  ThemeName expected;
  bool message;
};

// Names match by exact case, so "Light" is unknown just as "solarized" is: both give dark and a
// message. With no_color set, a known name gives way to mono without any message.
TEST(Theme, NoColorWinsAndAnUnknownNameFallsBackWithAMessage) {
  const ThemeCase cases[] = {
      {std::nullopt, false, ThemeName::dark, false}, {"light", false, ThemeName::light, false},
      {"mono", false, ThemeName::mono, false},       {"dark", true, ThemeName::mono, false},
      {"light", true, ThemeName::mono, false},       {"Light", false, ThemeName::dark, true},
      {"solarized", false, ThemeName::dark, true},
  };
  for (const auto& c : cases) {
    const ThemeChoice choice = choose_theme(c.configured, c.no_color);
    const std::string name = c.configured.value_or("(none)");
    EXPECT_EQ(choice.name, c.expected) << name;
    EXPECT_EQ(choice.message.has_value(), c.message) << name;
    // The check above does not stop the test, so this guard keeps an absent message from being
    // dereferenced. The message must quote the name as configured, for example "Light" in double
    // quotes.
    if (choice.message) {
      EXPECT_THAT(*choice.message, HasSubstr("\"" + name + "\"")) << name;
    }
  }
}

// The least size is 24 rows by 80 columns, and one row or one column less is already too small:
// 23x80 and 24x79 both fail while 24x80 passes.
TEST(Layout, BelowTheLeastSizeNothingButTheMessageAndAboveItThePanesFillTheBody) {
  struct SizeCase {
    int rows;
    int cols;
    bool too_small;
  };
  const SizeCase sizes[] = {
      {23, 80, true}, {24, 79, true}, {24, 80, false}, {40, 120, false}, {100, 300, false}};
  for (const auto& size : sizes) {
    // Both pane counts are tried at each size because the fifth pane has to fit in the same rows.
    // At 24 rows the header, metrics, quote and keys lines leave 20 rows, and five panes of at
    // least 3 take 15 of them.
    for (const bool locates : {false, true}) {
      const ScreenLayout layout = make_layout(size.rows, size.cols, locates);
      ASSERT_EQ(layout.too_small, size.too_small) << size.rows << "x" << size.cols;
      // A layout that is too small promises nothing else, so its panes and rows are not looked at.
      if (layout.too_small) continue;
      ASSERT_EQ(layout.panes.size(), locates ? 5u : 4u);
      // Stacked under the header and the metrics, each with its title, header and a row at
      // least, the quote line right under the fills, the last pane ending on the line above
      // the keys.
      int top = 2;
      // `top` is the row where the next pane must start. Comparing it with each pane in turn shows
      // both a gap and an overlap, and makes the order of the vector the order on the screen.
      for (const PaneRect& pane : layout.panes) {
        EXPECT_EQ(pane.rect.top, top) << size.rows << "x" << size.cols;
        EXPECT_GE(pane.rect.height, 3) << size.rows << "x" << size.cols;
        EXPECT_EQ(pane.rect.width, size.cols);
        top += pane.rect.height;
        // The quote line belongs to no pane, so the count steps over it by hand; without that step
        // the pane after the fills would seem to start one row late.
        if (pane.kind == PaneKind::fills) {
          EXPECT_EQ(layout.quote_row, top) << size.rows << "x" << size.cols;
          ++top;
        }
      }
      // The heights must use up the body exactly. At 24 rows the panes and the quote line run from
      // row 2 to row 22, and the keys are on row 23.
      EXPECT_EQ(top, layout.keys_row) << size.rows << "x" << size.cols;
      EXPECT_EQ(layout.keys_row, size.rows - 1);
    }
  }
}

// Builds the state that most pane tests start from: A1 is the only account and the current one. It
// is applied first, so the positions and orders that follow name an account the state already
// holds.
AppState state_with(std::vector<Position> positions, std::vector<Order> orders) {
  AppState state;
  state.apply(AccountsUpdated{{Account{.id = "A1"}}, Account{.id = "A1"}});
  state.apply(PositionsUpdated{"A1", std::move(positions)});
  state.apply(OrdersUpdated{"A1", std::move(orders)});
  return state;
}

// Each text field carries a different way to steer a terminal, and the table is built at two
// widths because the columns may differ between them.
TEST(Panes, ServerTextCannotDriveTheTerminalAndNoLineIsWiderThanThePane) {
  Order order;
  // ESC [2J clears a terminal's screen; the instrument below holds the sequence that sets the
  // window title, which the BEL byte ends.
  order.orderId = "7\x1b[2J";
  order.instrument = "AAPL\x1b]0;owned\x07";
  // Longer than the widest pane tried, so the row can keep within its width only if this text is
  // cut.
  order.status = std::string(200, 'W');
  Position position;
  // 0x9b is the one-byte form of ESC [. The literal is in two pieces because a hex escape takes in
  // every hex digit after it, and would swallow the "31".
  position.symbol =
      "\x9b"
      "31mRED";
  position.quantity = 10;
  const AppState state = state_with({position}, {order});
  for (const int width : {80, 120}) {
    for (const PaneKind kind : {PaneKind::positions, PaneKind::orders}) {
      const Table table = pane_table(kind, state, width);
      ASSERT_EQ(table.rows.size(), 1u);
      for (const std::string& line : {table.header, table.rows[0].text}) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        // U+009B is written as these two bytes in UTF-8, so this catches a raw 0x9b that was
        // turned into valid UTF-8 but kept its meaning as a control.
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
        EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
        std::size_t cells = 0;
        // Counts the bytes that do not continue a UTF-8 sequence, which gives one per character. A
        // replacement character takes three bytes but one cell, so the byte length would be too
        // strict.
        for (char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_LE(cells, static_cast<std::size_t>(width)) << line;
      }
    }
  }
}

// The position is short 10 at 100 a share, so a rising price must lose money. The cost is positive
// here although the quantity is negative, and the average is still shown without a sign.
TEST(Panes, UnrealisedPnlNeedsAQuoteAndUsesTheLastElseTheMid) {
  Position position;
  position.symbol = "AAPL";
  position.quantity = -10;
  position.cost = 1000;  // 100 a share
  AppState state = state_with({position}, {});
  EXPECT_THAT(pane_table(PaneKind::positions, state, 80).rows[0].text,
              HasSubstr("100.00           -             -"));
  // There is no last price yet, so the mid of 101 and 103 is used: (102 - 100) * -10 = -20.
  state.apply(QuoteUpdated{PriceQuote{.symbol = "AAPL", .bid = 101, .ask = 103}});
  // Copied on purpose: the table is a temporary that is gone at the end of the statement, and a
  // reference into it would dangle.
  auto row = pane_table(PaneKind::positions, state, 80).rows[0];
  EXPECT_THAT(row.text, HasSubstr("102.00        -20.00"));
  EXPECT_LT(row.sign, 0);
  EXPECT_EQ(row.symbol, "AAPL");
  // A last price now decides: (95 - 100) * -10 = +50, so the row's sign turns positive too.
  state.apply(QuoteUpdated{PriceQuote{.symbol = "AAPL", .last = 95}});
  row = pane_table(PaneKind::positions, state, 80).rows[0];
  EXPECT_THAT(row.text, HasSubstr("95.00         50.00"));
  EXPECT_GT(row.sign, 0);
}

/// Sets the process's local zone (TZ) for one test, and puts the old one back.
class LocalZone {
 public:
  // The old value is copied into a string before TZ is set, because the pointer from getenv may no
  // longer hold once the environment changes. tzset then makes the C library read the new zone.
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was not set is removed again, not set to an empty string, since the two can mean
  // different zones.
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would put the old zone back a second time, perhaps while another test's zone is in
  // force.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  // Empty when TZ was not set at all.
  std::optional<std::string> old_;
};

// The screen and the watch each have their own function for the clock, so the same instants go
// through both.
TEST(Clock, TheScreenAndTheWatchShowOneLocalClock) {
  // It needs a name: an unnamed object would be destroyed at once, and the zone would be back
  // before the first check.
  const LocalZone zone("Asia/Tokyo");  // UTC+9, no summer time
  struct ClockCase {
    std::int64_t unix_seconds;
    const char* shown;
  };
  // The last case crosses midnight: 20:59:59 UTC is 05:59:59 on the next day in Tokyo, so the
  // hours must wrap and not reach 29.
  const ClockCase cases[] = {{0, "09:00:00"}, {1735810201, "18:30:01"}, {1735851599, "05:59:59"}};
  for (const auto& c : cases) {
    const std::chrono::system_clock::time_point at{std::chrono::seconds{c.unix_seconds}};
    EXPECT_EQ(local_clock(at), c.shown) << c.unix_seconds;
    EXPECT_EQ(cli::local_clock(at), c.shown) << c.unix_seconds;
  }
}

TEST(Panes, AverageCostHasTheTicksDigitsElseAtMostFour) {
  struct AverageCase {
    double cost;
    double quantity;
    std::optional<double> tick;
    const char* shown;
  };
  // 15059.9208 / 100 is 150.599208. A tick of 0.01 gives two digits and 0.005 gives three; with no
  // tick it is rounded to four. Zeros at the end are dropped then, but two digits stay, as 12.50
  // shows.
  const AverageCase cases[] = {
      {15059.9208, 100, std::nullopt, "150.5992"}, {15059.9208, 100, 0.01, "150.60"},
      {15396.07, 102, std::nullopt, "150.9419"},   {15025, 100, std::nullopt, "150.25"},
      {-1250, -100, std::nullopt, "12.50"},        {15059.9208, 100, 0.005, "150.599"},
      {15059.9208, 100, 0.0001, "150.5992"},
  };
  for (const auto& c : cases) {
    Position position;
    position.symbol = "AAPL";
    position.quantity = c.quantity;
    position.cost = c.cost;
    AppState state = state_with({position}, {});
    // This quote brings the tick alone and no price, so the digits are seen to come from the tick.
    if (c.tick) state.apply(QuoteUpdated{PriceQuote{.symbol = "AAPL", .min_tick = c.tick}});
    const auto table = pane_table(PaneKind::positions, state, 80);
    ASSERT_EQ(table.rows.size(), 1u);
    // The average cost is the third column, right-aligned to 12 after "Symbol" and "Qty".
    const std::string average = table.rows[0].text.substr(12 + 1 + 10 + 1, 12);
    // The whole cell is compared, padding included, so a digit too many or a shifted column fails
    // where a search for the number might still pass.
    EXPECT_EQ(average, fmt::format("{:>12}", c.shown)) << table.rows[0].text;
  }
}

// The sign of a quantity only repeats the side, so it is dropped for the ordered and the filled
// amount alike, whichever of them the broker sends negative.
TEST(Panes, OrdersShowUnsignedQuantitiesAndAMarketOrdersFillPrice) {
  struct OrderCase {
    const char* side;
    const char* type;
    double quantity;
    std::optional<double> filled;
    std::optional<double> limit;
    std::optional<double> stop;
    std::optional<double> average;
    // The leading spaces count: they hold the widths and the right alignment in place as well as
    // the figures.
    const char* quantity_filled_price;  // the three columns as shown
  };
  // A limit order keeps its limit even when filled at another price: 150.10 is shown, not 150.02.
  // An unknown filled quantity is a dash, while a known zero is 0.
  const OrderCase cases[] = {
      {"SELL", "LIMIT", -40, 15, 245, std::nullopt, 245, "      40      15    245.00"},
      {"SELL", "MARKET", -50, -50, std::nullopt, std::nullopt, 189.51,
       "      50      50    189.51"},
      {"BUY", "MARKET", 10, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "      10       -         -"},
      {"BUY", "STOP", 5, 0, std::nullopt, 190.25, std::nullopt, "       5       0    190.25"},
      {"BUY", "LIMIT", 3, 3, 150.10, std::nullopt, 150.02, "       3       3    150.10"},
  };
  for (const auto& c : cases) {
    Order order;
    order.orderId = "90003";
    order.instrument = "AAPL";
    order.side = c.side;
    order.type = c.type;
    order.quantity = c.quantity;
    order.filledQuantity = c.filled;
    order.limitPrice = c.limit;
    order.stopPrice = c.stop;
    order.averagePrice = c.average;
    const auto table = pane_table(PaneKind::orders, state_with({}, {order}), 80);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_THAT(table.rows[0].text, HasSubstr(c.quantity_filled_price)) << c.type;
  }
}

// A line that is too long first takes shorter labels and then loses whole items from its end, so a
// number is either complete or absent.
TEST(Panes, TheMetricsLineNeverCutsANumber) {
  AccountMetrics m;
  m.equity = 125310.20;
  m.cashWithoutLoan = 98210.12;
  m.availableFunds = 109406.33;
  m.openPl = 1512.75;
  m.initialMargin = 15903.87;
  struct WidthCase {
    int cols;
    const char* line;
  };
  // The long labels need 102 columns, so 100 already takes the short ones, which need 79. Without
  // the margin the line is 62 wide and fits in 70. Equity alone takes 16, so nothing is left at
  // 10.
  const WidthCase cases[] = {
      {120,
       "Equity 125310.20  Cash 98210.12  Available funds 109406.33  Open P&L +1512.75  Initial "
       "margin 15903.87"},
      {100, "Equity 125310.20  Cash 98210.12  Avail 109406.33  P&L +1512.75  Margin 15903.87"},
      {80, "Equity 125310.20  Cash 98210.12  Avail 109406.33  P&L +1512.75  Margin 15903.87"},
      {70, "Equity 125310.20  Cash 98210.12  Avail 109406.33  P&L +1512.75"},
      {20, "Equity 125310.20"},
      {10, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    // Joined with two spaces, which must be counted in the room the items were chosen for;
    // otherwise the line would pass the width checked below.
    for (const auto& item : metrics_items(m, c.cols)) {
      if (!line.empty()) line += "  ";
      line += item.label + " " + item.value;
    }
    EXPECT_EQ(line, c.line) << c.cols;
    EXPECT_LE(line.size(), static_cast<std::size_t>(c.cols));
  }
  const auto items = metrics_items(m, 80);
  ASSERT_EQ(items.size(), 5u);
  // The fourth item is the open P&L, the one whose value is written with its plus sign. The size
  // is asserted first so that this index exists.
  EXPECT_GT(items[3].sign, 0);
}

// A number cut without a mark would read as a smaller one, so the last cell of the column becomes
// an ellipsis: 8 of the 13 characters of the id stay in its 9 columns.
TEST(Panes, AValueWiderThanItsColumnIsMarkedCut) {
  Order order;
  order.orderId = "1234567890123";  // 9 columns at 80
  order.instrument = "AAPL";
  order.quantity = 123456789012;  // 8 columns
  order.limitPrice = 150.25;
  const auto table = pane_table(PaneKind::orders, state_with({}, {order}), 80);
  ASSERT_EQ(table.rows.size(), 1u);
  // rfind from position 0 finds a match at the start of the text alone, so this asks whether the
  // row begins with the cut id.
  EXPECT_EQ(table.rows[0].text.rfind("12345678\u2026 AAPL", 0), 0u) << table.rows[0].text;
  EXPECT_THAT(table.rows[0].text, HasSubstr(" 1234567\u2026 ")) << table.rows[0].text;
  // The price after the cut columns must be whole, which shows that the long values did not push
  // it out of its place.
  EXPECT_THAT(table.rows[0].text, HasSubstr("150.25")) << table.rows[0].text;
}

TEST(Panes, TheStaleNoteKeepsItsFigureAndUnitInTheRoomLeft) {
  struct StaleCase {
    std::chrono::seconds age;
    int room;
    const char* shown;
  };
  // The long form for 151 s is exactly 28 cells, so it fits a room of 28 and gives way to the
  // short form at 27. The short form is 13 cells, the last room tried.
  const StaleCase cases[] = {
      {std::chrono::seconds{6}, 40, "  stale: no update for 6 s"},
      {std::chrono::seconds{151}, 28, "  stale: no update for 151 s"},
      {std::chrono::seconds{151}, 27, "  stale 151 s"},
      {std::chrono::seconds{151}, 13, "  stale 151 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(stale_text(c.age, c.room), c.shown) << c.room;
}

// Continued rows are indented by 9 cells, the length of "hh:mm:ss ", and the indent counts towards
// the width. Rows break after a space, which stays at the end of the row.
TEST(Panes, ALongLogLineWrapsUnderItsTextInsteadOfBeingCut) {
  struct WrapCase {
    std::string line;
    int width;
    std::vector<std::string> rows;
  };
  // A word with no place to break is split: at width 30 the time leaves 21 cells, so 40 letters
  // become 21 and 19. In the accented case the first row is exactly 20 cells but 22 bytes, so a
  // wrap by bytes would break it too early.
  const WrapCase cases[] = {
      {"08:12:56 Connected: DU1234567", 40, {"08:12:56 Connected: DU1234567"}},
      {"08:12:56 reconnect failed: connect to 127.0.0.1:47101: Connection refused",
       40,
       {"08:12:56 reconnect failed: connect to ", "         127.0.0.1:47101: Connection ",
        "         refused"}},
      {"08:12:56 " + std::string(40, 'x'),
       30,
       {"08:12:56 " + std::string(21, 'x'), "         " + std::string(19, 'x')}},
      {"08:12:56 caf\u00e9 cr\u00e8me br\u00fbl\u00e9e",
       20,
       {"08:12:56 caf\u00e9 cr\u00e8me ", "         br\u00fbl\u00e9e"}},
      {"08:12:56 \x1b[2J cleared", 80, {"08:12:56 \xef\xbf\xbd[2J cleared"}},
  };
  for (const auto& c : cases) {
    const auto rows = wrap_log_line(c.line, c.width);
    EXPECT_EQ(rows, c.rows) << c.line;
    for (const auto& row : rows) {
      std::size_t cells = 0;
      for (char ch : row) cells += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
      EXPECT_LE(cells, static_cast<std::size_t>(c.width)) << row;
    }
  }
}

TEST(Panes, FillTimesShowTheTimeOfDayOnTheLocalClock) {
  const LocalZone zone("Asia/Tokyo");  // UTC+9, no summer time
  struct TimeCase {
    const char* broker;
    const char* shown;
  };
  // The offset is applied before the date is dropped: 14:30:01-05:30 is 20:00:01 UTC, which is
  // 05:00:01 in Tokyo. With an unknown zone the broker's own time stays as it is, and a text that
  // is no valid date, such as month 13, is shown whole.
  const TimeCase cases[] = {
      {"20250102 09:30:01 US/Eastern", "23:30:01"},        // IB, winter: UTC-5
      {"20250702 09:30:01 America/New_York", "22:30:01"},  // summer: UTC-4
      {"20250102-14:30:01", "23:30:01"},                   // IB's UTC form
      {"2025-01-02T14:30:01.123Z", "23:30:01"},            // DXtrade
      {"2025-01-02T14:30:01+01:00", "22:30:01"},
      {"2025-01-02T14:30:01-05:30", "05:00:01"},
      {"20250102 09:30:01 Mars/Olympus", "09:30:01"},  // a zone it does not know
      {"20251302 09:30:01 US/Eastern", "20251302 09:30:01 US/Eastern"},
      {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_of_day(c.broker), c.shown) << c.broker;
  // Text that cannot be read as a time is passed on, so it has to be made harmless here as well.
  EXPECT_EQ(time_of_day("\x1b[2J").find('\x1b'), std::string::npos);
  // The fills pane shows it at every width.
  Fill fill;
  fill.execId = "0001.01";
  fill.time = "20250102 09:30:01 US/Eastern";
  fill.symbol = "AAPL";
  AppState state = state_with({}, {});
  // Put straight into the state, and with no account named, which does not keep it out of the
  // pane.
  state.fills.push_back(fill);
  for (const int width : {80, 120}) {
    const auto table = pane_table(PaneKind::fills, state, width);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].text.rfind("23:30:01 ", 0), 0u) << table.rows[0].text;
    EXPECT_THAT(table.rows[0].text, Not(HasSubstr("US"))) << table.rows[0].text;
  }
}

// IB's open-order list and executions hold every account of the login: the panes list (and
// count) the current account's, by id or account code, and what names no account.
TEST(Panes, OnlyTheCurrentAccountsOrdersAndFillsAreListed) {
  // The id and the code differ, so an order under either one can be told apart from an order that
  // matches both.
  const Account current{.id = "A1", .accountCode = "CODE-A1"};
  AppState state;
  state.apply(AccountsUpdated{{current, Account{.id = "B2"}}, current});
  const auto order = [](std::string id, std::optional<std::string> account) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = "AAPL";
    o.account = std::move(account);
    return o;
  };
  // One order by id, one of another account, one without an account and one by account code: all
  // but 13 belong in the pane.
  state.apply(OrdersUpdated{
      "A1",
      {order("11", "A1"), order("13", "B2"), order("14", std::nullopt), order("15", "CODE-A1")}});
  const auto fill = [](std::string exec, std::string order_id, std::string account) {
    Fill f;
    f.execId = std::move(exec);
    f.orderId = std::move(order_id);
    f.account = std::move(account);
    f.symbol = "AAPL";
    return f;
  };
  state.apply(FillsUpdated{"A1", {fill("e1", "11", "A1"), fill("e2", "13", "B2")}, {}});
  // The choice is made when the table is built and not when the update is applied, so the foreign
  // order has to be in the state still.
  ASSERT_EQ(state.orders.size(), 4u) << "the state keeps every order the broker sent";

  // Takes the text up to the first space, which is the order id because that column comes first
  // and is aligned left.
  const auto first_cells = [](const Table& table) {
    std::vector<std::string> ids;
    for (const auto& row : table.rows) ids.push_back(row.text.substr(0, row.text.find(' ')));
    return ids;
  };
  EXPECT_EQ(first_cells(pane_table(PaneKind::orders, state, 80)),
            (std::vector<std::string>{"11", "14", "15"}));
  const Table fills = pane_table(PaneKind::fills, state, 80);
  ASSERT_EQ(fills.rows.size(), 1u);
  // The spaces around the number keep it from matching inside a longer one.
  EXPECT_THAT(fills.rows[0].text, HasSubstr(" 11 "));
  EXPECT_THAT(fills.rows[0].text, Not(HasSubstr(" 13 ")));
}

// DXtrade sends no executions: an order filled today stands for its fills in the fills pane,
// while IB's executions, when there are any, are what the pane lists.
TEST(Panes, ADxtradeOrderFilledTodayStandsForItsFills) {
  // The pane compares a fill's time with the real date, so the test starts from the real clock;
  // the times are milliseconds since 1970.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto order = [](std::string id, std::optional<std::int64_t> last_fill,
                        std::optional<double> filled) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = "AAPL";
    o.side = "SELL";
    o.quantity = -50;
    o.filledQuantity = filled;
    o.averagePrice = 189.51;
    o.lastFillTime = last_fill;
    return o;
  };
  const std::int64_t two_days = 2LL * 24 * 3600 * 1000;
  // Only 90003 passes: 90001 was filled two days ago, 90002 has filled nothing and 11 has no time
  // of its last fill.
  const AppState state =
      state_with({}, {order("90003", now_ms, -50), order("90001", now_ms - two_days, 10),
                      order("90002", now_ms, 0), order("11", std::nullopt, 5)});
  const Table table = pane_table(PaneKind::fills, state, 80);
  ASSERT_EQ(table.rows.size(), 1u) << "only the order filled today";
  EXPECT_THAT(table.rows[0].text, HasSubstr("AAPL     SELL"));
  // The row is made from the order: its filled quantity without the sign, its average price as the
  // price, and its own id.
  EXPECT_THAT(table.rows[0].text, HasSubstr("      50     189.51 90003"));

  // A copy of the same state, so the order filled today is still there. One execution is enough to
  // replace it, and the single row left is the execution.
  AppState with_fills = state;
  Fill fill;
  fill.execId = "e1";
  fill.orderId = "11";
  fill.symbol = "MSFT";
  fill.side = "BUY";
  fill.quantity = 5;
  fill.price = 420;
  with_fills.apply(FillsUpdated{"A1", {fill}, {}});
  const Table executions = pane_table(PaneKind::fills, with_fills, 80);
  ASSERT_EQ(executions.rows.size(), 1u);
  EXPECT_THAT(executions.rows[0].text, HasSubstr("MSFT"));
}

// An action that is not known must not make the whole set of hotkeys fail; it is kept and named in
// the help, so the user can find the mistake.
TEST(Help, ListsEveryScreenKeyAndEveryHotkeyWithUnknownActionsMarked) {
  const std::vector<HotkeyBinding> bindings{
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Alt+1", "limit_sell", 2.0, 0.05},
      {"F5", "buy_the_dip", std::nullopt, std::nullopt},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
  };
  auto hotkeys = make_hotkeys(bindings);
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  const auto lines = help_lines(*hotkeys);
  // Each line gets its newline, so a pattern that ends in one also shows that nothing follows:
  // "limit_buy 1" has no decimals and no offset after it.
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  // Each chord as configured: a shifted letter is never shown as the bare letter.
  EXPECT_THAT(all, HasSubstr("  Shift+!        limit_buy 1\n"));
  EXPECT_THAT(all, HasSubstr("  Shift+C        close_half\n"));
  EXPECT_THAT(all, HasSubstr("  Alt+1          limit_sell 2, offset 0.05\n"));
  EXPECT_THAT(all, HasSubstr("  F5             unknown action \"buy_the_dip\" (does nothing)\n"));
  // Read from the table of reserved keys itself, so a key added there is checked here without a
  // change to this test.
  for (const ReservedKey& key : reserved_keys()) {
    EXPECT_THAT(all, HasSubstr(std::string(key.name))) << key.does;
    EXPECT_THAT(all, HasSubstr(std::string(key.does))) << key.name;
  }
}

}  // namespace
}  // namespace velmo::tui
