#pragma once
// Shared by the push-message decoders: the per-type body decoders the envelope dispatch calls.
// The wire structures are read with the JSON toolkit (json/read.h), tolerant of members they
// do not know. Their numeric members are read with `RecordReader::number`: a number written
// as text is that number, and one unreadable figure leaves that member absent (with a debug
// line) instead of losing the message; every other member keeps its JSON type strictly.

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/decode/types.h"
#include "json/read.h"
#include "json/records.h"
#include "velmo/debug.h"
#include "velmo/json.h"

namespace velmo::dxtrade::types {

/// An account as a member or list element of a body (see `DxTradeAccount::from_json`).
json_read::Result read_value(const nlohmann::json& v, DxTradeAccount& out);

}  // namespace velmo::dxtrade::types

namespace velmo::dxtrade::types::detail {

using json_read::Result;
using nlohmann::json;
using Reader = json_read::RecordReader<json>;

/// Writes a "[ws] ..." line when the decoding module's debug switch is on.
inline constexpr DebugLines<&debug_enabled> debug_line{};

/// The result for a body that did not fit its type (or a type nobody decodes).
DxTradeMessage unhandled(WsEnvelope& env);

/// As `unhandled`, after the debug line "[ws] {what}: {why}".
DxTradeMessage failed(WsEnvelope& env, std::string_view what, const std::string& why);

/// Reads a whole body as T, or gives the failure line "[ws] {what}: ..." and `Unhandled`.
template <class T, class Make>
DxTradeMessage decode_body(WsEnvelope& env, std::string_view what, Make make) {
  auto body = json_read::read<T>(env.body);
  if (!body) return failed(env, what, body.error().text());
  return make(std::move(*body));
}

// Body decoders, one per message type (or family of types); `account_id` is the envelope's
// account id text.
DxTradeMessage decode_accounts(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_account_switched(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_account_metrics(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_orders(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_positions(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_instruments(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_quotes(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_trades(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_summaries(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_default_routes(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_user_settings(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_destinations(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_orders(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_update(WsEnvelope& env, const std::string& account_id);

/// `epoch_ms_to_iso(ms)`, the same text, without its stream formatting for the common years.
std::string order_time_text(std::int64_t ms);

/// Fills what the platform leaves out of pushed orders (account, instrument, side, tif and the
/// two time texts), only where the order has no value of its own.
void fix_up_order(Order& order, const std::string& account_id);

}  // namespace velmo::dxtrade::types::detail
