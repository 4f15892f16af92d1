// Trading lists pushed by the platform: orders (with their fix-ups), positions, instruments.
#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types::detail {

namespace {

// The text of a pushed order that says why it was rejected (or cancelled): "rejectReason",
// else "reason", when one is a string. An order written as an array of values has none.
std::optional<std::string> reason_of(const json& order) {
  if (!order.is_object()) return std::nullopt;
  for (const char* name : {"rejectReason", "reason"}) {
    const auto it = order.find(name);
    if (it != order.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

DxTradeMessage decode_orders(WsEnvelope& env, const std::string& account_id) {
  if (debug_enabled())
    diag("[ws] ORDERS raw body: {}", printable(compact_json(env.body), Unsafe::kEscape));
  std::vector<std::optional<std::string>> reasons;
  if (env.body.is_array()) {
    for (const json& order : env.body) reasons.push_back(reason_of(order));
    while (!reasons.empty() && !reasons.back()) reasons.pop_back();
  }
  return decode_body<std::vector<Order>>(
      env, "Failed to parse ORDERS body", [&](std::vector<Order> orders) {
        for (auto& order : orders) fix_up_order(order, account_id);
        return DxTradeMessage{
            DxTradeMessage::Orders{account_id, std::move(orders), std::move(reasons)}};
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
