#pragma once
/// `velmo-cli close SYMBOL [--half | --quantity N] [--limit PRICE]`: closes the current
/// account's position in SYMBOL, never by more than it holds. Interactive Brokers, whose
/// close_position refuses by design: an opposite order sized from the position. DXtrade: the
/// platform's close for the whole position at market, an opposite order marked CLOSING for
/// part of it or at a limit.

#include <expected>
#include <optional>
#include <string>

#include "trading/action_run.h"
#include "trading/trade_options.h"

namespace velmo::cli::trading {

/// The state's position in `symbol` that holds a quantity, or null.
const Position* find_position(const AppState& state, const std::string& symbol);

/// How much to close of a position of `position` (signed): all of it, half of it (rounded down
/// to `half_increment`), or `quantity` (rounded down to `quantity_increment` when given). A
/// quantity above the position is refused, and so is a size that comes to 0.
std::expected<double, std::string> close_size(double position, bool half,
                                              std::optional<double> quantity, double half_increment,
                                              std::optional<double> quantity_increment);

/// The whole close command.
int run_close(TradeContext& context, const TradeOptions& options);

}  // namespace velmo::cli::trading
