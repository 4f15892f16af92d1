// The screen's pieces that need no terminal: the theme chosen from the settings, the layout for
// a terminal's size, the tables' text from a state (server text made harmless, every line cut
// to the width) and the help's list of keys.
#include "panes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desk/reserved_keys.h"
#include "draw.h"
#include "layout.h"
#include "theme.h"

namespace velmo::tui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ThemeCase {
  std::optional<std::string> configured;
  bool no_color;
  ThemeName expected;
  bool message;
};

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
    if (choice.message) {
      EXPECT_THAT(*choice.message, HasSubstr("\"" + name + "\"")) << name;
    }
  }
}

TEST(Layout, BelowTheLeastSizeNothingButTheMessageAndAboveItThePanesFillTheBody) {
  struct SizeCase {
    int rows;
    int cols;
    bool too_small;
  };
  const SizeCase sizes[] = {
      {23, 80, true}, {24, 79, true}, {24, 80, false}, {40, 120, false}, {100, 300, false}};
  for (const auto& size : sizes) {
    for (const bool locates : {false, true}) {
      const ScreenLayout layout = make_layout(size.rows, size.cols, locates);
      ASSERT_EQ(layout.too_small, size.too_small) << size.rows << "x" << size.cols;
      if (layout.too_small) continue;
      ASSERT_EQ(layout.panes.size(), locates ? 5u : 4u);
      // Stacked under the header and the metrics, each with its title, header and a row at
      // least, the quote line right under the fills, the last pane ending on the line above
      // the keys.
      int top = 2;
      for (const PaneRect& pane : layout.panes) {
        EXPECT_EQ(pane.rect.top, top) << size.rows << "x" << size.cols;
        EXPECT_GE(pane.rect.height, 3) << size.rows << "x" << size.cols;
        EXPECT_EQ(pane.rect.width, size.cols);
        top += pane.rect.height;
        if (pane.kind == PaneKind::fills) {
          EXPECT_EQ(layout.quote_row, top) << size.rows << "x" << size.cols;
          ++top;
        }
      }
      EXPECT_EQ(top, layout.keys_row) << size.rows << "x" << size.cols;
      EXPECT_EQ(layout.keys_row, size.rows - 1);
    }
  }
}

AppState state_with(std::vector<Position> positions, std::vector<Order> orders) {
  AppState state;
  state.apply(AccountsUpdated{{Account{.id = "A1"}}, Account{.id = "A1"}});
  state.apply(PositionsUpdated{"A1", std::move(positions)});
  state.apply(OrdersUpdated{"A1", std::move(orders)});
  return state;
}

TEST(Panes, ServerTextCannotDriveTheTerminalAndNoLineIsWiderThanThePane) {
  Order order;
  order.orderId = "7\x1b[2J";
  order.instrument = "AAPL\x1b]0;owned\x07";
  order.status = std::string(200, 'W');
  Position position;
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
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
        EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
        std::size_t cells = 0;
        for (char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_LE(cells, static_cast<std::size_t>(width)) << line;
      }
    }
  }
}

TEST(Panes, UnrealisedPnlNeedsAQuoteAndUsesTheLastElseTheMid) {
  Position position;
  position.symbol = "AAPL";
  position.quantity = -10;
  position.cost = 1000;  // 100 a share
  AppState state = state_with({position}, {});
  EXPECT_THAT(pane_table(PaneKind::positions, state, 80).rows[0].text,
              HasSubstr("100.00           -             -"));
  state.apply(QuoteUpdated{PriceQuote{.symbol = "AAPL", .bid = 101, .ask = 103}});
  auto row = pane_table(PaneKind::positions, state, 80).rows[0];
  EXPECT_THAT(row.text, HasSubstr("102.00        -20.00"));
  EXPECT_LT(row.sign, 0);
  EXPECT_EQ(row.symbol, "AAPL");
  state.apply(QuoteUpdated{PriceQuote{.symbol = "AAPL", .last = 95}});
  row = pane_table(PaneKind::positions, state, 80).rows[0];
  EXPECT_THAT(row.text, HasSubstr("95.00         50.00"));
  EXPECT_GT(row.sign, 0);
}

// IB's open-order list and executions hold every account of the login: the panes list (and
// count) the current account's, by id or account code, and what names no account.
TEST(Panes, OnlyTheCurrentAccountsOrdersAndFillsAreListed) {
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
  ASSERT_EQ(state.orders.size(), 4u) << "the state keeps every order the broker sent";

  const auto first_cells = [](const Table& table) {
    std::vector<std::string> ids;
    for (const auto& row : table.rows) ids.push_back(row.text.substr(0, row.text.find(' ')));
    return ids;
  };
  EXPECT_EQ(first_cells(pane_table(PaneKind::orders, state, 80)),
            (std::vector<std::string>{"11", "14", "15"}));
  const Table fills = pane_table(PaneKind::fills, state, 80);
  ASSERT_EQ(fills.rows.size(), 1u);
  EXPECT_THAT(fills.rows[0].text, HasSubstr(" 11 "));
  EXPECT_THAT(fills.rows[0].text, Not(HasSubstr(" 13 ")));
}

TEST(Help, ListsEveryScreenKeyAndEveryHotkeyWithUnknownActionsMarked) {
  const std::vector<HotkeyBinding> bindings{
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Alt+1", "limit_sell", 2.0, 0.05},
      {"F5", "buy_the_dip", std::nullopt, std::nullopt},
  };
  auto hotkeys = make_hotkeys(bindings);
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  const auto lines = help_lines(*hotkeys);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_THAT(all, HasSubstr("  !              limit_buy 1\n"));
  EXPECT_THAT(all, HasSubstr("  Alt+1          limit_sell 2, offset 0.05\n"));
  EXPECT_THAT(all, HasSubstr("  F5             unknown action \"buy_the_dip\" (does nothing)\n"));
  for (const ReservedKey& key : reserved_keys()) {
    EXPECT_THAT(all, HasSubstr(std::string(key.name))) << key.does;
    EXPECT_THAT(all, HasSubstr(std::string(key.does))) << key.name;
  }
}

}  // namespace
}  // namespace velmo::tui
