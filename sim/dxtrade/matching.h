// How the simulated platform executes orders: what an order may trade at the current quote,
// and what a fill does to the order, the account's positions and its metrics. Pure functions
// on the platform's JSON records, so the rules are tested without a server.
//
// Quantities in order records are signed (a sell is negative); "filledQuantity" and
// "remainingQuantity" are not. A fill's quantity is signed the same way.
#pragma once

#include <velmo/sim/dxtrade/scenario.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmo::sim::dxtrade::matching {

struct Fill {
  /// Signed: above 0 bought, below 0 sold.
  double quantity = 0;
  double price = 0;
};

/// A number as the platform writes it: a whole number as an integer, anything else as is.
Json number(double value);

/// What `order` (a record: "side", else the sign of "quantity"; "type", "limitPrice",
/// "remainingQuantity") could trade now
/// against `quote`: nothing when it is not marketable (a limit below the ask for a buy, above
/// the bid for a sell; any order type but MARKET and LIMIT; no price on its side of the
/// quote) or has nothing left to fill; else at the ask (buy) or the bid (sell), at most the
/// "askSize" / "bidSize" the quote shows.
std::optional<Fill> marketable_part(const Json& order, const std::optional<Json>& quote);

/// Records a fill in the order: filled and remaining quantities (the order's and its leg's),
/// the average price, the status (COMPLETED and final when nothing remains, else
/// PARTIALLY_FILLED), the version and the times.
void record_fill(Json& order, const Fill& fill, std::int64_t now);

/// Executes what of `order` trades now against `quote` and records it; returns the fill, if
/// any. The time in force decides the rest: an IOC order cancels what did not fill, a FOK
/// order that cannot fill whole is cancelled without a fill, any other keeps working.
std::optional<Fill> execute(Json& order, const std::optional<Json>& quote, std::int64_t now);

/// Ends an order: `status` (CANCELED, REJECTED...), final, version + 1, and the reason when
/// one is given (as "rejectReason").
void finish_order(Json& order, const std::string& status, std::int64_t now,
                  const std::optional<std::string>& reason = std::nullopt);

/// The position code of a position record: "positionKey" is an object or [instrumentId, code].
std::string position_code(const Json& position);

/// Applies a fill of `symbol` to the account's positions: the position named by
/// `position_code` (else the first of the symbol) grows, shrinks (leaving at zero) or turns
/// over; without one a new position opens, coded "{symbol}-{id}" with `instrument_id` in its
/// key.
void apply_to_positions(AccountSpec& account, const std::string& symbol,
                        const std::optional<std::string>& position_code, const Json& instrument_id,
                        const Fill& fill, std::int64_t id, std::int64_t now);

/// Applies a fill to the account's metrics, when it has any: a buy takes its cost from the
/// available funds and the cash, a sell adds its proceeds.
void apply_to_metrics(AccountSpec& account, const Fill& fill);

/// Why the platform's risk check rejects a buy of `notional`: the account's available funds
/// are smaller. Nothing for an account without that figure.
std::optional<std::string> insufficient_funds(const AccountSpec& account, double notional);

/// The text of an insufficient-funds rejection.
std::string insufficient_funds_reason(double notional, std::optional<double> available);

/// Why `price` is not a valid limit of `instrument`: not a whole multiple of its
/// "priceIncrement". Nothing when it is, or when the instrument has no increment.
std::optional<std::string> price_increment_problem(const Json& instrument, double price);

}  // namespace velmo::sim::dxtrade::matching
