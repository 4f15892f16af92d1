#pragma once
// Shared by the push-message decoders: the typed reader for the platform's wire structures
// and the per-type body decoders the envelope dispatch calls.

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmo/debug.h"
#include "velmo/dxtrade/types.h"

namespace velmo::dxtrade::types::detail {

using nlohmann::json;

/// Why a value could not be read; empty optional means it was read.
using ReadError = std::optional<std::string>;

// Typed reads of one JSON value. Numbers are never taken from strings; an integer must be a
// JSON integer within 64 signed bits; a float takes any JSON number.
ReadError read_value(const json& v, std::string& out);
ReadError read_value(const json& v, std::int64_t& out);
ReadError read_value(const json& v, double& out);
ReadError read_value(const json& v, bool& out);
ReadError read_value(const json& v, json& out);
ReadError read_value(const json& v, velmo::AccountMetrics& out);
ReadError read_value(const json& v, Order& out);
ReadError read_value(const json& v, Position& out);
ReadError read_value(const json& v, Instrument& out);
ReadError read_value(const json& v, DxTradeAccount& out);

template <class T>
ReadError read_value(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return fmt::format("invalid type: {}, expected a sequence", v.type_name());
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto e = read_value(v[i], item)) return fmt::format("{} at index {}", *e, i);
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

template <class T>
ReadError read_value(const json& v, std::unordered_map<std::string, T>& out) {
  if (!v.is_object()) return fmt::format("invalid type: {}, expected a map", v.type_name());
  std::unordered_map<std::string, T> items;
  for (const auto& [key, item] : v.items()) {
    T value{};
    if (auto e = read_value(item, value)) return fmt::format("{} at key `{}`", *e, key);
    items.emplace(key, std::move(value));
  }
  out = std::move(items);
  return std::nullopt;
}

/// Reads the members of one wire structure, given as an object or as an array of its member
/// values in declaration order. The first failure is kept and later reads are skipped.
class WireReader {
 public:
  WireReader(const json& record, std::string_view what);

  /// Missing or null leaves `out` absent.
  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    const json* v = lookup(name);
    if (v == nullptr || v->is_null()) return;
    T value{};
    if (read(name, *v, value)) out = std::move(value);
  }

  /// Missing keeps the default already in `out`; null is an error like any other mismatch.
  template <class T>
  void defaulted(std::string_view name, T& out) {
    if (const json* v = lookup(name)) read(name, *v, out);
  }

  /// Missing is an error.
  template <class T>
  void required(std::string_view name, T& out) {
    if (error_) return;
    const json* v = lookup(name);
    if (v == nullptr) return fail(fmt::format("missing field `{}` of {}", name, what_));
    read(name, *v, out);
  }

  /// The first failure; for the array form, also more values than the structure has members.
  ReadError error() const;

 private:
  /// The value of the next member. Members are read in declaration order, so the array form
  /// (member values in that order, possibly stopping early) is read by position.
  const json* lookup(std::string_view name);
  template <class T>
  bool read(std::string_view name, const json& v, T& out) {
    if (error_) return false;
    if (auto e = read_value(v, out)) {
      fail(fmt::format("{} at member `{}` of {}", *e, name, what_));
      return false;
    }
    return true;
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  std::string_view what_;
  const json* record_ = nullptr;
  std::size_t next_index_ = 0;
  ReadError error_;
};

/// Compact JSON text, or "" when the value cannot be written.
std::string compact(const json& v);

/// Writes a "[ws] ..." line when the decoding module's debug switch is on.
template <class... Args>
void debug_line(fmt::format_string<Args...> f, Args&&... args) {
  if (debug_enabled()) diag(f, std::forward<Args>(args)...);
}

/// The result for a body that did not fit its type (or a type nobody decodes).
DxTradeMessage unhandled(WsEnvelope& env);

/// As `unhandled`, after the debug line "[ws] {what}: {why}".
DxTradeMessage failed(WsEnvelope& env, std::string_view what, const std::string& why);

/// Reads a whole body as T, or gives the failure line "[ws] {what}: ..." and `Unhandled`.
template <class T, class Make>
DxTradeMessage decode_body(WsEnvelope& env, std::string_view what, Make make) {
  T body{};
  if (auto e = read_value(env.body, body)) return failed(env, what, *e);
  return make(std::move(body));
}

// Body decoders, one per message type (or family of types); `account_id` is the envelope's
// account id text.
DxTradeMessage decode_accounts(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_account_switched(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_account_metrics(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_orders(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_positions(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_instruments(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_quotes(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_trades(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_summaries(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_default_routes(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_user_settings(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_destinations(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_orders(WsEnvelope& env, const std::string& account_id);
DxTradeMessage decode_short_locate_update(WsEnvelope& env, const std::string& account_id);

/// Fills what the platform leaves out of pushed orders (account, instrument, side, tif and the
/// two time texts), only where the order has no value of its own.
void fix_up_order(Order& order, const std::string& account_id);

}  // namespace velmo::dxtrade::types::detail
