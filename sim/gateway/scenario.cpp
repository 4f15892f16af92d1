// Scenario files: JSON (object member order kept, so summary values go out in file order)
// into Scenario, read with the JSON toolkit's strict records: unknown members are refused so
// a typo does not silently change a test, and a failure names the member that failed
// ("positions[1].contract.con_id: ...").
#include <velmo/sim/scenario.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "json/read.h"

namespace velmo::sim {

using Json = nlohmann::ordered_json;
using json_read::RecordReader;
using json_read::Result;

// Each reader below passes this form, so a new struct field can be used in a scenario file once
// its reader names it; until then the member is refused as unknown.
constexpr json_read::Form kStrict = json_read::Form::strict_object;

// The readers live in the namespace of the types they read, where the toolkit's lists and
// nested records find them.

Result read_value(const Json& v, ContractSpec& c) {
  RecordReader r(v, "a contract", kStrict);
  r.defaulted("con_id", c.con_id);
  r.defaulted("symbol", c.symbol);
  r.defaulted("sec_type", c.sec_type);
  r.defaulted("last_trade_date", c.last_trade_date);
  r.defaulted("strike", c.strike);
  r.defaulted("right", c.right);
  r.defaulted("multiplier", c.multiplier);
  r.defaulted("exchange", c.exchange);
  r.defaulted("primary_exchange", c.primary_exchange);
  r.defaulted("currency", c.currency);
  r.defaulted("local_symbol", c.local_symbol);
  r.defaulted("trading_class", c.trading_class);
  // The fallback needs both members read, so it stands after their calls. A contract with only
  // symbol "XYZ" gets local_symbol "XYZ"; an empty local_symbol in the file counts as absent.
  if (c.local_symbol.empty()) c.local_symbol = c.symbol;
  return r.finish();
}

// One shape serves both the account_summary and the ledger list. For a ledger block the currency
// also decides whether a request gets it.
Result read_value(const Json& v, SummaryBlock& b) {
  RecordReader r(v, "a summary block", kStrict);
  r.defaulted("account", b.account);
  r.defaulted("currency", b.currency);
  r.defaulted("values", b.values);
  return r.finish();
}

Result read_value(const Json& v, PositionSpec& p) {
  RecordReader r(v, "a position", kStrict);
  r.defaulted("account", p.account);
  // A position without a contract is an error; the other members keep the struct's own default
  // when absent.
  r.required("contract", p.contract);
  r.defaulted("position", p.position);
  r.defaulted("avg_cost", p.avg_cost);
  return r.finish();
}

// Reads the scenario's open_orders as well as the order of a timeline step, so a change here
// alters both.
Result read_value(const Json& v, OrderSpec& o) {
  RecordReader r(v, "an order", kStrict);
  r.defaulted("order_id", o.order_id);
  r.defaulted("client_id", o.client_id);
  r.defaulted("perm_id", o.perm_id);
  r.defaulted("account", o.account);
  r.required("contract", o.contract);
  r.defaulted("action", o.action);
  r.defaulted("quantity", o.quantity);
  r.defaulted("order_type", o.order_type);
  // The two prices stay unset when absent, which keeps "no price" apart from a price of 0.
  r.optional("lmt_price", o.lmt_price);
  r.optional("aux_price", o.aux_price);
  r.defaulted("tif", o.tif);
  r.defaulted("status", o.status);
  r.defaulted("filled", o.filled);
  r.defaulted("remaining", o.remaining);
  r.defaulted("avg_fill_price", o.avg_fill_price);
  r.defaulted("order_ref", o.order_ref);
  r.defaulted("status_first", o.status_first);
  // Filled is not subtracted here, so a partly filled order has to state remaining itself:
  // quantity "10" and filled "4" without remaining gives remaining "10".
  if (o.remaining.empty()) o.remaining = o.quantity;
  return r.finish();
}

Result read_value(const Json& v, PnlTick& t) {
  RecordReader r(v, "a P&L tick", kStrict);
  // An absent figure stays unset instead of becoming 0, so a tick can carry just some of the
  // three.
  r.optional("daily", t.daily);
  r.optional("unrealized", t.unrealized);
  r.optional("realized", t.realized);
  return r.finish();
}

Result read_value(const Json& v, PnlSpec& p) {
  RecordReader r(v, "a P&L stream", kStrict);
  r.defaulted("account", p.account);
  // A stream whose ticks are empty reads without error, but a P&L request for its account then
  // gets no answer.
  r.defaulted("ticks", p.ticks);
  r.defaulted("interval_ms", p.interval_ms);
  return r.finish();
}

Result read_value(const Json& v, SymbolSample& s) {
  RecordReader r(v, "a symbol", kStrict);
  // Symbol searches test this contract's symbol, so a sample has to bring one along.
  r.required("contract", s.contract);
  r.defaulted("derivative_sec_types", s.derivative_sec_types);
  r.defaulted("description", s.description);
  r.defaulted("issuer_id", s.issuer_id);
  return r.finish();
}

Result read_value(const Json& v, ContractDetailsSpec& d) {
  RecordReader r(v, "a contract listing", kStrict);
  r.required("contract", d.contract);
  r.defaulted("market_name", d.market_name);
  r.defaulted("min_tick", d.min_tick);
  r.defaulted("order_types", d.order_types);
  r.defaulted("valid_exchanges", d.valid_exchanges);
  r.defaulted("price_magnifier", d.price_magnifier);
  r.defaulted("long_name", d.long_name);
  r.defaulted("industry", d.industry);
  r.defaulted("category", d.category);
  r.defaulted("subcategory", d.subcategory);
  r.defaulted("time_zone_id", d.time_zone_id);
  r.defaulted("trading_hours", d.trading_hours);
  r.defaulted("liquid_hours", d.liquid_hours);
  r.defaulted("sec_ids", d.sec_ids);
  r.defaulted("agg_group", d.agg_group);
  r.defaulted("market_rule_ids", d.market_rule_ids);
  r.defaulted("stock_type", d.stock_type);
  r.defaulted("min_size", d.min_size);
  r.defaulted("size_increment", d.size_increment);
  r.defaulted("suggested_size_increment", d.suggested_size_increment);
  r.defaulted("last_price", d.last_price);
  // Runs after the contract is read, because it borrows from it: trading_class "ABC" without a
  // market_name gives market_name "ABC". The contract's symbol is not used as a further fallback.
  if (d.market_name.empty()) d.market_name = d.contract.trading_class;
  return r.finish();
}

Result read_value(const Json& v, Notice& n) {
  RecordReader r(v, "a notice", kStrict);
  r.defaulted("code", n.code);
  r.defaulted("text", n.text);
  return r.finish();
}

Result read_value(const Json& v, OrderHandling& h) {
  RecordReader r(v, "the order handling", kStrict);
  r.defaulted("market", h.market);
  r.defaulted("limit", h.limit);
  r.defaulted("default_fill_price", h.default_fill_price);
  r.defaulted("market_closed", h.market_closed);
  r.defaulted("available_at_quote", h.available_at_quote);
  r.defaulted("rest_fills_after_ms", h.rest_fills_after_ms);
  r.defaulted("insufficient_funds", h.insufficient_funds);
  // Structural failures are returned first, so the range and word checks below work on values that
  // were read successfully.
  if (auto read = r.finish(); !read) return read;
  // Zero passes here and in the next check; for rest_fills_after_ms it means that no later fill is
  // scheduled.
  if (h.available_at_quote < 0) {
    return std::unexpected(json_read::Failure{"available_at_quote", "must not be negative"});
  }
  if (h.rest_fills_after_ms < 0) {
    return std::unexpected(json_read::Failure{"rest_fills_after_ms", "must not be negative"});
  }
  // The pairs hold pointers into h, so one loop checks both modes and names the member at fault. A
  // limit of "hold" fails at "limit" with both accepted words in the message; the comparison is
  // case-sensitive.
  for (auto [name, mode] : {std::pair{"market", &h.market}, std::pair{"limit", &h.limit}}) {
    if (*mode != "fill" && *mode != "submit") {
      return std::unexpected(
          json_read::Failure{name, "expected \"fill\" or \"submit\", got \"" + *mode + "\""});
    }
  }
  return {};
}

Result read_value(const Json& v, TimelineStep& t) {
  RecordReader r(v, "a timeline step", kStrict);
  r.required("action", t.action);
  // Optional at this point because just one action needs it; the check at the end of the reader
  // demands it for "place".
  r.optional("order", t.order);
  r.defaulted("target", t.target);
  r.defaulted("code", t.code);
  r.defaulted("text", t.text);
  // The action is judged after this, so an unknown member or a wrong type is reported ahead of an
  // unknown action.
  if (auto read = r.finish(); !read) return read;
  const bool known =
      t.action == "place" || t.action == "fill" || t.action == "cancel" || t.action == "notice";
  // Refusing an unknown action while loading makes a misspelt step fail at once, with the accepted
  // words listed. A new action has to be added to both the test and the message.
  if (!known) {
    return std::unexpected(json_read::Failure{
        "action",
        "expected \"place\", \"fill\", \"cancel\" or \"notice\", got \"" + t.action + "\""});
  }
  // The other three actions pass with or without an order.
  if (t.action == "place" && !t.order) {
    return std::unexpected(json_read::Failure{"order", "missing (a place step needs one)"});
  }
  return {};
}

Result read_value(const Json& v, Timeline& t) {
  RecordReader r(v, "a timeline", kStrict);
  r.defaulted("interval_ms", t.interval_ms);
  r.defaulted("repeat", t.repeat);
  r.defaulted("steps", t.steps);
  return r.finish();
}

Result read_value(const Json& v, QuoteTick& t) {
  RecordReader r(v, "a quote", kStrict);
  // Absent prices and sizes stay unset, so a quote can change one side and leave out the other;
  // size stamping also skips an unset size.
  r.optional("bid", t.bid);
  r.optional("ask", t.ask);
  r.optional("last", t.last);
  r.optional("bid_size", t.bid_size);
  r.optional("ask_size", t.ask_size);
  r.optional("last_size", t.last_size);
  return r.finish();
}

Result read_value(const Json& v, QuoteSpec& q) {
  RecordReader r(v, "a symbol's quotes", kStrict);
  // Market data requests find their quotes by this text, so an entry without it could not be
  // matched.
  r.required("symbol", q.symbol);
  r.defaulted("min_tick", q.min_tick);
  r.defaulted("delayed", q.delayed);
  r.defaulted("last_time", q.last_time);
  r.defaulted("ticks", q.ticks);
  return r.finish();
}

Result read_value(const Json& v, Quotes& q) {
  RecordReader r(v, "the quotes", kStrict);
  r.defaulted("interval_ms", q.interval_ms);
  r.defaulted("stamp_sizes", q.stamp_sizes);
  // Combined by "or" with the same member of each symbol: true here makes every symbol delayed,
  // while false leaves the choice to the symbol.
  r.defaulted("delayed", q.delayed);
  r.defaulted("not_subscribed", q.not_subscribed);
  r.defaulted("symbols", q.symbols);
  return r.finish();
}

Result read_value(const Json& v, Scenario& s) {
  // No member is required, so {} is a valid scenario with the struct's defaults throughout.
  RecordReader r(v, "a scenario", kStrict);
  r.defaulted("server_version", s.server_version);
  r.defaulted("connection_time", s.connection_time);
  r.defaulted("next_valid_id", s.next_valid_id);
  r.defaulted("managed_accounts", s.managed_accounts);
  r.defaulted("managed_accounts_trailing_comma", s.managed_accounts_trailing_comma);
  r.defaulted("notices", s.notices);
  r.defaulted("account_summary", s.account_summary);
  r.defaulted("ledger", s.ledger);
  r.defaulted("positions", s.positions);
  r.defaulted("open_orders", s.open_orders);
  r.defaulted("pnl", s.pnl);
  r.defaulted("symbols", s.symbols);
  r.defaulted("contracts", s.contracts);
  r.defaulted("order_handling", s.order_handling);
  r.defaulted("timeline", s.timeline);
  r.defaulted("quotes", s.quotes);
  return r.finish();
}

// Bad syntax and bad content both come back as text in the error value. The path of the failing
// member is part of that text for content errors.
std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  Json json;
  // The JSON library reports syntax errors by throwing, so the exception is turned into an error
  // value here and does not leave the function.
  try {
    json = Json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  auto scenario = json_read::read<Scenario>(json);
  if (!scenario) return std::unexpected(scenario.error().text());
  // The reader's result has another error type than this function, so the scenario is moved out of
  // it and not returned as it stands.
  return std::move(*scenario);
}

std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& path) {
  // Binary mode hands the parser the file's bytes without line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open scenario " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file yields empty text, which the parser refuses as invalid JSON.
  auto scenario = parse_scenario(text.str());
  // Puts the file in front of the member path, as in "a.json: positions[1].contract.con_id: ...",
  // so a failure among several scenarios can be traced.
  if (!scenario) return std::unexpected(path.string() + ": " + scenario.error());
  return scenario;
}

}  // namespace velmo::sim
