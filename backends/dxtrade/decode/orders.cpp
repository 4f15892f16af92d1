// Trading lists pushed by the platform: orders (with their fix-ups), positions, instruments.
#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types::detail {

DxTradeMessage decode_orders(WsEnvelope& env, const std::string& account_id) {
  if (debug_enabled())
    diag("[ws] ORDERS raw body: {}", printable(compact_json(env.body), Unsafe::kEscape));
  return decode_body<std::vector<Order>>(
      env, "Failed to parse ORDERS body", [&](std::vector<Order> orders) {
        for (auto& order : orders) fix_up_order(order, account_id);
        return DxTradeMessage{DxTradeMessage::Orders{account_id, std::move(orders)}};
      });
}

DxTradeMessage decode_positions(WsEnvelope& env, const std::string& account_id) {
  if (debug_enabled())
    diag("[ws] POSITIONS raw body: {}", printable(compact_json(env.body), Unsafe::kEscape));
  return decode_body<std::vector<Position>>(
      env, "Failed to parse POSITIONS body", [&](std::vector<Position> positions) {
        return DxTradeMessage{DxTradeMessage::Positions{account_id, std::move(positions)}};
      });
}

DxTradeMessage decode_instruments(WsEnvelope& env, const std::string&) {
  return decode_body<std::vector<Instrument>>(
      env, "Failed to parse INSTRUMENTS body", [](std::vector<Instrument> instruments) {
        return DxTradeMessage{DxTradeMessage::Instruments{std::move(instruments)}};
      });
}

}  // namespace velmo::dxtrade::types::detail
