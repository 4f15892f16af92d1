// The scenario's timeline: changes to the gateway's orders and positions over time, as fills,
// new orders and cancels made elsewhere, and notices about the gateway's link to IB. Runs on
// the server thread only.
#pragma once

#include <tws/messages.h>
#include <velmo/sim/scenario.h>

#include <vector>

#include "gateway_core.h"

namespace velmo::sim {

/// Applies one step to the gateway's state and returns what every connection is told.
std::vector<tws::IncomingMessage> apply_timeline_step(GatewayCore& core, const TimelineStep& step);

}  // namespace velmo::sim
