// Reading the TOML configuration file into `Config`, and moving a plain-text DXtrade login
// found in it into the credential store.

#include "velmo/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "config/base_url.h"
#include "config/file.h"
#include "config/nesting.h"
#include "config/writer.h"
#include "text/utf8.h"
#include "velmo/debug.h"

namespace velmo {

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

std::expected<std::filesystem::path, Error> default_config_path() {
  // An empty HOME names no folder; joined with the rest it would be a path relative to the
  // current folder.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return std::unexpected(configuration_error("Cannot determine home directory"));
  return std::filesystem::path(home) / ".config" / "velmo" / "config.toml";
}

namespace {

std::string position(const toml::source_region& where) {
  return fmt::format("at line {}, column {}", where.begin.line, where.begin.column);
}

/// Maps the parsed document onto the records. The first schema fault is kept as a text that
/// names the key and, for a wrong value, the value itself (only its type for the login, which
/// must never be shown); later reads then return nothing.
class SchemaReader {
 public:
  std::optional<std::string> error;

  const toml::node* find(const toml::table& table, std::string_view scope, std::string_view key,
                         bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr && required) {
      fail(scope.empty() ? fmt::format("missing field `{}`", key)
                         : fmt::format("missing field `{}` in table `{}` {}", key, scope,
                                       position(table.source())));
    }
    return error ? nullptr : node;
  }

  std::optional<std::string> text(const toml::table& table, std::string_view scope,
                                  std::string_view key, bool required = false) {
    const toml::node* node = find(table, scope, key, required);
    if (node == nullptr) return std::nullopt;
    if (const auto* v = node->as_string()) return v->get();
    return wrong_type(*node, scope, key, "a string");
  }

  /// A text that is a secret: a value of the wrong type is named by its type only.
  std::optional<std::string> secret_text(const toml::table& table, std::string_view scope,
                                         std::string_view key) {
    const toml::node* node = find(table, scope, key, false);
    if (node == nullptr) return std::nullopt;
    if (const auto* v = node->as_string()) return v->get();
    return wrong_type(*node, scope, key, "a string", Shown::type_only);
  }

  std::optional<std::int64_t> integer(const toml::table& table, std::string_view scope,
                                      std::string_view key) {
    const toml::node* node = find(table, scope, key, false);
    if (node == nullptr) return std::nullopt;
    if (const auto* v = node->as_integer()) return v->get();
    return wrong_type(*node, scope, key, "an integer");
  }

  /// A TOML integer is accepted where a float is expected ("quantity = 1").
  std::optional<double> number(const toml::table& table, std::string_view scope,
                               std::string_view key) {
    const toml::node* node = find(table, scope, key, false);
    if (node == nullptr) return std::nullopt;
    if (const auto* v = node->as_floating_point()) return v->get();
    if (const auto* v = node->as_integer()) return static_cast<double>(v->get());
    return wrong_type(*node, scope, key, "a float");
  }

  std::optional<bool> boolean(const toml::table& table, std::string_view scope,
                              std::string_view key) {
    const toml::node* node = find(table, scope, key, false);
    if (node == nullptr) return std::nullopt;
    if (const auto* v = node->as_boolean()) return v->get();
    return wrong_type(*node, scope, key, "a boolean");
  }

  const toml::table* table(const toml::table& parent, std::string_view key, bool required) {
    const toml::node* node = find(parent, "", key, required);
    if (node == nullptr) return nullptr;
    if (const auto* t = node->as_table()) return t;
    wrong_type(*node, "", key, "a table");
    return nullptr;
  }

  const toml::array* array(const toml::table& parent, std::string_view key) {
    const toml::node* node = find(parent, "", key, false);
    if (node == nullptr) return nullptr;
    if (const auto* a = node->as_array()) return a;
    wrong_type(*node, "", key, "an array of tables");
    return nullptr;
  }

  void invalid_value(const toml::node& node, std::string_view scope, std::string_view key,
                     std::string_view expected) {
    fail(fmt::format("invalid value {} for key `{}`, expected {} {}", value_text(node),
                     qualified(scope, key), expected, position(node.source())));
  }

  enum class Shown { type_and_value, type_only };

  /// A value of the right type that cannot serve: `problem` says why and what to write.
  void unusable_value(const toml::node& node, std::string_view scope, std::string_view key,
                      std::string_view problem, Shown shown = Shown::type_and_value) {
    const std::string value =
        shown == Shown::type_only ? "" : " " + debug_quoted(node.value_or(std::string_view{}));
    fail(fmt::format("invalid value{} for key `{}`: {} {}", value, qualified(scope, key), problem,
                     position(node.source())));
  }

  std::nullopt_t wrong_type(const toml::node& node, std::string_view scope, std::string_view key,
                            std::string_view expected, Shown shown = Shown::type_and_value) {
    fail(fmt::format("invalid type: {}, expected {} for key `{}` {}", value_text(node, shown),
                     expected, qualified(scope, key), position(node.source())));
    return std::nullopt;
  }

  void fail(std::string message) {
    if (!error) error = std::move(message);
  }

 private:
  static std::string qualified(std::string_view scope, std::string_view key) {
    return scope.empty() ? std::string(key) : fmt::format("{}.{}", scope, key);
  }

  static std::string value_text(const toml::node& node, Shown shown = Shown::type_and_value) {
    std::ostringstream out;
    out << node.type();
    if (shown == Shown::type_and_value) node.visit([&out](const auto& v) { out << ' ' << v; });
    return out.str();
  }
};

/// A limit of the [trading] table: a number (an integer too) that is finite and above zero.
std::optional<double> read_limit(SchemaReader& r, const toml::table& table, std::string_view key) {
  const toml::node* node = r.find(table, "trading", key, false);
  if (node == nullptr) return std::nullopt;
  if (!node->is_number()) return r.wrong_type(*node, "trading", key, "a number");
  auto value = r.number(table, "trading", key);
  if (value && !(std::isfinite(*value) && *value > 0)) {
    r.invalid_value(*node, "trading", key, "a finite number greater than 0");
    return std::nullopt;
  }
  return value;
}

TradingConfig read_trading(SchemaReader& r, const toml::table& table) {
  TradingConfig trading;
  trading.max_order_quantity = read_limit(r, table, "max_order_quantity");
  trading.max_order_notional = read_limit(r, table, "max_order_notional");
  trading.max_price_deviation = read_limit(r, table, "max_price_deviation");
  trading.audit_log = r.text(table, "trading", "audit_log");
  // Nothing in the file expands `~` or resolves a path against another folder: a relative
  // path would put the audit log wherever the program happens to be started.
  if (trading.audit_log && !std::filesystem::path(*trading.audit_log).is_absolute()) {
    r.unusable_value(*table.get("audit_log"), "trading", "audit_log",
                     "it is not an absolute path (`~` is not expanded); write the whole path, "
                     "like /home/trader/velmo-audit.jsonl");
    trading.audit_log.reset();
  }
  return trading;
}

std::expected<Config, std::string> read_config(const toml::table& doc) {
  SchemaReader r;
  Config config;

  const toml::table* broker = r.table(doc, "broker", true);
  if (broker != nullptr) {
    BrokerConfig& b = config.broker;
    if (const toml::node* node = r.find(*broker, "broker", "broker_type", false)) {
      auto name = r.text(*broker, "broker", "broker_type");
      if (name == "dxtrade") {
        b.broker_type = BrokerType::Dxtrade;
      } else if (name == "ibkr") {
        b.broker_type = BrokerType::Ibkr;
      } else if (name) {
        r.invalid_value(*node, "broker", "broker_type", "`dxtrade` or `ibkr`");
      }
    }
    b.base_url = r.text(*broker, "broker", "base_url", true).value_or("");
    // Only the DXtrade back end goes to this address; for TWS it is the name shown.
    if (!r.error && b.broker_type == BrokerType::Dxtrade) {
      if (auto problem = check_base_url(b.base_url); !problem) {
        r.unusable_value(*broker->get("base_url"), "broker", "base_url", problem.error(),
                         base_url_holds_login(b.base_url) ? SchemaReader::Shown::type_only
                                                          : SchemaReader::Shown::type_and_value);
      }
    }
    b.gateway_address = r.text(*broker, "broker", "gateway_address");
    if (auto id = r.integer(*broker, "broker", "client_id")) {
      if (*id < std::numeric_limits<std::int32_t>::min() ||
          *id > std::numeric_limits<std::int32_t>::max()) {
        r.invalid_value(*broker->get("client_id"), "broker", "client_id",
                        "a signed 32-bit integer");
      } else {
        b.client_id = static_cast<std::int32_t>(*id);
      }
    }
    b.username = r.secret_text(*broker, "broker", "username");
    b.password = r.secret_text(*broker, "broker", "password");
  }

  if (const toml::table* account = r.table(doc, "account", false)) {
    config.account.id = r.text(*account, "account", "id");
    config.account.allow_live = r.boolean(*account, "account", "allow_live").value_or(false);
  }

  if (const toml::table* tui = r.table(doc, "tui", false)) {
    if (auto ms = r.integer(*tui, "tui", "refresh_ms")) {
      if (*ms < 0) {
        r.invalid_value(*tui->get("refresh_ms"), "tui", "refresh_ms", "a non-negative integer");
      } else {
        config.tui.refresh_ms = static_cast<std::uint64_t>(*ms);
      }
    }
    config.tui.debug_log = r.text(*tui, "tui", "debug_log");
  }

  if (const toml::array* hotkeys = r.array(doc, "hotkeys")) {
    config.hotkeys.clear();
    for (const toml::node& entry : *hotkeys) {
      const toml::table* t = entry.as_table();
      if (t == nullptr) {
        r.wrong_type(entry, "", "hotkeys", "a table for each binding");
        break;
      }
      HotkeyBinding binding;
      binding.key = r.text(*t, "hotkeys", "key", true).value_or("");
      binding.action = r.text(*t, "hotkeys", "action", true).value_or("");
      binding.quantity = r.number(*t, "hotkeys", "quantity");
      binding.price_offset = r.number(*t, "hotkeys", "price_offset");
      config.hotkeys.push_back(std::move(binding));
    }
  }

  config.theme = r.text(doc, "", "theme");

  if (const toml::table* trading = r.table(doc, "trading", false)) {
    config.trading = read_trading(r, *trading);
  }

  if (r.error) return std::unexpected(*r.error);
  return config;
}

/// A key as the file writes it: bare when it can be, else quoted and escaped.
std::string key_text(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  });
  if (bare) return std::string(key);
  std::ostringstream out;
  out << toml::value<std::string>(std::string(key));
  return out.str();
}

/// One line for each key the records do not read (a typo would otherwise change nothing and
/// say nothing), in the order they appear in the file. Only for a file that was read whole.
std::vector<std::string> unknown_key_warnings(const toml::table& doc, const std::string& file) {
  struct Found {
    toml::source_position where;
    std::string line;
  };
  std::vector<Found> found;
  auto check = [&](const toml::table& table, std::initializer_list<std::string_view> known,
                   std::string_view table_name) {
    for (const auto& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
      found.push_back(
          {key.source().begin, fmt::format("warning: unknown key {} in {} of {}, ignored",
                                           key_text(key.str()), table_name, file)});
    }
  };

  for (const auto& [key, node] : doc) {
    static constexpr std::string_view kTop[] = {"broker",  "account", "tui",
                                                "hotkeys", "theme",   "trading"};
    if (std::find(std::begin(kTop), std::end(kTop), key.str()) != std::end(kTop)) continue;
    std::string line;
    if (node.is_table()) {
      line = fmt::format("warning: unknown table [{}] in {}, ignored", key_text(key.str()), file);
    } else if (node.is_array_of_tables()) {
      line = fmt::format("warning: unknown table [[{}]] in {}, ignored", key_text(key.str()), file);
    } else {
      line = fmt::format("warning: unknown key {} at the top of {}, ignored", key_text(key.str()),
                         file);
    }
    found.push_back({key.source().begin, std::move(line)});
  }
  if (const toml::table* broker = doc["broker"].as_table()) {
    check(*broker,
          {"broker_type", "base_url", "gateway_address", "client_id", "username", "password"},
          "[broker]");
  }
  if (const toml::table* account = doc["account"].as_table()) {
    check(*account, {"id", "allow_live"}, "[account]");
  }
  if (const toml::table* tui = doc["tui"].as_table()) {
    check(*tui, {"refresh_ms", "debug_log"}, "[tui]");
  }
  if (const toml::table* trading = doc["trading"].as_table()) {
    check(*trading,
          {"max_order_quantity", "max_order_notional", "max_price_deviation", "audit_log"},
          "[trading]");
  }
  if (const toml::array* hotkeys = doc["hotkeys"].as_array()) {
    for (const toml::node& entry : *hotkeys) {
      if (const toml::table* binding = entry.as_table()) {
        check(*binding, {"key", "action", "quantity", "price_offset"}, "[[hotkeys]]");
      }
    }
  }

  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::pair(a.where.line, a.where.column) < std::pair(b.where.line, b.where.column);
  });
  std::vector<std::string> lines;
  for (Found& f : found) lines.push_back(std::move(f.line));
  return lines;
}

/// One secret found in the file: its store user ("username", "password") and its value.
struct FoundSecret {
  std::string_view user;
  const std::string* value;
};

/// Stores the secrets, reads them back, and only when all match rewrites the file without them.
/// Any failure leaves the plain text where it was, so the next load tries again.
std::expected<void, Error> migrate_credentials(const Config& config,
                                               const std::filesystem::path& path,
                                               const std::vector<FoundSecret>& secrets,
                                               CredentialStore& store) {
  for (const auto& [user, secret] : secrets) {
    auto entry = get_entry(user, store);
    auto saved = entry ? entry->set_password(*secret) : std::unexpected(entry.error());
    if (!saved) {
      return std::unexpected(configuration_error(
          fmt::format("Failed to save {} to keyring: {}", user, saved.error())));
    }
  }
  // The file is the only other copy of the login: never drop it before the store has proved
  // it holds the same values.
  for (const auto& [user, secret] : secrets) {
    auto entry = get_entry(user, store);
    auto stored = entry ? entry->get_password() : std::unexpected(entry.error());
    if (!stored || *stored != *secret) {
      return std::unexpected(configuration_error(
          fmt::format("Failed to read back {} from keyring: {}", user,
                      stored ? std::string("stored value differs") : stored.error())));
    }
  }

  // Written back to the very file that was read, whatever bytes its name holds.
  auto text = serialize_config(config);
  if (!text) return std::unexpected(text.error());
  return write_config_file(path, *text);
}

}  // namespace

std::expected<Config, Error> Config::load(const std::optional<std::filesystem::path>& path,
                                          CredentialStore& store) {
  std::filesystem::path file;
  if (path) {
    file = *path;
  } else {
    auto fallback = default_config_path();
    if (!fallback) return std::unexpected(fallback.error());
    file = *fallback;
  }
  const std::string shown = file.string();

  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) {
    return std::unexpected(configuration_error(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }

  auto content = read_config_text(file);
  if (!content) {
    return std::unexpected(
        configuration_error(fmt::format("Failed to read {}: {}", shown, content.error())));
  }
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(configuration_error(
        fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown)));
  }

  // Before the TOML reader, which would exhaust the stack on a deep enough text.
  if (auto fault = toml_nesting_fault(*content)) {
    return std::unexpected(Error::config(fmt::format("Failed to parse {}: {}", shown, *fault)));
  }
  toml::table doc;
  try {
    doc = toml::parse(*content, shown);
  } catch (const toml::parse_error& e) {
    return std::unexpected(configuration_error(
        fmt::format("Failed to parse {}: {} {}", shown, e.description(), position(e.source()))));
  }
  auto parsed = read_config(doc);
  if (!parsed) {
    return std::unexpected(
        configuration_error(fmt::format("Failed to parse {}: {}", shown, parsed.error())));
  }

  for (const std::string& line : unknown_key_warnings(doc, shown)) diag_line(line);
  if (parsed->broker.broker_type == BrokerType::Dxtrade) {
    auto address = check_base_url(parsed->broker.base_url);
    if (address && address->scheme == "http" && !is_loopback_host(address->host)) {
      diag(
          "warning: base_url {} in [broker] of {} is plain http: the password would travel "
          "unencrypted to {}; use https://",
          parsed->broker.base_url, shown, address->host);
    }
  }

  Config config = std::move(*parsed);
  config.file = file;
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  bool password_in_file = password && !password->empty();
  // Each non-empty secret is moved, also one without the other: left behind it would stay in
  // plain text for good. An empty one is no secret and only goes with a rewrite.
  std::vector<FoundSecret> found;
  if (username && !username->empty()) found.push_back({kUsernameUser, &*username});
  if (password_in_file) found.push_back({kPasswordUser, &*password});
  if (!found.empty()) {
    // A failed migration keeps the plain text in the file and is tried again on the next load;
    // the load itself goes on.
    auto moved = migrate_credentials(config, file, found, store);
    if (!moved) {
      diag("[config] warning: the login stays in plain text in {}: {}", shown,
           moved.error().message());
    } else {
      password_in_file = false;
      // A whole login moves silently; half of one replaces half of the stored login, which
      // the trader should know about.
      if (found.size() == 1) {
        diag(
            "the {} in [broker] of {} was moved into the credential store (replacing the stored "
            "one) and removed from the file",
            found.front().user, shown);
      }
    }
  }
  if (password_in_file && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    diag(
        "[config] warning: {} holds a password and other users can read it (mode {:03o}); "
        "make it private with chmod 600",
        shown, info.st_mode & 0777);
  }
  return config;
}

}  // namespace velmo
