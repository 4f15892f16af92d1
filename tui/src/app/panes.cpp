/*
 * Turns account state into rows of text for a terminal, measured in characters rather than bytes.
 * pane_table picks the builder for a pane; the builder formats its cells, `line` pads or shortens
 * them to their columns, and pane_table cuts the finished rows to the pane's width. Broker time
 * stamps take their own path: wall_time reads the digits, `instant` applies the zone, and
 * time_of_day falls back to the broker's own clock or text when either gives up. The functions
 * keep no state between calls.
 */
#include "panes.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "desk/account_view.h"
#include "trading/ticket.h"
#include "velmo/printable.h"
#include "watch.h"

namespace velmo::tui {

namespace {

// The width counts characters and leaves out the space `line` puts between columns. Numbers set
// `right` so that their last digits line up.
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

std::string average_text(const std::optional<double>& average, std::optional<double> tick) {
  return average ? average_price_text(*average, tick) : std::string("-");
}

/// The digits of `text` from `at` (`count` of them) as a number, when they are all digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Checked before any pointer is formed, so callers may pass offsets past the end of a short
  // text.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const char* begin = text.data() + at;
  const auto [end, ec] = std::from_chars(begin, begin + count, value);
  // from_chars stops at the first character it cannot use: "1a" with a count of 2 ends after one
  // character and is refused rather than read as 1.
  if (ec != std::errc() || end != begin + count) return std::nullopt;
  return value;
}

// A date and time with no zone applied yet. `rest` is a view into the text that was parsed, so
// that text must outlive it.
struct WallTime {
  date::local_seconds at;
  std::string_view rest;  // what follows the seconds: a zone name, "Z", an offset, fractions
};

/// "20250102 09:30:01 …" / "20250102-09:30:01" (IB) or "2025-01-02T14:30:01…" (ISO 8601).
std::optional<WallTime> wall_time(std::string_view text) {
  // The size tests come first because they make the fixed indexes after them valid. 19 and 17 are
  // the lengths of the two forms up to the seconds.
  const bool iso = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T';
  const bool ib = text.size() >= 17 && (text[8] == ' ' || text[8] == '-');
  if (!iso && !ib) return std::nullopt;
  // The clock starts after "2025-01-02T" (11 characters) or "20250102 " (9). Each field's offset
  // depends on this choice of form, and `rest` begins 8 characters after the clock's start.
  const std::size_t clock = iso ? 11 : 9;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, iso ? 5 : 4, 2);
  const auto day = digits(text, iso ? 8 : 6, 2);
  const auto hour = digits(text, clock, 2);
  const auto minute = digits(text, clock + 3, 2);
  const auto second = digits(text, clock + 6, 2);
  // A second of 60 is accepted for a leap second; the addition below carries it into the next
  // minute.
  if (!year || !month || !day || !hour || !minute || !second || text[clock + 2] != ':' ||
      text[clock + 5] != ':' || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // The digits alone would let 30 February or month 13 through.
  if (!ymd.ok()) return std::nullopt;
  const auto at = date::local_days{ymd} + std::chrono::hours{*hour} +
                  std::chrono::minutes{*minute} + std::chrono::seconds{*second};
  return WallTime{at, text.substr(clock + 8)};
}

/// The instant of a wall time followed by `rest`: an IANA zone name (IB), "Z" or an offset
/// (ISO), after optional fractions of a second. None when `rest` names no zone it knows.
std::optional<std::chrono::system_clock::time_point> instant(const WallTime& wall, bool ib_dash) {
  std::string_view rest = wall.rest;
  // The offset is how far the wall clock is ahead of UTC, so it is subtracted: 14:30:01 at +01:00
  // is 13:30:01 UTC.
  const auto utc = [&](std::chrono::seconds offset) {
    return std::chrono::system_clock::time_point{wall.at.time_since_epoch() - offset};
  };
  if (ib_dash && rest.empty()) return utc(std::chrono::seconds{0});  // "YYYYMMDD-HH:MM:SS" is UTC
  // Fractions are dropped, as the clock shows whole seconds: ".5Z" leaves "Z" for the tests below.
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest == "Z") return utc(std::chrono::seconds{0});
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    const auto hours = digits(rest, 1, 2);
    const auto minutes = digits(rest, 4, 2);
    if (!hours || !minutes) return std::nullopt;
    const std::chrono::seconds offset = std::chrono::hours{*hours} + std::chrono::minutes{*minutes};
    return utc(rest[0] == '+' ? offset : -offset);
  }
  // A zone name must follow one space. A stamp with nothing after its seconds, such as "20250102
  // 09:30:01", also ends here, and time_of_day then shows 09:30:01 unconverted.
  if (rest.size() < 2 || rest.front() != ' ') return std::nullopt;
  try {
    // locate_zone throws for a name the time zone database lacks, and the handler turns that into
    // no result.
    const date::time_zone* zone = date::locate_zone(std::string(rest.substr(1)));
    // When clocks go back, an hour occurs twice. Naming a choice takes the first of the two;
    // without it to_sys would throw for such a time.
    return zone->to_sys(wall.at, date::choose::earliest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// One line of cells under the columns, a space between two.
std::string line(std::span<const Column> columns, const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    // Fewer cells than columns is allowed, and the remaining columns stay blank. The locates table
    // relies on this.
    const std::string& cell = i < cells.size() ? cells[i] : std::string();
    if (i > 0) out += ' ';
    const auto width = static_cast<std::size_t>(c.width);
    std::string shown = printable(cell);
    std::size_t cells = 0;
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so that text outside
    // ASCII does not upset the alignment.
    for (char ch : shown) cells += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    // A value wider than its column is marked cut, never shown as a shorter, other number.
    if (cells > width) {
      // One place is kept for the ellipsis: "12345678" in a column of 7 becomes "123456…".
      shown = printable_prefix(cell, width - 1) + "\u2026";
      cells = width;
    }
    // The subtraction is unsigned. It cannot wrap because `cells` was set to `width` above for a
    // value that was too wide.
    const std::string pad(width - cells, ' ');
    out += c.right ? pad + shown : shown + pad;
  }
  return out;
}

// The titles go through `line` like any row, so they get the same padding and alignment as the
// values below them.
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
    // `cost` is for the whole position, so it is divided by the quantity. A zero or missing
    // quantity gives no average, and the P&L then shows "-" too.
    if (p.cost && quantity != 0) average = std::abs(*p.cost / quantity);
    std::optional<double> last;
    std::optional<double> tick;
    if (symbol) {
      last = last_price(state, *symbol);
      if (const auto q = state.quotes.find(*symbol); q != state.quotes.end())
        tick = q->second.min_tick;
    }
    std::optional<double> pnl;
    // The quantity's sign makes this right for shorts: -100 shares with an average of 50 and a
    // last price of 48 give (48 - 50) * -100 = +200.
    if (last && average) pnl = (*last - *average) * quantity;
    table.rows.push_back(
        {line(columns, {text_or_unknown(symbol), number_or_dash(p.quantity, false),
                        average_text(average, tick), number_or_dash(last, true), amount(pnl)}),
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
    // A market order shows what it filled at.
    std::optional<double> price = o.limitPrice ? o.limitPrice : o.stopPrice;
    // The order of preference is limit, stop, average, so an order with both a limit and a stop
    // price shows the limit.
    if (!price) price = o.averagePrice;
    // The side says the direction: DXtrade's signed quantities are shown without their sign.
    const auto unsigned_quantity = [](const std::optional<double>& q) {
      return q ? std::optional<double>(std::abs(*q)) : std::nullopt;
    };
    // The time in force may arrive in either of two fields; `tif` wins when both are set.
    const auto& tif = o.tif ? o.tif : o.timeInForce;
    table.rows.push_back(
        {line(columns,
              {text_or_unknown(o.orderId), text_or_unknown(o.instrument), text_or_unknown(o.side),
               text_or_unknown(o.type), number_or_dash(unsigned_quantity(o.quantity), false),
               number_or_dash(unsigned_quantity(o.filledQuantity), false),
               number_or_dash(price, true), text_or_unknown(o.status), text_or_unknown(tif)}),
         o.instrument, 0});
  }
  return table;
}

/// Whether `ms` (milliseconds since the epoch) falls on today's local date.
bool today_local(std::int64_t ms) {
  const auto day_of = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // The year is compared as well, because the day of the year repeats annually.
    return std::tuple{tm.tm_year, tm.tm_yday};
  };
  return day_of(static_cast<std::time_t>(ms / 1000)) == day_of(std::time(nullptr));
}

Table fills(const AppState& state, bool wide) {
  const Column columns[] = {
      {"Time", wide ? 20 : 9}, {"Symbol", wide ? 14 : 8}, {"Side", 4},
      {"Qty", 8, true},        {"Price", 10, true},       {"Order", wide ? 14 : 10},
      {"Commission", 12, true}};
  Table table{header(columns), {}};
  for (const Fill& f : account_fills(state)) {
    table.rows.push_back(
        {line(columns, {f.time ? time_of_day(*f.time) : "?", text_or_unknown(f.symbol),
                        text_or_unknown(f.side), cli::trading::quantity_text(f.quantity),
                        cli::trading::price_text(f.price), text_or_unknown(f.orderId),
                        amount(f.commission)}),
         f.symbol, 0});
  }
  // DXtrade sends no executions of its own: an order filled today (it carries the time of its
  // last fill) stands for its fills, with what it filled at on average.
  if (table.rows.empty()) {
    // Reached only when no fill produced a row, so an execution and its order are not both listed.
    for (const Order& o : account_orders(state)) {
      if (!o.lastFillTime || !today_local(*o.lastFillTime)) continue;
      // An order with a fill time but no filled quantity has nothing to show as a fill.
      if (!o.filledQuantity || *o.filledQuantity == 0) continue;
      const std::chrono::system_clock::time_point at{std::chrono::milliseconds(*o.lastFillTime)};
      table.rows.push_back(
          {line(columns,
                {cli::local_clock(at), text_or_unknown(o.instrument), text_or_unknown(o.side),
                 cli::trading::quantity_text(std::abs(*o.filledQuantity)),
                 o.averagePrice ? cli::trading::price_text(*o.averagePrice) : std::string("-"),
                 text_or_unknown(o.orderId), "-"}),
           o.instrument, 0});
    }
  }
  return table;
}

Table locates(const AppState& state, bool wide) {
  const Column columns[] = {
      {"Id", wide ? 14 : 8}, {"Symbol", 8},       {"Qty", 8, true},           {"Status", 8},
      {"Rate", 8, true},     {"Total", 10, true}, {"Expires", wide ? 24 : 20}};
  Table table{header(columns), {}};
  for (const ShortLocateRequest& r : state.short_locate_requests) {
    // The id and symbol are passed raw here; `line` makes them printable.
    std::vector<std::string> cells{r.id, r.symbol, std::to_string(r.quantity), to_string(r.status)};
    // Without a quote the row has four cells, and Rate, Total and Expires stay blank rather than
    // showing "-".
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

// With neither a symbol nor a key the result is empty; the positions table then shows "?" and
// looks up no quote.
std::optional<std::string> position_symbol(const Position& p) {
  if (!p.symbol && p.positionKey) return p.positionKey->positionCode;
  return p.symbol;
}

std::optional<double> last_price(const AppState& state, const std::string& symbol) {
  const auto found = state.quotes.find(symbol);
  if (found == state.quotes.end()) return std::nullopt;
  const PriceQuote& q = found->second;
  if (q.last) return q.last;
  // The mid needs both sides: 185.50 and 185.52 give 185.51, while a bid alone gives no price.
  if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
  return std::nullopt;
}

std::string average_price_text(double average, std::optional<double> tick) {
  // A tick of zero or less counts as unknown.
  if (tick && *tick > 0) return cli::trading::price_text(average, tick);
  // Rounding first drops the long tail a division leaves: 33.333333 becomes 33.3333.
  return cli::trading::price_text(std::round(average * 1e4) / 1e4);
}

std::vector<MetricsItem> metrics_items(const AccountMetrics& m, int cols) {
  const auto value = [](const std::optional<double>& v) { return amount(v); };
  const auto pnl = m.openPl ? fmt::format("{:+.2f}", *m.openPl) : std::string("-");
  // Reduced to 1, -1 or 0, since it picks a colour; a missing P&L counts as 0.
  const double sign = m.openPl ? (*m.openPl > 0 ? 1.0 : (*m.openPl < 0 ? -1.0 : 0.0)) : 0.0;
  // Each item takes its label, a space and its value, with two spaces between items: "Equity
  // 125310.20" is 6 + 1 + 9 = 16. The empty case is separate because size() - 1 would wrap.
  const auto width = [](const std::vector<MetricsItem>& items) {
    std::size_t total = 0;
    for (const auto& item : items) total += item.label.size() + 1 + item.value.size();
    return items.empty() ? 0 : total + 2 * (items.size() - 1);
  };
  const auto limit = static_cast<std::size_t>(std::max(cols, 0));
  std::vector<MetricsItem> items{{"Equity", value(m.equity), 0},
                                 {"Cash", value(m.cashWithoutLoan), 0},
                                 {"Available funds", value(m.availableFunds), 0},
                                 {"Open P&L", pnl, sign},
                                 {"Initial margin", value(m.initialMargin), 0}};
  if (width(items) <= limit) return items;
  // These indexes depend on the order of the list above. If the short labels still do not fit,
  // whole items go from the end, so Equity is the last to disappear.
  items[2].label = "Avail";
  items[3].label = "P&L";
  items[4].label = "Margin";
  while (!items.empty() && width(items) > limit) items.pop_back();
  return items;
}

std::string time_of_day(std::string_view broker_time) {
  const auto wall = wall_time(broker_time);
  if (!wall) return printable(broker_time);
  // A '-' at index 8 marks IB's UTC form. An ISO stamp has a digit of the day there, so the two
  // cannot be confused.
  if (const auto at = instant(*wall, broker_time.size() > 8 && broker_time[8] == '-')) {
    return cli::local_clock(*at);
  }
  // A zone it does not know: the time of day as the broker wrote it.
  const date::hh_mm_ss clock{wall->at - std::chrono::floor<date::days>(wall->at)};
  return fmt::format("{:02}:{:02}:{:02}", clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::string quote_text(const PriceQuote& q, std::optional<double> tick) {
  const auto price = [&](const std::optional<double>& v) {
    return v ? cli::trading::price_text(*v, tick) : std::string("-");
  };
  // A missing size drops its " x " as well, whereas a missing price keeps its place as "-".
  const auto size = [](const std::optional<double>& v) {
    return v ? " x " + cli::trading::quantity_text(*v) : std::string();
  };
  return fmt::format("  bid {}{}  ask {}{}  last {}", price(q.bid), size(q.bid_size), price(q.ask),
                     size(q.ask_size), price(q.last));
}

std::vector<std::string> wrap_log_line(std::string_view line, int width) {
  constexpr std::size_t kIndent = 9;  // "hh:mm:ss "
  const std::string text = printable(line);
  // The byte offsets where characters start, and the end.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // The extra entry for the end lets `starts[end]` be read when a row reaches the last character.
  starts.push_back(text.size());
  const std::size_t chars = starts.size() - 1;
  const auto limit = static_cast<std::size_t>(std::max(width, 0));
  std::vector<std::string> rows;
  std::size_t at = 0;  // in characters
  // The second condition gives an empty line one empty row, so that it still takes up a place in
  // the log.
  while (at < chars || rows.empty()) {
    // The indent is dropped at widths up to 18, where it would take half the row or more. At 19, a
    // continuation row keeps 10 characters for text.
    const std::size_t indent = rows.empty() || limit <= kIndent * 2 ? 0 : kIndent;
    const std::size_t room = limit - indent;
    // A width of zero or less returns no rows; without this the loop would not advance.
    if (room == 0) break;
    std::size_t end = std::min(chars, at + room);
    if (end < chars) {
      // Break after the last space of the row's second half, if there is one.
      for (std::size_t c = end; c > at + room / 2; --c) {
        // The space stays on this row and the next begins with a word. With room for 40 from the
        // start, the break falls between 40 and 21 characters; with no space there, the word is
        // split at 40.
        if (text[starts[c - 1]] == ' ') {
          end = c;
          break;
        }
      }
    }
    rows.push_back(std::string(indent, ' ') + text.substr(starts[at], starts[end] - starts[at]));
    at = end;
  }
  return rows;
}

std::string stale_text(std::chrono::seconds age, int room) {
  std::string text = fmt::format("  stale: no update for {} s", age.count());
  // "  stale: no update for 151 s" is 28 characters, so 27 columns get the short form. cmp_greater
  // compares signed with unsigned correctly, even for a negative room.
  if (std::cmp_greater(text.size(), room)) text = fmt::format("  stale {} s", age.count());
  return text;
}

std::string fit(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string shown = printable_prefix(text, static_cast<std::size_t>(width));
  std::size_t chars = 0;
  for (char c : shown) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  // Padding is worked out from characters, since a byte count would pad accented text too little.
  // The min keeps the unsigned subtraction from wrapping.
  shown.append(static_cast<std::size_t>(width) -
                   std::min<std::size_t>(chars, static_cast<std::size_t>(width)),
               ' ');
  return shown;
}

Table pane_table(PaneKind kind, const AppState& state, int width) {
  // The widest layout, orders, takes 102 characters when wide (94 in nine columns and eight
  // spaces) and 79 when narrow. Widening a column means checking these sums against 110 and the
  // usual 80.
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
  // Rows are built at full column width whatever the pane's size, so this cut is what keeps them
  // inside it. A negative width is treated as zero before the cast to unsigned.
  const auto cut = [width](std::string& text) {
    text = printable_prefix(text, static_cast<std::size_t>(std::max(width, 0)));
  };
  cut(table.header);
  for (auto& row : table.rows) cut(row.text);
  return table;
}

}  // namespace velmo::tui
