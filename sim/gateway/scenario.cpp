// Scenario files: JSON (object member order kept, so summary values go out in file order)
// into Scenario. Unknown members are refused so a typo does not silently change a test.
#include <velmo/sim/scenario.h>

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace velmo::sim {
namespace {

using Json = nlohmann::ordered_json;

/// A failure while reading; `path` names the member ("positions[1].contract.con_id").
struct ReadError {
  std::string path;
  std::string text;
};

/// Walks one JSON object, reading known members into fields and remembering the path.
class ObjectReader {
 public:
  ObjectReader(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) throw ReadError{path_, "expected an object"};
  }

  /// Refuses members not in `known`.
  void only(std::initializer_list<std::string_view> known) const {
    const std::set<std::string_view> names(known);
    for (const auto& [key, value] : json_.items()) {
      if (!names.contains(key)) throw ReadError{member_path(key), "unknown member"};
    }
  }

  template <typename T>
  void get(std::string_view key, T& out) const {
    const auto it = json_.find(key);
    if (it == json_.end()) return;
    try {
      if constexpr (std::is_same_v<T, std::optional<double>>) {
        out = it->is_null() ? std::nullopt : std::optional<double>(it->template get<double>());
      } else {
        out = it->template get<T>();
      }
    } catch (const nlohmann::json::exception& e) {
      throw ReadError{member_path(key), e.what()};
    }
  }

  /// Calls read(element, path) for every element of the array member `key`.
  template <typename F>
  void each(std::string_view key, F&& read) const {
    const auto it = json_.find(key);
    if (it == json_.end()) return;
    if (!it->is_array()) throw ReadError{member_path(key), "expected an array"};
    for (std::size_t i = 0; i < it->size(); ++i) {
      read((*it)[i], member_path(key) + "[" + std::to_string(i) + "]");
    }
  }

  /// The member `key` as an object of text values, in file order.
  std::vector<std::pair<std::string, std::string>> text_map(std::string_view key) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto it = json_.find(key);
    if (it == json_.end()) return out;
    if (!it->is_object()) throw ReadError{member_path(key), "expected an object"};
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) throw ReadError{member_path(key) + "." + name, "expected text"};
      out.emplace_back(name, value.get<std::string>());
    }
    return out;
  }

  const Json* member(std::string_view key) const {
    const auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
  }
  std::string member_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

 private:
  const Json& json_;
  std::string path_;
};

ContractSpec read_contract(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"con_id", "symbol", "sec_type", "last_trade_date", "strike", "right", "multiplier",
          "exchange", "primary_exchange", "currency", "local_symbol", "trading_class"});
  ContractSpec c;
  r.get("con_id", c.con_id);
  r.get("symbol", c.symbol);
  r.get("sec_type", c.sec_type);
  r.get("last_trade_date", c.last_trade_date);
  r.get("strike", c.strike);
  r.get("right", c.right);
  r.get("multiplier", c.multiplier);
  r.get("exchange", c.exchange);
  r.get("primary_exchange", c.primary_exchange);
  r.get("currency", c.currency);
  r.get("local_symbol", c.local_symbol);
  r.get("trading_class", c.trading_class);
  if (c.local_symbol.empty()) c.local_symbol = c.symbol;
  return c;
}

ContractSpec read_contract_member(const ObjectReader& r, std::string_view key) {
  const Json* json = r.member(key);
  if (json == nullptr) throw ReadError{r.member_path(key), "missing"};
  return read_contract(*json, r.member_path(key));
}

SummaryBlock read_summary_block(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"account", "currency", "values"});
  SummaryBlock b;
  r.get("account", b.account);
  r.get("currency", b.currency);
  b.values = r.text_map("values");
  return b;
}

PositionSpec read_position(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"account", "contract", "position", "avg_cost"});
  PositionSpec p;
  r.get("account", p.account);
  p.contract = read_contract_member(r, "contract");
  r.get("position", p.position);
  r.get("avg_cost", p.avg_cost);
  return p;
}

OrderSpec read_order(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"order_id", "client_id", "perm_id", "account", "contract", "action", "quantity",
          "order_type", "lmt_price", "tif", "status", "filled", "remaining", "avg_fill_price",
          "status_first"});
  OrderSpec o;
  r.get("order_id", o.order_id);
  r.get("client_id", o.client_id);
  r.get("perm_id", o.perm_id);
  r.get("account", o.account);
  o.contract = read_contract_member(r, "contract");
  r.get("action", o.action);
  r.get("quantity", o.quantity);
  r.get("order_type", o.order_type);
  r.get("lmt_price", o.lmt_price);
  r.get("tif", o.tif);
  r.get("status", o.status);
  r.get("filled", o.filled);
  r.get("remaining", o.remaining);
  r.get("avg_fill_price", o.avg_fill_price);
  r.get("status_first", o.status_first);
  if (o.remaining.empty()) o.remaining = o.quantity;
  return o;
}

PnlSpec read_pnl(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"account", "ticks", "interval_ms"});
  PnlSpec p;
  r.get("account", p.account);
  r.get("interval_ms", p.interval_ms);
  r.each("ticks", [&](const Json& tick_json, const std::string& tick_path) {
    ObjectReader t(tick_json, tick_path);
    t.only({"daily", "unrealized", "realized"});
    PnlTick tick;
    t.get("daily", tick.daily);
    t.get("unrealized", tick.unrealized);
    t.get("realized", tick.realized);
    p.ticks.push_back(tick);
  });
  return p;
}

SymbolSample read_symbol(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"contract", "derivative_sec_types", "description", "issuer_id"});
  SymbolSample s;
  s.contract = read_contract_member(r, "contract");
  r.get("derivative_sec_types", s.derivative_sec_types);
  r.get("description", s.description);
  r.get("issuer_id", s.issuer_id);
  return s;
}

ContractDetailsSpec read_details(const Json& json, const std::string& path) {
  ObjectReader r(json, path);
  r.only({"contract",        "market_name",     "min_tick",       "order_types",
          "valid_exchanges", "price_magnifier", "long_name",      "industry",
          "category",        "subcategory",     "time_zone_id",   "trading_hours",
          "liquid_hours",    "sec_ids",         "agg_group",      "market_rule_ids",
          "stock_type",      "min_size",        "size_increment", "suggested_size_increment",
          "last_price"});
  ContractDetailsSpec d;
  d.contract = read_contract_member(r, "contract");
  r.get("market_name", d.market_name);
  r.get("min_tick", d.min_tick);
  r.get("order_types", d.order_types);
  r.get("valid_exchanges", d.valid_exchanges);
  r.get("price_magnifier", d.price_magnifier);
  r.get("long_name", d.long_name);
  r.get("industry", d.industry);
  r.get("category", d.category);
  r.get("subcategory", d.subcategory);
  r.get("time_zone_id", d.time_zone_id);
  r.get("trading_hours", d.trading_hours);
  r.get("liquid_hours", d.liquid_hours);
  d.sec_ids = r.text_map("sec_ids");
  r.get("agg_group", d.agg_group);
  r.get("market_rule_ids", d.market_rule_ids);
  r.get("stock_type", d.stock_type);
  r.get("min_size", d.min_size);
  r.get("size_increment", d.size_increment);
  r.get("suggested_size_increment", d.suggested_size_increment);
  r.get("last_price", d.last_price);
  if (d.market_name.empty()) d.market_name = d.contract.trading_class;
  return d;
}

Scenario read_scenario(const Json& json) {
  ObjectReader r(json, "");
  r.only({"server_version", "connection_time", "next_valid_id", "managed_accounts",
          "managed_accounts_trailing_comma", "notices", "account_summary", "ledger", "positions",
          "open_orders", "pnl", "symbols", "contracts", "order_handling"});
  Scenario s;
  r.get("server_version", s.server_version);
  r.get("connection_time", s.connection_time);
  r.get("next_valid_id", s.next_valid_id);
  r.get("managed_accounts", s.managed_accounts);
  r.get("managed_accounts_trailing_comma", s.managed_accounts_trailing_comma);
  r.each("notices", [&](const Json& j, const std::string& path) {
    ObjectReader n(j, path);
    n.only({"code", "text"});
    Notice notice;
    n.get("code", notice.code);
    n.get("text", notice.text);
    s.notices.push_back(std::move(notice));
  });
  r.each("account_summary", [&](const Json& j, const std::string& path) {
    s.account_summary.push_back(read_summary_block(j, path));
  });
  r.each("ledger", [&](const Json& j, const std::string& path) {
    s.ledger.push_back(read_summary_block(j, path));
  });
  r.each("positions", [&](const Json& j, const std::string& path) {
    s.positions.push_back(read_position(j, path));
  });
  r.each("open_orders", [&](const Json& j, const std::string& path) {
    s.open_orders.push_back(read_order(j, path));
  });
  r.each("pnl",
         [&](const Json& j, const std::string& path) { s.pnl.push_back(read_pnl(j, path)); });
  r.each("symbols", [&](const Json& j, const std::string& path) {
    s.symbols.push_back(read_symbol(j, path));
  });
  r.each("contracts", [&](const Json& j, const std::string& path) {
    s.contracts.push_back(read_details(j, path));
  });
  if (const Json* handling = r.member("order_handling")) {
    ObjectReader h(*handling, "order_handling");
    h.only({"market", "limit", "default_fill_price"});
    h.get("market", s.order_handling.market);
    h.get("limit", s.order_handling.limit);
    h.get("default_fill_price", s.order_handling.default_fill_price);
    for (const auto* mode : {&s.order_handling.market, &s.order_handling.limit}) {
      if (*mode != "fill" && *mode != "submit") {
        throw ReadError{"order_handling", "expected \"fill\" or \"submit\", got \"" + *mode + "\""};
      }
    }
  }
  return s;
}

}  // namespace

std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  try {
    return read_scenario(Json::parse(json_text));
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

}  // namespace velmo::sim
