#pragma once
/// Applying decoded push messages to the application state, as the push channel's handshake
/// and the session bootstrap do with the messages they read.

#include "dxtrade/decode/types.h"
#include "velmo/state.h"

namespace velmo::dxtrade::ws {

/// Turns `message` into its `BrokerEvent`s and applies each to `state`, in order.
void apply_message(AppState& state, types::DxTradeMessage message);

}  // namespace velmo::dxtrade::ws
