// The envelope of one push message (type, account id, body) and the dispatch of its body to
// the decoder of its type.
#include <algorithm>
#include <array>
#include <utility>

#include "dxtrade/decode/decoders.h"

namespace velmo::dxtrade::types {

using detail::json;

std::string value_to_string(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);  // numbers in the writer's decimal form, the rest as JSON
}

std::expected<WsEnvelope, Error> WsEnvelope::from_json(json value) {
  detail::Reader r(value, "WsEnvelope");
  WsEnvelope env;
  r.required("type", env.type);
  r.defaulted("accountId", env.account_id);
  r.defaulted("body", env.body);
  if (auto read = r.finish(); !read) return std::unexpected(Error::json(read.error().text()));
  return env;
}

std::expected<WsEnvelope, Error> WsEnvelope::parse(std::string_view text) {
  // Only the envelope's own members must be unique; a body with a repeated member keeps the
  // later one, as the parser does by itself.
  auto value = parse_json(text, RepeatedMembers::refused_in_outermost);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_json(std::move(*value));
}

namespace {

using Decoder = DxTradeMessage (*)(WsEnvelope&, const std::string&);

struct Route {
  std::string_view type;
  Decoder decode;
};

// One decoder per message type the client understands; everything else is Unhandled.
constexpr std::array kDecoders = {
    Route{"ACCOUNTS", detail::decode_accounts},
    Route{"ACCOUNT_SWITCHED", detail::decode_account_switched},
    Route{"ACCOUNT_METRICS", detail::decode_account_metrics},
    Route{"ORDERS", detail::decode_orders},
    Route{"POSITIONS", detail::decode_positions},
    Route{"QUOTE", detail::decode_quotes},
    Route{"TRADE", detail::decode_trades},
    Route{"SUMMARY", detail::decode_summaries},
    Route{"SHORT_LOCATE_DESTINATIONS", detail::decode_short_locate_destinations},
    Route{"SHORT_LOCATE_ORDER", detail::decode_short_locate_orders},
    Route{"SHORT_LOCATE_UPDATE", detail::decode_short_locate_update},
    Route{"SHORT_LOCATE_QUOTE", detail::decode_short_locate_update},
    Route{"SHORT_LOCATE_STATUS", detail::decode_short_locate_update},
    Route{"SHORT_LOCATE_REQUEST", detail::decode_short_locate_update},
    Route{"INSTRUMENTS", detail::decode_instruments},
    Route{"ZODU_DEFAULT_BROKERAGE_ROUTING", detail::decode_default_routes},
    Route{"USER_SETTINGS", detail::decode_user_settings},
};

}  // namespace

DxTradeMessage WsEnvelope::into_message() && {
  // Computed once, before the body is decoded; ACCOUNT_SWITCHED alone ignores it.
  const std::string account_text = value_to_string(account_id);
  auto route = std::ranges::find(kDecoders, type, &Route::type);
  if (route == kDecoders.end()) return detail::unhandled(*this);
  return route->decode(*this, account_text);
}

}  // namespace velmo::dxtrade::types

namespace velmo::dxtrade::types::detail {

DxTradeMessage unhandled(WsEnvelope& env) {
  return {DxTradeMessage::Unhandled{std::move(env.type), std::move(env.body)}};
}

DxTradeMessage failed(WsEnvelope& env, std::string_view what, const std::string& why) {
  debug_line("[ws] {}: {}", what, why);
  return unhandled(env);
}

}  // namespace velmo::dxtrade::types::detail
