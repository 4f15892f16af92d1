#pragma once
// The direct reader of push messages against the general path, message by message: shared by
// the decoding tests and the push fuzz target.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dxtrade/decode/types.h"

namespace velmo::dxtrade::types {

// The message the general path makes of one part, or none when the part does not decode.
inline std::optional<DxTradeMessage> general(std::string_view part) {
  auto envelope = WsEnvelope::parse(part);
  if (!envelope) return std::nullopt;
  return std::move(*envelope).into_message();
}

// Field by field, for the variants the direct reader makes; "" when they agree.
inline std::string difference(const DxTradeMessage& direct, const DxTradeMessage& expected) {
  if (direct.index() != expected.index())
    return "variant " + std::to_string(direct.index()) + " vs " + std::to_string(expected.index());
  if (const auto* d = std::get_if<DxTradeMessage::Orders>(&direct.value)) {
    const auto& e = std::get<DxTradeMessage::Orders>(expected.value);
    if (d->account_id != e.account_id) return "orders' account id";
    if (d->orders != e.orders) return "orders";
    if (d->reasons != e.reasons) return "order reasons";
    return "";
  }
  if (const auto* d = std::get_if<DxTradeMessage::Positions>(&direct.value)) {
    const auto& e = std::get<DxTradeMessage::Positions>(expected.value);
    if (d->account_id != e.account_id) return "positions' account id";
    return d->positions == e.positions ? "" : "positions";
  }
  if (const auto* d = std::get_if<DxTradeMessage::Quotes>(&direct.value))
    return d->quotes == std::get<DxTradeMessage::Quotes>(expected.value).quotes ? "" : "quotes";
  if (const auto* d = std::get_if<DxTradeMessage::Trades>(&direct.value))
    return d->quotes == std::get<DxTradeMessage::Trades>(expected.value).quotes ? "" : "trades";
  return "the direct reader made variant " + std::to_string(direct.index());
}

}  // namespace velmo::dxtrade::types
