/*
 * Turns an AppState into JSON text in two ways. report_json_line picks a document builder by
 * report, lets it convert the state through the core's converters and serializes the result with
 * compact_json. orders_json_line instead joins texts that order_json_text has already serialized,
 * so a change to the shape of orders_json has to be repeated there by hand.
 */
#include "json_reports.h"

#include "velmo/json.h"

namespace velmo::cli {

namespace {

using Json = nlohmann::ordered_json;

Json account_json(const Account& account, bool current) {
  Json j = account_to_json(account);
  j["current"] = current;
  return j;
}

}  // namespace

Json status_json(const AppState& state) {
  Json j = Json::object();
  j["account"] = state.current_account ? account_json(*state.current_account, true) : Json(nullptr);
  j["metrics"] = state.metrics ? metrics_to_json(*state.metrics) : Json(nullptr);
  j["positionCount"] = state.positions.size();
  j["orderCount"] = state.orders.size();
  return j;
}

Json positions_json(const AppState& state) {
  Json list = Json::array();
  for (const Position& p : state.positions) list.push_back(position_to_json(p));
  return Json{{"positions", std::move(list)}};
}

Json orders_json(const AppState& state) {
  Json list = Json::array();
  for (const Order& o : state.orders) list.push_back(order_to_json(o));
  return Json{{"orders", std::move(list)}};
}

Json accounts_json(const AppState& state) {
  const std::optional<std::string> current = state.current_account_id();
  Json list = Json::array();
  // With no current account the optional is empty and equals no id, so every entry gets "current":
  // false.
  for (const Account& a : state.accounts) list.push_back(account_json(a, current == a.id));
  return Json{{"accounts", std::move(list)}};
}

std::string order_json_text(const Order& order) { return compact_json(order_to_json(order)); }

std::string orders_json_line(const std::vector<std::string>& orders) {
  // 13 is the 11 characters of {"orders":[ plus the 2 of ]}. Each order adds its length and one
  // for a comma, one byte more than a non-empty list needs.
  std::size_t size = 13;
  for (const std::string& o : orders) size += o.size() + 1;
  std::string line;
  line.reserve(size);
  line += "{\"orders\":[";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (i != 0) line += ',';
    line += orders[i];
  }
  return line += "]}";
}

std::string report_json_line(Report report, const AppState& state) {
  // In the order of Report's values.
  using Writer = Json (*)(const AppState&);
  // The enum value is the index, so a new Report value needs its writer at the same position.
  static constexpr Writer kWriters[] = {status_json, positions_json, orders_json, accounts_json};
  return compact_json(kWriters[static_cast<std::size_t>(report)](state));
}

}  // namespace velmo::cli
