// Scenario files: JSON (object member order kept, so records go out as written) into Scenario,
// read with the JSON toolkit's strict records. Every member is optional; an unknown member, a
// member written twice or a value of the wrong type is refused with the path of the member
// ("accounts[1].account.id: missing"), so a typo does not silently change a test.
#include <velmo/sim/dxtrade/scenario.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "json/read.h"

namespace velmo::sim::dxtrade {
namespace {

using json_read::Failure;
using json_read::RecordReader;
using json_read::Result;

constexpr json_read::Form kStrict = json_read::Form::strict_object;

std::unexpected<Failure> failure(std::string path, std::string message) {
  return std::unexpected(Failure{std::move(path), std::move(message)});
}

/// The toolkit's type mismatch, seen from the record holding the value as member `name`.
std::unexpected<Failure> mismatch_in(std::string_view name, const Json& v,
                                     std::string_view expected) {
  return std::unexpected(std::move(json_read::mismatch(v, expected).error()).in_member(name));
}

/// A platform record kept as written; it must be a JSON object.
struct Record {
  Json value;
};

Result read_value(const Json& v, Record& out) {
  if (!v.is_object()) return json_read::mismatch(v, "an object");
  out.value = v;
  return {};
}

/// An envelope of `extra_messages`: an object with a text "type".
struct Envelope {
  Json value;
};

Result read_value(const Json& v, Envelope& out) {
  if (!v.is_object() || !v.contains("type") || !v["type"].is_string()) {
    return failure("", "expected an envelope object with a text \"type\"");
  }
  out.value = v;
  return {};
}

/// A quote of the market: an object with a text "symbol" and the numbers "bid" and "ask".
struct QuoteRecord {
  Json value;
};

Result read_value(const Json& v, QuoteRecord& out) {
  if (!v.is_object()) return json_read::mismatch(v, "an object");
  if (!v.contains("symbol") || !v["symbol"].is_string()) return failure("symbol", "expected text");
  for (const char* side : {"bid", "ask"}) {
    if (!v.contains(side) || !v[side].is_number()) return failure(side, "expected a number");
  }
  out.value = v;
  return {};
}

/// An instrument: an object with a text "symbol".
struct InstrumentRecord {
  Json value;
};

Result read_value(const Json& v, InstrumentRecord& out) {
  if (!v.is_object()) return json_read::mismatch(v, "an object");
  if (!v.contains("symbol") || !v["symbol"].is_string()) {
    return failure("symbol", "expected text");
  }
  out.value = v;
  return {};
}

struct Login {
  std::string username;
  std::string password;
  std::optional<std::string> csrf_token;
};

Result read_value(const Json& v, Login& l) {
  RecordReader r(v, "the login", kStrict);
  r.defaulted("username", l.username);
  r.defaulted("password", l.password);
  r.optional("csrf_token", l.csrf_token);
  return r.finish();
}

template <class T>
Json array_of(std::vector<T> records) {
  Json out = Json::array();
  for (T& r : records) out.push_back(std::move(r.value));
  return out;
}

/// The "id" of an account as the client renders it: a string's content, a number's decimal form.
Result read_account_id(const Json& account, std::string& out) {
  const auto it = account.find("id");
  if (it == account.end() || it->is_null()) return failure("id", "missing");
  if (it->is_string()) {
    out = it->get<std::string>();
  } else if (it->is_number_integer()) {
    out = it->dump();
  } else {
    return mismatch_in("id", *it, "text or a whole number");
  }
  return {};
}

/// Parses JSON text, refusing a member written twice in one object (the parser would keep the
/// second silently).
std::expected<Json, std::string> parse_unique(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto track = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json json = Json::parse(text.begin(), text.end(), track);
    if (duplicate) return std::unexpected("member \"" + *duplicate + "\" is written twice");
    return json;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace

// The readers of the public records live in their namespace, where the toolkit's lists find
// them.

Result read_value(const Json& v, AccountSpec& a) {
  RecordReader r(v, "an account", kStrict);
  Json account = Json::object();
  std::optional<Json> metrics;
  std::vector<Record> positions, orders, short_locate_orders;
  std::vector<std::vector<Record>> history;
  r.required("account", account);
  r.optional("metrics", metrics);
  r.defaulted("positions", positions);
  r.defaulted("orders", orders);
  r.defaulted("default_routes", a.default_routes);
  r.defaulted("short_locate_destinations", a.short_locate_destinations);
  r.defaulted("short_locate_orders", short_locate_orders);
  r.defaulted("history", history);
  if (auto read = r.finish(); !read) return read;

  if (!account.is_object()) return mismatch_in("account", account, "an object");
  if (auto id = read_account_id(account, a.id); !id) {
    return std::unexpected(std::move(id.error()).in_member("account"));
  }
  if (metrics && !metrics->is_object())
    return mismatch_in("metrics", *metrics, "an object or null");
  a.account = std::move(account);
  a.metrics = std::move(metrics);
  a.positions = array_of(std::move(positions));
  a.orders = array_of(std::move(orders));
  a.short_locate_orders = array_of(std::move(short_locate_orders));
  for (auto& push : history) a.history.push_back(array_of(std::move(push)));
  return {};
}

Result read_value(const Json& v, Scenario& s) {
  RecordReader r(v, "a scenario", kStrict);
  std::optional<Login> login;
  // Missing: the first account; null: no current account at all. The discarded value marks
  // a missing member, which the toolkit's optional reads would not tell from null.
  Json current(Json::value_t::discarded);
  std::vector<Envelope> extra_messages;
  std::vector<InstrumentRecord> instruments;
  std::vector<QuoteRecord> quotes;
  r.optional("login", login);
  r.defaulted("accounts", s.accounts);
  r.defaulted("current_account", current);
  r.defaulted("user_settings", s.user_settings);
  r.defaulted("heartbeat_ms", s.heartbeat_ms);
  r.defaulted("extra_messages", extra_messages);
  r.defaulted("instruments", instruments);
  r.defaulted("quotes", quotes);
  r.defaulted("locate_offer_delay_ms", s.locate_offer_delay_ms);
  r.defaulted("locate_rate", s.locate_rate);
  if (auto read = r.finish(); !read) return read;

  if (login) {
    s.username = std::move(login->username);
    s.password = std::move(login->password);
    s.csrf_token = std::move(login->csrf_token);
  }
  for (std::size_t i = 0; i < s.accounts.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (s.accounts[k].id == s.accounts[i].id) {
        return failure("accounts[" + std::to_string(i) + "].account.id",
                       "\"" + s.accounts[i].id + "\" is used twice");
      }
    }
  }
  if (current.is_discarded()) {
    if (!s.accounts.empty()) s.current_account = s.accounts.front().id;
  } else if (!current.is_null()) {
    if (!current.is_string()) return failure("current_account", "expected text or null");
    s.current_account = current.get<std::string>();
    if (s.find_account(*s.current_account) == nullptr) {
      return failure("current_account", "no account has the id \"" + *s.current_account + "\"");
    }
  }
  if (s.heartbeat_ms < 0 || s.heartbeat_ms > 86'400'000) {
    return failure("heartbeat_ms", "expected a whole number from 0 to 86400000");
  }
  for (auto& e : extra_messages) s.extra_messages.push_back(std::move(e.value));
  if (s.locate_offer_delay_ms < 0 || s.locate_offer_delay_ms > 60'000) {
    return failure("locate_offer_delay_ms", "expected a whole number from 0 to 60000");
  }
  if (!(s.locate_rate >= 0)) return failure("locate_rate", "expected a number of 0 or more");
  for (auto& i : instruments) s.instruments.push_back(std::move(i.value));
  for (auto& q : quotes) s.quotes.push_back(std::move(q.value));
  return {};
}

const AccountSpec* Scenario::find_account(std::string_view id) const {
  for (const AccountSpec& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

AccountSpec* Scenario::find_account(std::string_view id) {
  for (AccountSpec& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  auto json = parse_unique(json_text);
  if (!json) return std::unexpected(json.error());
  auto scenario = json_read::read<Scenario>(*json);
  if (!scenario) return std::unexpected(scenario.error().text());
  return std::move(*scenario);
}

std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open scenario " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto scenario = parse_scenario(text.str());
  if (!scenario) return std::unexpected(path.string() + ": " + scenario.error());
  return scenario;
}

}  // namespace velmo::sim::dxtrade
