/*
 * Builds the texts sent on a push channel. Scenario data becomes JSON envelopes, account_burst
 * puts them in sending order tagged with their type, and to_websocket_messages frames each one
 * with its length. The functions hold no shared state apart from a random generator per thread,
 * and two faults alter the result: one inside the ORDERS body, one at the framing step.
 */
#include "push_messages.h"

#include <random>

namespace velmo::sim::dxtrade::push {
namespace {

/// The account's "id" exactly as the scenario wrote it (text or number).
Json account_id_json(const Scenario& scenario, const std::string& id) {
  // Keeps a numeric id a number in the envelope; an id the scenario doesn't know is sent as text.
  const AccountSpec* account = scenario.find_account(id);
  return account != nullptr ? account->account.at("id") : Json(id);
}

}  // namespace

// Counts UTF-16 code units rather than bytes: "é" is two bytes but one unit, an emoji of four
// bytes is two units. A byte that doesn't start a well-formed sequence counts as one unit and the
// scan moves on by one, so malformed input still ends.
std::size_t message_length(std::string_view message) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < message.size();) {
    const auto lead = static_cast<unsigned char>(message[i]);
    std::size_t width = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
    } else if (lead >= 0xE0) {
      width = 3;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      width = 2;
    }
    // Checked first so that the loop below never reads past the end when a sequence is cut off.
    bool valid = i + width <= message.size();
    for (std::size_t k = 1; valid && k < width; ++k) {
      valid = (static_cast<unsigned char>(message[i + k]) & 0xC0) == 0x80;
    }
    if (!valid || lead >= 0xF5 || (lead >= 0x80 && lead < 0xC2)) width = 1;
    // A character beyond the Basic Multilingual Plane is a surrogate pair: two units.
    units += width == 4 ? 2 : 1;
    i += width;
  }
  return units;
}

std::string frame(std::string_view message) {
  // The marker counts the message alone, not itself or the bar: {"a":1} becomes 7|{"a":1}.
  return std::to_string(message_length(message)) + "|" + std::string(message);
}

std::string envelope(std::string_view type, const Json& account_id, Json body) {
  Json out = Json::object();
  out["type"] = type;
  // A null id leaves the member out altogether, for messages that belong to no account.
  if (!account_id.is_null()) out["accountId"] = account_id;
  out["body"] = std::move(body);
  return out.dump();
}

std::string new_tracking_id() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    // Hyphens go in before digits 8, 12, 16 and 20, which gives groups of 8-4-4-4-12.
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    int digit = static_cast<int>(random() % 16);
    if (i == 12) digit = 4;                  // version 4
    // Keeps the two low random bits, so the digit is 8, 9, a or b: 13 & 3 is 1, giving 9.
    if (i == 16) digit = 8 | (digit & 0x3);  // RFC 4122 variant
    id += kHex[digit];
  }
  return id;
}

std::string user_settings_message(const std::map<std::string, std::string>& settings) {
  Json values = Json::object();
  for (const auto& [name, value] : settings) values[name] = value;
  return envelope("USER_SETTINGS", nullptr, Json{{"settings", std::move(values)}});
}

std::string account_switched_message(const Scenario& scenario, const std::string& account_id) {
  // The envelope's accountId keeps the scenario's JSON type, while the one in the body is always
  // text.
  return envelope("ACCOUNT_SWITCHED", account_id_json(scenario, account_id),
                  Json{{"accountId", account_id}});
}

std::vector<Outgoing> account_burst(const Scenario& scenario,
                                    const std::optional<std::string>& account,
                                    const std::map<std::string, std::string>& user_settings,
                                    FaultSet faults) {
  std::vector<Outgoing> out;
  auto add = [&](std::string type, const Json& account_id, Json body) {
    // The envelope must be built before the next line moves type away.
    std::string text = envelope(type, account_id, std::move(body));
    out.push_back({std::move(type), std::move(text)});
  };
  // An id the scenario doesn't know is treated like no account: the burst then lacks the messages
  // of a current account, but still lists the available ones.
  const AccountSpec* current = account ? scenario.find_account(*account) : nullptr;
  const Json id = current != nullptr ? current->account.at("id") : Json(nullptr);

  Json accounts_body = Json::object();
  if (current != nullptr) accounts_body["currentAccount"] = current->account;
  accounts_body["availableAccounts"] = Json::array();
  for (const AccountSpec& a : scenario.accounts)
    accounts_body["availableAccounts"].push_back(a.account);
  add("ACCOUNTS", id, std::move(accounts_body));

  if (current != nullptr) {
    if (current->metrics) add("ACCOUNT_METRICS", id, Json{{"allMetrics", *current->metrics}});
    add("POSITIONS", id, current->positions);
    // A copy, so the fault's text never reaches the scenario itself.
    Json orders = current->orders;
    if (faults.contains(Fault::pipe_in_envelope)) {
      // An order text with "|" in it, as a trader may type one.
      for (Json& order : orders) order["text"] = "bracket|leg 2";
    }
    add("ORDERS", id, std::move(orders));
  }

  Json routes = Json::object();
  for (const AccountSpec& a : scenario.accounts) {
    // An account without routes gets no row at all, rather than an empty one.
    if (a.default_routes.empty()) continue;
    Json row = Json::object();
    for (const auto& [type, route] : a.default_routes) row[type] = route;
    routes[a.id] = std::move(row);
  }
  add("ZODU_DEFAULT_BROKERAGE_ROUTING", nullptr, Json{{"defaultRoutes", std::move(routes)}});
  // Uses the settings passed in, not the scenario's starting values.
  out.push_back({"USER_SETTINGS", user_settings_message(user_settings)});

  if (current != nullptr && !current->short_locate_destinations.empty()) {
    add("SHORT_LOCATE_DESTINATIONS", id,
        Json{{"destinationCodes", current->short_locate_destinations}});
  }
  if (current != nullptr && !current->short_locate_orders.empty()) {
    add("SHORT_LOCATE_ORDER", id, current->short_locate_orders);
  }
  for (const Json& extra : scenario.extra_messages) {
    // Dumped without going through envelope(), so members keep their written order. Each extra
    // needs a text "type", as at() and get() throw otherwise.
    out.push_back({extra.at("type").get<std::string>(), extra.dump()});
  }
  return out;
}

std::vector<std::string> to_websocket_messages(const std::vector<Outgoing>& messages,
                                               FaultSet faults) {
  std::vector<std::string> out;
  for (const Outgoing& m : messages) {
    std::string framed = frame(m.text);
    // Matches on the type tag, so an extra message of type POSITIONS is split too.
    if (faults.contains(Fault::split_envelope) && m.type == "POSITIONS") {
      // The length marker and the first half of the JSON, then the rest in a second message.
      // The cut stays on a character boundary: each WebSocket text message must be UTF-8.
      std::size_t cut = framed.find('|') + 1 + m.text.size() / 2;
      while ((static_cast<unsigned char>(framed[cut]) & 0xC0) == 0x80) --cut;
      // With a 10-byte ASCII text, framed starts with "10|" and the cut is 2 + 1 + 5 = 8: the
      // marker and five bytes go first, five bytes follow.
      out.push_back(framed.substr(0, cut));
      // The second part has no marker of its own; the first one's length covers both.
      out.push_back(framed.substr(cut));
    } else {
      out.push_back(std::move(framed));
    }
  }
  return out;
}

}  // namespace velmo::sim::dxtrade::push
