#pragma once
/// The text of the screen's tables (positions, orders, fills, short locates), cut to a width:
/// no ncurses, so tests read them from constructed states. Broker text goes through
/// velmo::printable. Missing text shows as "?", a missing number as "-".

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "velmo/state.h"

namespace velmo::tui {

enum class PaneKind { positions, orders, fills, locates, messages };

/// "Positions", "Orders", "Fills today", "Short locates", "Messages".
std::string_view pane_title(PaneKind kind);

struct TableRow {
  std::string text;
  /// The symbol Enter makes active, when the row has one.
  std::optional<std::string> symbol;
  /// Gain (> 0) or loss (< 0) the row shows, for its colour.
  double sign = 0;
};

struct Table {
  std::string header;
  std::vector<TableRow> rows;
};

/// The table of a pane (messages excepted: they are the message log's lines), its columns
/// widened when `width` allows; every line at most `width` characters.
Table pane_table(PaneKind kind, const AppState& state, int width);

/// The position's symbol, else its key's position code.
std::optional<std::string> position_symbol(const Position& position);

/// The last price of `symbol` in the state's quotes: the last trade, else the mid of bid and
/// ask.
std::optional<double> last_price(const AppState& state, const std::string& symbol);

/// An average price (a position's cost per share, an order's fill): with the digits of the
/// instrument's tick when known, else rounded to at most four decimals (at least two).
std::string average_price_text(double average, std::optional<double> tick = std::nullopt);

/// One item of the metrics line: "Equity" and "125310.20", the sign of an open P&L.
struct MetricsItem {
  std::string label;
  std::string value;
  double sign = 0;
};

/// The metrics line's items for `cols` columns, two spaces between two: the long labels when
/// they fit, else the short ones, else as many whole items as fit (a number is never cut).
std::vector<MetricsItem> metrics_items(const AccountMetrics& metrics, int cols);

/// A broker's time stamp as the time of day on the local clock the header shows (HH:MM:SS):
/// IB's "20250102 09:30:01 US/Eastern" (or "20250102-09:30:01", UTC) and ISO 8601 times
/// ("2025-01-02T14:30:01.5Z", "…+01:00"). A zone it does not know keeps the broker's time of
/// day; text it cannot read is shown as it came, made printable.
std::string time_of_day(std::string_view broker_time);

/// The prices of the quote line after the symbol: "  bid 185.50 x 300  ask 185.52 x 200  last
/// 185.51", each price with the digits of `tick`.
std::string quote_text(const PriceQuote& quote, std::optional<double> tick);

/// The quote line's note on a quote with no update for `age`, in `room` columns:
/// "  stale: no update for 151 s", else "  stale 151 s" (the figure and its unit never cut).
std::string stale_text(std::chrono::seconds age, int room);

/// One message log line in rows of at most `width` characters: the first as it starts, the
/// others indented under the text after the clock ("hh:mm:ss "), broken after a space where
/// one is near the end, so that a long reason is read whole rather than cut.
std::vector<std::string> wrap_log_line(std::string_view line, int width);

/// `text` cut or padded to exactly `width` characters.
std::string fit(std::string_view text, int width);

}  // namespace velmo::tui
