#pragma once
/// The order ticket as the trader reads it ("BUY 10 AAPL LMT 150.25 DAY") and the checks an
/// order's input passes before anything is sent: the values themselves (before connecting) and
/// the limit price against the instrument's price increment.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/order_request.h"

namespace velmo::cli::trading {

/// `text` with ASCII letters in lower or upper case (status words, option values).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

/// A quantity in its shortest round-trip form ("10", "12.5").
std::string quantity_text(double quantity);

/// A price with two decimals, or as many as `tick` needs (as many as the price itself needs
/// when no tick is known), at most eight.
std::string price_text(double price, std::optional<double> tick = std::nullopt);

/// "{SIDE} {QTY} {SYMBOL} {MKT | LMT price} {TIF}"; the symbol made printable.
std::string ticket_text(const OrderRequest& request, std::optional<double> tick = std::nullopt);

/// A decimal number typed by the trader ("10", "150.25", "1e3"); nothing when it is no number.
/// "inf" and "nan" parse, and the input checks refuse them.
std::optional<double> parse_decimal(std::string_view text);

/// Why the symbol cannot be traded as typed (empty, or holding what a terminal would act on),
/// else nothing.
std::optional<std::string> check_symbol(std::string_view symbol);

/// Why the order's values are refused before any contact with the broker, else nothing: the
/// symbol as check_symbol says, a quantity and a limit price that are finite and above 0.
std::optional<std::string> check_order_input(std::string_view symbol, double quantity,
                                             std::optional<double> limit_price);

/// The limit price on the instrument's price increment. A price on it comes back (cleaned of
/// binary noise); one off it is refused, naming the nearest valid prices, unless `round` asks
/// to round it toward the trader's safety: a buy down, a sell up. A rounded price of 0 is
/// refused as well.
std::expected<double, std::string> fit_to_tick(double limit_price, double increment, OrderSide side,
                                               bool round);

/// `quantity` rounded down to a whole multiple of `increment` (an increment that is not above
/// 0 counts as 1, whole units).
double floor_to_increment(double quantity, double increment);

}  // namespace velmo::cli::trading
