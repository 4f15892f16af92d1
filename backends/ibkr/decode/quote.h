#pragma once
/// One market-data item of the TWS API client -> what it changes in velmo's PriceQuote.
///
/// Delayed ticks (66-71, 88) fold onto the live ones, so a quote looks the same whichever kind
/// the account gets; whether it is delayed is told apart by tick_says_delayed.

#include <tws/client.h>

#include <optional>
#include <string>

#include "velmo/types.h"

namespace velmo::ibkr {

/// The quote update one item brings for `symbol`: bid, ask or last with the size that travels
/// with it, a size alone, the last trade's time (tick 45/88, Unix seconds, as milliseconds like
/// the other platform's time stamps) or the minimum tick. std::nullopt when the item changes
/// none of these (volume, high, low, close, exchanges, a "no data" price of -1, warnings).
std::optional<PriceQuote> quote_from_tick(const std::string& symbol, const tws::MarketData& item);

/// True when the item says the stream delivers delayed data: MARKET_DATA_TYPE 3 or 4, or the
/// 10167 warning that comes before delayed ticks.
bool tick_says_delayed(const tws::MarketData& item);

}  // namespace velmo::ibkr
