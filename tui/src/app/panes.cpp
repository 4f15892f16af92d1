#include "panes.h"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "desk/account_view.h"
#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::tui {

namespace {

struct Column {
  const char* title;
  int width;
  bool right = false;
};

std::string text_or_unknown(const std::optional<std::string>& value) {
  return value ? printable(*value) : std::string("?");
}

std::string number_or_dash(const std::optional<double>& value, bool price) {
  if (!value) return "-";
  return price ? cli::trading::price_text(*value) : cli::trading::quantity_text(*value);
}

std::string amount(const std::optional<double>& value) {
  return value ? fmt::format("{:.2f}", *value) : std::string("-");
}

/// One line of cells under the columns, a space between two.
std::string line(std::span<const Column> columns, const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    const std::string& cell = i < cells.size() ? cells[i] : std::string();
    if (i > 0) out += ' ';
    const auto shown = printable_prefix(cell, static_cast<std::size_t>(c.width));
    out += c.right ? fmt::format("{:>{}}", shown, c.width) : fmt::format("{:<{}}", shown, c.width);
  }
  return out;
}

std::string header(std::span<const Column> columns) {
  std::vector<std::string> titles;
  for (const Column& c : columns) titles.emplace_back(c.title);
  return line(columns, titles);
}

Table positions(const AppState& state, bool wide) {
  const Column columns[] = {{"Symbol", wide ? 20 : 12},
                            {"Qty", 10, true},
                            {"Avg cost", 12, true},
                            {"Last", 11, true},
                            {"Unreal P&L", 13, true}};
  Table table{header(columns), {}};
  for (const Position& p : state.positions) {
    const auto symbol = position_symbol(p);
    const double quantity = p.quantity.value_or(0);
    std::optional<double> average;
    if (p.cost && quantity != 0) average = std::abs(*p.cost / quantity);
    std::optional<double> last;
    if (symbol) last = last_price(state, *symbol);
    std::optional<double> pnl;
    if (last && average) pnl = (*last - *average) * quantity;
    table.rows.push_back(
        {line(columns, {text_or_unknown(symbol), number_or_dash(p.quantity, false),
                        number_or_dash(average, true), number_or_dash(last, true), amount(pnl)}),
         symbol, pnl.value_or(0)});
  }
  return table;
}

Table orders(const AppState& state, bool wide) {
  const Column columns[] = {
      {"Id", wide ? 14 : 9},          {"Symbol", wide ? 14 : 8},  {"Side", 4},
      {"Type", wide ? 10 : 6},        {"Qty", 8, true},           {"Filled", wide ? 8 : 7, true},
      {"Price", wide ? 10 : 9, true}, {"Status", wide ? 20 : 16}, {"TIF", wide ? 6 : 4}};
  Table table{header(columns), {}};
  for (const Order& o : account_orders(state)) {
    const std::optional<double> price = o.limitPrice ? o.limitPrice : o.stopPrice;
    const auto& tif = o.tif ? o.tif : o.timeInForce;
    table.rows.push_back(
        {line(columns,
              {text_or_unknown(o.orderId), text_or_unknown(o.instrument), text_or_unknown(o.side),
               text_or_unknown(o.type), number_or_dash(o.quantity, false),
               number_or_dash(o.filledQuantity, false), number_or_dash(price, true),
               text_or_unknown(o.status), text_or_unknown(tif)}),
         o.instrument, 0});
  }
  return table;
}

Table fills(const AppState& state, bool wide) {
  const Column columns[] = {
      {"Time", wide ? 20 : 9}, {"Symbol", wide ? 14 : 8}, {"Side", 4},
      {"Qty", 8, true},        {"Price", 10, true},       {"Order", wide ? 14 : 10},
      {"Commission", 12, true}};
  Table table{header(columns), {}};
  for (const Fill& f : account_fills(state)) {
    std::string time = f.time.value_or("?");
    // IB: "20250102 09:31:05 US/Eastern": the time of day is what fits a narrow column.
    if (!wide && time.size() > 9) {
      const auto space = time.find(' ');
      if (space != std::string::npos) time = time.substr(space + 1, 8);
    }
    table.rows.push_back(
        {line(columns, {printable(time), text_or_unknown(f.symbol), text_or_unknown(f.side),
                        cli::trading::quantity_text(f.quantity), cli::trading::price_text(f.price),
                        text_or_unknown(f.orderId), amount(f.commission)}),
         f.symbol, 0});
  }
  return table;
}

Table locates(const AppState& state, bool wide) {
  const Column columns[] = {
      {"Id", wide ? 14 : 8}, {"Symbol", 8},       {"Qty", 8, true},           {"Status", 8},
      {"Rate", 8, true},     {"Total", 10, true}, {"Expires", wide ? 24 : 20}};
  Table table{header(columns), {}};
  for (const ShortLocateRequest& r : state.short_locate_requests) {
    std::vector<std::string> cells{r.id, r.symbol, std::to_string(r.quantity), to_string(r.status)};
    if (r.quote) {
      cells.push_back(fmt::format("{:.4f}", r.quote->rate));
      cells.push_back(fmt::format("{:.2f}", r.quote->total_cost));
      cells.push_back(r.quote->expires_at);
    }
    table.rows.push_back({line(columns, cells), r.symbol, 0});
  }
  return table;
}

}  // namespace

std::string_view pane_title(PaneKind kind) {
  switch (kind) {
    case PaneKind::positions:
      return "Positions";
    case PaneKind::orders:
      return "Orders";
    case PaneKind::fills:
      return "Fills today";
    case PaneKind::locates:
      return "Short locates";
    case PaneKind::messages:
      return "Messages";
  }
  return "";
}

std::optional<std::string> position_symbol(const Position& p) {
  if (!p.symbol && p.positionKey) return p.positionKey->positionCode;
  return p.symbol;
}

std::optional<double> last_price(const AppState& state, const std::string& symbol) {
  const auto found = state.quotes.find(symbol);
  if (found == state.quotes.end()) return std::nullopt;
  const PriceQuote& q = found->second;
  if (q.last) return q.last;
  if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
  return std::nullopt;
}

std::string fit(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string shown = printable_prefix(text, static_cast<std::size_t>(width));
  std::size_t chars = 0;
  for (char c : shown) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  shown.append(static_cast<std::size_t>(width) -
                   std::min<std::size_t>(chars, static_cast<std::size_t>(width)),
               ' ');
  return shown;
}

Table pane_table(PaneKind kind, const AppState& state, int width) {
  const bool wide = width >= 110;
  Table table;
  switch (kind) {
    case PaneKind::positions:
      table = positions(state, wide);
      break;
    case PaneKind::orders:
      table = orders(state, wide);
      break;
    case PaneKind::fills:
      table = fills(state, wide);
      break;
    case PaneKind::locates:
      table = locates(state, wide);
      break;
    case PaneKind::messages:
      break;
  }
  const auto cut = [width](std::string& text) {
    text = printable_prefix(text, static_cast<std::size_t>(std::max(width, 0)));
  };
  cut(table.header);
  for (auto& row : table.rows) cut(row.text);
  return table;
}

}  // namespace velmo::tui
