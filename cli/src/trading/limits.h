#pragma once
/// The fat-finger limits of the [trading] table, checked on an order before it is sent.
/// Every limit is inclusive: an order exactly at a limit passes.

#include <optional>
#include <string>

#include "velmo/config.h"
#include "velmo/order_request.h"
#include "velmo/types.h"

namespace velmo::cli::trading {

/// Whether checking `request` against `limits` needs a quote: the notional of a market order,
/// and the deviation of a limit price.
bool limits_need_quote(const TradingConfig& limits, const OrderRequest& request);

/// Why `request` is refused by `limits`, else nothing. The notional is the quantity times the
/// limit price, or for a market order times the ask (buy) or the bid (sell) of `quote`; the
/// deviation compares the limit price with the quote's last trade, else its mid-price. A limit
/// that needs a price `quote` does not hold refuses the order.
std::optional<std::string> check_limits(const TradingConfig& limits, const OrderRequest& request,
                                        const std::optional<PriceQuote>& quote);

}  // namespace velmo::cli::trading
