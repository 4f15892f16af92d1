/*
 * Renders the account state as plain-text reports. print_report picks a printer by report and
 * layout; the order printers take their heading and rows from orders_header and order_row, whose
 * column widths have to be kept equal by hand. Text values are wrapped in a small view type whose
 * formatter makes them printable before padding them, so a new text column should be wrapped the
 * same way. The printers only read the state, and an empty list of positions or orders yields one
 * sentence instead of a table.
 */
#include "reports.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace velmo::cli {

namespace {

/// A text column of a report. Texts come from the broker, so they are printed through
/// `printable`.
struct Text {
  // Only a view: the string behind it must live until the print call has finished. A temporary
  // passed within the same print statement does, but a Text stored from one would dangle.
  std::string_view value;
};

Text text(std::string_view value) { return Text{value}; }

// Only an absent value becomes "?"; a present but empty string stays empty.
Text text_or_unknown(const std::optional<std::string>& value) {
  return Text{value ? std::string_view(*value) : std::string_view("?")};
}

/// The position's symbol, else its key's position code.
std::optional<std::string> symbol_of(const Position& p) {
  // The symbol wins whenever it is present. With neither a symbol nor a key the result is empty
  // and the column shows "?".
  if (!p.symbol && p.positionKey) return p.positionKey->positionCode;
  return p.symbol;
}

// An account without the flag is reported as Live.
const char* paper_or_live(const Account& account) {
  return account.paperMoney.value_or(false) ? "Paper" : "Live";
}

}  // namespace
}  // namespace velmo::cli

/// Every text column goes through here: widths and alignment as for any text, applied to the
/// printable form of the value.
template <>
struct fmt::formatter<velmo::cli::Text> : fmt::formatter<std::string_view> {
  // Parsing is inherited, so specs such as {:<10} work unchanged. The specialization must come
  // before the first print that formats a Text, and outside this program's namespace, which is why
  // the namespace is closed and reopened around it.
  auto format(const velmo::cli::Text& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(velmo::printable(text.value), ctx);
  }
};

namespace velmo::cli {

// Login errors may span several lines. They are split at each newline and every piece is made
// printable by itself, so "a\nb" keeps its line break; all other errors pass through printable as
// a whole.
std::string error_text(const Error& error) {
  const std::string text = error.to_string();
  if (!error.is<Error::Login>()) return printable(text);
  std::string out;
  std::string_view rest = text;
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    out += printable(rest.substr(0, end));
    out += '\n';
    // Skips the newline as well, so the next search starts on the following line. After a trailing
    // newline the rest is empty and the loop ends.
    rest.remove_prefix(end + 1);
  }
  return out + printable(rest);
}

// The account and metrics sections are left out when the state lacks them; the two counts at the
// end are printed regardless.
void print_status(const AppState& state, std::ostream& out) {
  fmt::print(out, "=== Account Status ===\n");
  if (const auto& account = state.current_account) {
    fmt::print(out, "Account:  {} ({})\n", text(account->id),
               text_or_unknown(account->accountCode));
    fmt::print(out, "Type:     {}\n", paper_or_live(*account));
    if (account->currency) fmt::print(out, "Currency: {}\n", text(*account->currency));
  }
  if (const auto& metrics = state.metrics) {
    fmt::print(out, "\n--- Metrics ---\n");
    // Holds pointers into the state's metrics, so nothing is copied. The labels are padded by hand
    // to 17 characters to line the amounts up; a new label needs the same length.
    const std::pair<const char*, const std::optional<double>*> lines[] = {
        {"Equity:          ", &metrics->equity},
        {"Cash Balance:    ", &metrics->cashWithoutLoan},
        {"Available Funds: ", &metrics->availableFunds},
        {"Open P&L:        ", &metrics->openPl},
        {"Initial Margin:  ", &metrics->initialMargin},
    };
    for (const auto& [label, value] : lines) {
      // A metric that was not received loses its line, so it cannot be mistaken for a balance of
      // zero.
      if (*value) fmt::print(out, "{}{:>12.2f}\n", label, **value);
    }
  }
  fmt::print(out, "\nPositions: {}\nOrders:    {}\n", state.positions.size(), state.orders.size());
}

void print_positions(const AppState& state, std::ostream& out) {
  if (state.positions.empty()) {
    fmt::print(out, "No open positions.\n");
    return;
  }
  fmt::print(out, "{:<10} {:>8} {:>12} {:>12}\n{}\n", "Symbol", "Qty", "Cost", "Cost Basis",
             std::string(46, '-'));
  for (const Position& p : state.positions) {
    // Missing numbers print as zero here. The temporary from symbol_of lives until the end of this
    // statement, long enough for the view taken of it.
    fmt::print(out, "{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n", text_or_unknown(symbol_of(p)),
               p.quantity.value_or(0.0), p.cost.value_or(0.0), p.costBasis.value_or(0.0));
  }
}

void print_orders(const AppState& state, std::ostream& out) {
  if (state.orders.empty()) {
    fmt::print(out, "No pending orders.\n");
    return;
  }
  out << orders_header(Layout::Normal);
  for (const Order& o : state.orders) out << order_row(o, Layout::Normal);
}

void print_accounts(const AppState& state, std::ostream& out) {
  fmt::print(out, "=== Accounts ===\n");
  const std::optional<std::string> current = state.current_account_id();
  for (const Account& account : state.accounts) {
    // Joined into a named string because the Text built from it below needs storage that outlasts
    // the expression.
    const std::string assets =
        account.tradeAssetTypes ? fmt::format("{}", fmt::join(*account.tradeAssetTypes, ", ")) : "";
    // The star marks the current account; when there is none, the comparison fails for each row
    // and no star appears.
    fmt::print(out, "  {} ({}) - {} {}{}\n", text(account.id), text_or_unknown(account.accountCode),
               paper_or_live(account), text(assets), current == account.id ? " *" : "");
  }
}

namespace {

/// A number column that prints "-" when the value is absent, where 0 would be read as a price.
struct NumberOrDash {
  std::optional<double> value;
};

/// The instrument type of a position: its own, else that of the instrument the state holds for
/// its key.
std::optional<std::string> instrument_type_of(const AppState& state, const Position& p) {
  // The position's own type is preferred, which also spares the linear search through the
  // instruments.
  if (p.instrumentType) return p.instrumentType;
  if (!p.positionKey || !p.positionKey->instrumentId) return std::nullopt;
  for (const Instrument& instrument : state.instruments) {
    // The first instrument with a matching id decides; later ones are not looked at.
    if (instrument.id == p.positionKey->instrumentId) return instrument.type;
  }
  return std::nullopt;
}

// STOP must match exactly while TRAIL is a prefix, so "STOP_LIMIT" is not matched and such an
// order shows its limit price in the wide table. An absent type is not matched either.
bool is_stop_or_trailing(const std::optional<std::string>& type) {
  return type && (*type == "STOP" || type->starts_with("TRAIL"));
}

}  // namespace
}  // namespace velmo::cli

template <>
struct fmt::formatter<velmo::cli::NumberOrDash> : fmt::formatter<std::string> {
  // The number becomes text first, so the column's spec is a string spec, width and alignment, and
  // applies equally to "12.50" and "-". The two decimals are fixed here.
  auto format(const velmo::cli::NumberOrDash& n, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(n.value ? fmt::format("{:.2f}", *n.value) : "-",
                                               ctx);
  }
};

namespace velmo::cli {

void print_positions_wide(const AppState& state, std::ostream& out) {
  if (state.positions.empty()) {
    fmt::print(out, "No open positions.\n");
    return;
  }
  // The rule is the seven widths plus the six spaces between them, 86 + 6 = 92; changing a width
  // means changing this number, the heading and the row format together.
  fmt::print(out, "{:<12} {:<10} {:<10} {:<22} {:>8} {:>12} {:>12}\n{}\n", "Account", "Symbol",
             "Type", "Local Symbol", "Qty", "Cost", "Cost Basis", std::string(92, '-'));
  for (const Position& p : state.positions) {
    fmt::print(out, "{:<12} {:<10} {:<10} {:<22} {:>8.1f} {:>12.2f} {:>12.2f}\n",
               text_or_unknown(p.accountId), text_or_unknown(symbol_of(p)),
               text_or_unknown(instrument_type_of(state, p)), text_or_unknown(p.localSymbol),
               p.quantity.value_or(0.0), p.cost.value_or(0.0), p.costBasis.value_or(0.0));
  }
}

void print_orders_wide(const AppState& state, std::ostream& out) {
  if (state.orders.empty()) {
    fmt::print(out, "No pending orders.\n");
    return;
  }
  out << orders_header(Layout::Wide);
  for (const Order& o : state.orders) out << order_row(o, Layout::Wide);
}

// Returns the heading and its rule, both ending in a newline. Each layout's widths mirror the
// format string in order_row.
std::string orders_header(Layout layout) {
  if (layout == Layout::Normal) {
    return fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n{}\n", "Symbol", "Side", "Type",
                       "Qty", "Price", "Status", std::string(58, '-'));
  }
  // The eleven widths add up to 100, and ten separating spaces make the rule 110 long.
  return fmt::format(
      "{:<12} {:<12} {:<10} {:>6} {:>10} {:>8} {:>8} {:>10} {:>10} {:>4} {:>10}\n{}\n", "Id",
      "Account", "Symbol", "Side", "Type", "Qty", "Filled", "Price", "Stop", "TIF", "Status",
      std::string(110, '-'));
}

std::string order_row(const Order& o, Layout layout) {
  if (layout == Layout::Normal) {
    // Orders from Interactive Brokers carry no legs, only their own quantity and limit price.
    std::optional<double> quantity = o.quantity;
    std::optional<double> price = o.limitPrice;
    // Only the first leg is shown: its quantity and price replace the order's own, and further
    // legs do not appear in the row.
    if (o.legs && !o.legs->empty()) {
      quantity = o.legs->front().quantity;
      price = o.legs->front().price;
    }
    return fmt::format("{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}\n",
                       text_or_unknown(o.instrument), text_or_unknown(o.side),
                       text_or_unknown(o.type), quantity.value_or(0.0), price.value_or(0.0),
                       text_or_unknown(o.status));
  }
  std::optional<double> quantity = o.quantity;
  std::optional<double> filled = o.filledQuantity;
  // For an order without legs, a stop or trailing order shows its stop price under Price, since
  // that is the level it waits for; the Stop column repeats it.
  std::optional<double> price = is_stop_or_trailing(o.type) ? o.stopPrice : o.limitPrice;
  if (o.legs && !o.legs->empty()) {
    const OrderLeg& first = o.legs->front();
    quantity = first.quantity;
    price = first.price;
    // Unlike quantity and price, the order's own filled amount is kept when the leg reports none.
    if (first.filledQuantity) filled = first.filledQuantity;
  }
  // The chain id is the one a DXtrade cancel takes; Interactive Brokers sets both alike.
  const std::optional<std::string>& id = o.orderChainId ? o.orderChainId : o.orderId;
  // An absent price prints as 0.00 but an absent stop as "-". The time in force falls back to the
  // second field that may carry it.
  return fmt::format(
      "{:<12} {:<12} {:<10} {:>6} {:>10} {:>8.1f} {:>8.1f} {:>10.2f} {:>10} {:>4} {:>10}\n",
      text_or_unknown(id), text_or_unknown(o.account), text_or_unknown(o.instrument),
      text_or_unknown(o.side), text_or_unknown(o.type), quantity.value_or(0.0),
      filled.value_or(0.0), price.value_or(0.0), NumberOrDash{o.stopPrice},
      text_or_unknown(o.timeInForce ? o.timeInForce : o.tif), text_or_unknown(o.status));
}

void print_report(Report report, const AppState& state, std::ostream& out, Layout layout) {
  // In the order of Report's values.
  using Printer = void (*)(const AppState&, std::ostream&);
  // The enum's numeric value is the index, so a value added to Report needs an entry at the same
  // position in both tables.
  static constexpr Printer kPrinters[] = {print_status, print_positions, print_orders,
                                          print_accounts};
  // Status and accounts have no wide form and use the same printers in both layouts.
  static constexpr Printer kWidePrinters[] = {print_status, print_positions_wide, print_orders_wide,
                                              print_accounts};
  const auto& printers = layout == Layout::Wide ? kWidePrinters : kPrinters;
  printers[static_cast<std::size_t>(report)](state, out);
}

}  // namespace velmo::cli
