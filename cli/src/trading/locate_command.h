#pragma once
/// `velmo-cli locate SYMBOL QUANTITY`, `locate accept OFFER_ID`, `locate decline OFFER_ID`:
/// DXtrade's short locates. A request waits for the platform's offer (price per share, total
/// cost, expiry); an accept or decline for the push that confirms it.

#include <string>

#include "trading/action_run.h"
#include "trading/trade_options.h"
#include "velmo/types.h"

namespace velmo::cli::trading {

/// "Locate offer 7: 100 AAPL at 0.05 per share, total 5.00, expires 2027-01-03T15:00:00Z".
std::string locate_offer_line(const ShortLocateRequest& request);

/// The whole locate command (request, accept or decline as `options.action` says).
int run_locate(TradeContext& context, const TradeOptions& options);

}  // namespace velmo::cli::trading
