// The script of the simulated DXtrade server: the credentials it accepts, its accounts and
// what it pushes about each of them. Read from a JSON file (format in sim/README.md). The
// platform's own records (accounts, metrics, positions, orders, short-locate orders) are kept
// as JSON and pushed exactly as written, so a scenario can hold anything the platform sends.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::dxtrade {

/// JSON that keeps the members in the order of the file.
using Json = nlohmann::ordered_json;

struct AccountSpec {
  /// The account's "id" as text (a number in its decimal form); switches name it so.
  std::string id;
  /// The account object of the ACCOUNTS message ("id", "accountCode", "paperMoney", ...).
  Json account = Json::object();
  /// The "allMetrics" object of ACCOUNT_METRICS; absent: no ACCOUNT_METRICS for the account.
  std::optional<Json> metrics;
  /// The bodies of POSITIONS and ORDERS (JSON arrays).
  Json positions = Json::array();
  Json orders = Json::array();
  /// The account's row of the default-route table: instrument type -> route name. Empty: the
  /// table has no row for the account.
  std::map<std::string, std::string> default_routes;
  /// SHORT_LOCATE_DESTINATIONS and SHORT_LOCATE_ORDER, pushed only when not empty.
  std::vector<std::string> short_locate_destinations;
  Json short_locate_orders = Json::array();
  /// What the order-history request brings back: one ORDERS push per element, each an array
  /// of orders pushed as written ([[o1, o2, o3], [o4, o5]]: two pushes of 3 and 2 orders).
  std::vector<Json> history;
};

struct Scenario {
  /// The credentials the login call accepts.
  std::string username = "trader";
  std::string password = "secret";
  /// The CSRF token of the login page; absent: a fresh random token for every page load.
  std::optional<std::string> csrf_token;
  std::vector<AccountSpec> accounts;
  /// The account a new login starts on; absent: none (ACCOUNTS without "currentAccount").
  std::optional<std::string> current_account;
  /// The user settings at start (name -> value), pushed as USER_SETTINGS.
  std::map<std::string, std::string> user_settings;
  /// A heartbeat part every this many milliseconds on each push channel; 0: none.
  int heartbeat_ms = 5000;
  /// Envelopes pushed as written after the initial burst (INSTRUMENTS, QUOTE, ...).
  std::vector<Json> extra_messages;
  /// The instruments the platform knows (objects with a text "symbol"), answered as written
  /// by the instrument details call and offered by the symbol search. When there are any, an
  /// order for another symbol is refused, and a limit price off an instrument's
  /// "priceIncrement" too.
  std::vector<Json> instruments;
  /// The market at start: one QUOTE element per symbol (a text "symbol", numbers "bid" and
  /// "ask", anything else the platform sends, such as "markPrice", "bidSize" and "askSize"),
  /// pushed on a market-data subscription. Marketable orders fill against it: a buy at the
  /// ask, a sell at the bid, at most "askSize" / "bidSize" shares when it has them. QUOTE
  /// pushes from a test or a timeline (SimDxtrade::push) move it.
  std::vector<Json> quotes;
  /// How long after the issue call the short-locate offer is pushed.
  int locate_offer_delay_ms = 100;
  /// What a short-locate offer costs per share.
  double locate_rate = 0.05;

  /// The account with this id, or nullptr.
  const AccountSpec* find_account(std::string_view id) const;
  AccountSpec* find_account(std::string_view id);
};

/// Reads a scenario from JSON text; the error names the member that failed
/// ("accounts[1].account.id: missing").
std::expected<Scenario, std::string> parse_scenario(std::string_view json_text);
/// Reads a scenario file.
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& path);

}  // namespace velmo::sim::dxtrade
