// Scenario files: JSON into Scenario. Every member is optional; an unknown member, a member
// written twice or a value of the wrong type is refused with the path of the member, so a typo
// does not silently change a test.
#include <velmo/sim/dxtrade/scenario.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace velmo::sim::dxtrade {
namespace {

struct ReadError {
  std::string path;
  std::string text;
};

std::string type_text(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_number()) return "a number";
  return v.type_name();
}

/// Reads the members of one JSON object. Each read names its member once; `done` then refuses
/// whatever member no read asked for.
class Members {
 public:
  Members(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) throw ReadError{path_, "expected an object, got " + type_text(json_)};
  }

  /// The member's value, or nullptr when the object does not have it.
  const Json* take(std::string_view key) {
    seen_.emplace(key);
    const auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
  }

  void text(std::string_view key, std::string& out) {
    if (const Json* v = take(key)) out = expect_text(*v, at(key));
  }
  void integer(std::string_view key, int& out) {
    const Json* v = take(key);
    if (v == nullptr) return;
    if (!v->is_number_integer() || *v < 0 || *v > 86'400'000) {
      throw ReadError{at(key), "expected a whole number from 0 to 86400000"};
    }
    out = v->get<int>();
  }
  void text_map(std::string_view key, std::map<std::string, std::string>& out) {
    const Json* v = take(key);
    if (v == nullptr) return;
    if (!v->is_object()) throw ReadError{at(key), "expected an object, got " + type_text(*v)};
    for (const auto& [name, value] : v->items()) {
      out[name] = expect_text(value, at(key) + "." + name);
    }
  }
  void text_list(std::string_view key, std::vector<std::string>& out) {
    const Json* v = take(key);
    if (v == nullptr) return;
    if (!v->is_array()) throw ReadError{at(key), "expected an array, got " + type_text(*v)};
    for (std::size_t i = 0; i < v->size(); ++i) {
      out.push_back(expect_text((*v)[i], at(key) + "[" + std::to_string(i) + "]"));
    }
  }
  /// A JSON array kept as written (its elements must be objects).
  void array(std::string_view key, Json& out) {
    const Json* v = take(key);
    if (v == nullptr) return;
    if (!v->is_array()) throw ReadError{at(key), "expected an array, got " + type_text(*v)};
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_object()) {
        throw ReadError{at(key) + "[" + std::to_string(i) + "]",
                        "expected an object, got " + type_text((*v)[i])};
      }
    }
    out = *v;
  }
  /// Calls read(element, path) for every element of an array member.
  template <typename F>
  void each(std::string_view key, F&& read) {
    const Json* v = take(key);
    if (v == nullptr) return;
    if (!v->is_array()) throw ReadError{at(key), "expected an array, got " + type_text(*v)};
    for (std::size_t i = 0; i < v->size(); ++i) {
      read((*v)[i], at(key) + "[" + std::to_string(i) + "]");
    }
  }

  void done() const {
    for (const auto& [key, value] : json_.items()) {
      if (!seen_.contains(key)) throw ReadError{at(key), "unknown member"};
    }
  }

  std::string at(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

 private:
  static std::string expect_text(const Json& v, const std::string& path) {
    if (!v.is_string()) throw ReadError{path, "expected text, got " + type_text(v)};
    return v.get<std::string>();
  }

  const Json& json_;
  std::string path_;
  std::set<std::string, std::less<>> seen_;
};

/// The "id" of an account as the client renders it: a string's content, a number's decimal form.
std::string account_id_text(const Json& account, const std::string& path) {
  const auto it = account.find("id");
  if (it == account.end() || it->is_null()) throw ReadError{path + ".id", "missing"};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  throw ReadError{path + ".id", "expected text or a whole number, got " + type_text(*it)};
}

AccountSpec read_account(const Json& json, const std::string& path) {
  Members m(json, path);
  AccountSpec a;
  const Json* account = m.take("account");
  if (account == nullptr) throw ReadError{m.at("account"), "missing"};
  if (!account->is_object()) throw ReadError{m.at("account"), "expected an object"};
  a.account = *account;
  a.id = account_id_text(*account, m.at("account"));
  if (const Json* metrics = m.take("metrics"); metrics != nullptr && !metrics->is_null()) {
    if (!metrics->is_object()) throw ReadError{m.at("metrics"), "expected an object or null"};
    a.metrics = *metrics;
  }
  m.array("positions", a.positions);
  m.array("orders", a.orders);
  m.text_map("default_routes", a.default_routes);
  m.text_list("short_locate_destinations", a.short_locate_destinations);
  m.array("short_locate_orders", a.short_locate_orders);
  m.done();
  return a;
}

Scenario read_scenario(const Json& json) {
  Members m(json, "");
  Scenario s;
  if (const Json* login = m.take("login")) {
    Members l(*login, "login");
    l.text("username", s.username);
    l.text("password", s.password);
    if (const Json* token = l.take("csrf_token"); token != nullptr && !token->is_null()) {
      if (!token->is_string()) throw ReadError{"login.csrf_token", "expected text or null"};
      s.csrf_token = token->get<std::string>();
    }
    l.done();
  }
  m.each("accounts", [&](const Json& j, const std::string& path) {
    s.accounts.push_back(read_account(j, path));
    for (std::size_t i = 0; i + 1 < s.accounts.size(); ++i) {
      if (s.accounts[i].id == s.accounts.back().id) {
        throw ReadError{path + ".account.id", "\"" + s.accounts.back().id + "\" is used twice"};
      }
    }
  });
  // Absent: the first account; null: no current account at all.
  const Json* current = m.take("current_account");
  if (current == nullptr) {
    if (!s.accounts.empty()) s.current_account = s.accounts.front().id;
  } else if (!current->is_null()) {
    if (!current->is_string()) throw ReadError{"current_account", "expected text or null"};
    s.current_account = current->get<std::string>();
    if (s.find_account(*s.current_account) == nullptr) {
      throw ReadError{"current_account", "no account has the id \"" + *s.current_account + "\""};
    }
  }
  m.text_map("user_settings", s.user_settings);
  m.integer("heartbeat_ms", s.heartbeat_ms);
  m.each("extra_messages", [&](const Json& j, const std::string& path) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
      throw ReadError{path, "expected an envelope object with a text \"type\""};
    }
    s.extra_messages.push_back(j);
  });
  m.done();
  return s;
}

/// Parses JSON text, refusing a member written twice in one object (the parser would keep the
/// second silently).
Json parse_unique(std::string_view text) {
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
  Json json = Json::parse(text.begin(), text.end(), track);
  if (duplicate) throw ReadError{"", "member \"" + *duplicate + "\" is written twice"};
  return json;
}

}  // namespace

const AccountSpec* Scenario::find_account(std::string_view id) const {
  for (const AccountSpec& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  try {
    return read_scenario(parse_unique(json_text));
  } catch (const ReadError& e) {
    return std::unexpected(e.path.empty() ? e.text : e.path + ": " + e.text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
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
