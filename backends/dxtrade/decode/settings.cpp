// The user's default order routes and saved settings, as the platform pushes them.
#include <fmt/ranges.h>

#include <map>

#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types::detail {

namespace {

struct DefaultRoutesBody {
  RouteMap defaultRoutes;
};

// A body without "defaultRoutes" fails here, so it ends as `Unhandled` and not as a message with
// an empty table.
Result read_value(const json& v, DefaultRoutesBody& out) {
  Reader r(v, "DefaultRoutesBody");
  r.required("defaultRoutes", out.defaultRoutes);
  return r.finish();
}

struct UserSettingsBody {
  SettingsMap settings;
};

Result read_value(const json& v, UserSettingsBody& out) {
  Reader r(v, "UserSettingsBody");
  r.required("settings", out.settings);
  return r.finish();
}

// Sorted, so the line reads the same for the same table.
std::string render_routes(const RouteMap& routes) {
  // Both levels are copied into ordered maps: account ids come out in key order, and so do the
  // instrument types under each account. The caller's table is left as it was.
  std::map<std::string, std::map<std::string, std::string>> sorted;
  for (const auto& [account, by_type] : routes)
    sorted[account].insert(by_type.begin(), by_type.end());
  return fmt::format("{}", sorted);
}

}  // namespace

DxTradeMessage decode_default_routes(WsEnvelope& env, const std::string&) {
  return decode_body<DefaultRoutesBody>(
      env, "Failed to parse ZODU_DEFAULT_BROKERAGE_ROUTING", [](DefaultRoutesBody b) {
        // Rendering copies the whole table, so it is done only with debug on. It has to come
        // before the return below, which moves the routes out of `b`.
        if (debug_enabled())
          diag("[ws] DEFAULT_ROUTES: {}",
               printable(render_routes(b.defaultRoutes), Unsafe::kEscape));
        return DxTradeMessage{DxTradeMessage::DefaultRoutes{std::move(b.defaultRoutes)}};
      });
}

DxTradeMessage decode_user_settings(WsEnvelope& env, const std::string&) {
  return decode_body<UserSettingsBody>(
      env, "Failed to parse USER_SETTINGS", [](UserSettingsBody b) {
        // Only the number of settings is logged, not their content, and it is read before the map
        // is moved away.
        debug_line("[ws] USER_SETTINGS: {} keys", b.settings.size());
        return DxTradeMessage{DxTradeMessage::UserSettings{std::move(b.settings)}};
      });
}

}  // namespace velmo::dxtrade::types::detail
