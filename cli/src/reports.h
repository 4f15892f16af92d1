#pragma once
/// The four reports of velmo-cli, printed from the state a back end's connect returns.
/// Widths are minimum widths: long values push the row right and are never cut. Missing text
/// prints as "?", a missing number as 0 with the column's decimals.

#include <ostream>
#include <string>
#include <string_view>

#include "velmo/error.h"
#include "velmo/printable.h"
#include "velmo/state.h"

namespace velmo::cli {

// Every text from the broker is printed through velmo::printable (U+FFFD in place of each
// control character and ill-formed UTF-8 sequence), so that it cannot move the cursor, change
// colours or garble the terminal.

/// An error's display text made printable. A refused login quotes the platform's answer as
/// indented JSON whose texts are printable already: its line breaks are the program's own
/// and stay line breaks.
std::string error_text(const Error& error);

/// The reports a user can ask for by name.
enum class Report { Status, Positions, Orders, Accounts };
/// How many columns the text reports show; status and accounts have one form only.
enum class Layout { Normal, Wide };

/// "=== Account Status ===", the current account, its metrics and the position/order counts.
void print_status(const AppState& state, std::ostream& out);
/// One row per position: symbol, quantity, cost, cost basis.
void print_positions(const AppState& state, std::ostream& out);
/// One row per order: instrument, side, type, quantity, price, status.
void print_orders(const AppState& state, std::ostream& out);
/// "=== Accounts ===" and one line per account, " *" marking the current one.
void print_accounts(const AppState& state, std::ostream& out);

/// `-o wide`: account, symbol, instrument type, local symbol, quantity, cost, cost basis.
void print_positions_wide(const AppState& state, std::ostream& out);
/// `-o wide`: order id (the one a cancel takes), account, instrument, side, type, quantity,
/// filled quantity, price, stop, time in force, status. Without legs the price is the order's
/// own: its stop for a stop or trailing order, else its limit.
void print_orders_wide(const AppState& state, std::ostream& out);

/// The two lines above the rows of the orders report, and one order's row: a list of orders
/// prints as the header and the row of each (an empty one as "No pending orders.").
std::string orders_header(Layout layout);
std::string order_row(const Order& order, Layout layout);

/// One of the four above.
void print_report(Report report, const AppState& state, std::ostream& out,
                  Layout layout = Layout::Normal);

}  // namespace velmo::cli
