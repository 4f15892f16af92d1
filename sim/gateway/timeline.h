// The scenario's timeline: changes to the gateway's orders and positions over time, as fills,
// new orders and cancels made elsewhere, and notices about the gateway's link to IB. Runs on
// the server thread only.
#pragma once

#include <tws/messages.h>
#include <velmo/sim/scenario.h>

#include <vector>

#include "gateway_core.h"

namespace velmo::sim {

/// Books every execution among `messages` in the account's position of its contract (a buy
/// adds, a sell takes away; a first fill opens it at the fill price) and returns the
/// POSITION_DATA of the position after each.
std::vector<tws::IncomingMessage> book_fills(GatewayCore& core,
                                             const std::vector<tws::IncomingMessage>& messages);

/// Applies one step to the gateway's state and returns what every connection is told (a
/// fill's POSITION_DATA only those with the positions subscription open).
std::vector<tws::IncomingMessage> apply_timeline_step(GatewayCore& core, const TimelineStep& step);

}  // namespace velmo::sim
