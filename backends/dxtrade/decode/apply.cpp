#include "dxtrade/decode/apply.h"

namespace velmo::dxtrade::ws {

void apply_message(AppState& state, types::DxTradeMessage message) {
  for (auto& event : std::move(message).into_broker_events()) state.apply(std::move(event));
}

}  // namespace velmo::dxtrade::ws
