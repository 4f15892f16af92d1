// The trading side of the simulated platform's HTTP API: orders (with the pre-check), cancels,
// position closes, symbol search, instrument details, quote subscriptions, the order-history
// request and short locates. Each handler checks what it was sent, changes the account's books
// in ServerState and pushes the result on the session's push channels, as the platform does:
// answers only say that a request was taken, what it did arrives as push messages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "routes.h"

namespace velmo::sim::dxtrade::trading {

Answer precheck_order(RouteContext& context, const ApiRequest& request);
Answer place_order(RouteContext& context, const ApiRequest& request);
Answer cancel_order(RouteContext& context, const ApiRequest& request);
Answer close_position(RouteContext& context, const ApiRequest& request);
Answer search_symbol(RouteContext& context, const ApiRequest& request);
Answer instrument_info(RouteContext& context, const ApiRequest& request);
Answer subscribe_instruments(RouteContext& context, const ApiRequest& request);
Answer subscribe_market_data(RouteContext& context, const ApiRequest& request);
Answer order_history(RouteContext& context, const ApiRequest& request);
Answer issue_short_locate(RouteContext& context, const ApiRequest& request);
Answer accept_short_locate(RouteContext& context, const ApiRequest& request);
Answer decline_short_locate(RouteContext& context, const ApiRequest& request);

/// After the quotes of `symbols` moved: executes every working order of those symbols that is
/// marketable now, in every account, and returns what tells the clients (per account whose
/// books changed: ORDERS, POSITIONS, ACCOUNT_METRICS).
std::vector<push::Outgoing> execute_resting_orders(ServerState& state,
                                                   const std::set<std::string>& symbols);

}  // namespace velmo::sim::dxtrade::trading
