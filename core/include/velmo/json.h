#pragma once
/// Reading the trading records from JSON with the platform's loose-typing rules, and writing
/// an order back out.
///
/// Reading rules (the toolkit's, in velmo/json_read.h): missing or null reads as absent;
/// members not listed are ignored; a float member accepts any JSON number; an integer member
/// only a JSON integer within its range; a text member only a string; a boolean member only
/// true/false; members read with `string_or_number` or `nan_as_none` never fail. Any other
/// value makes the whole record unreadable. A record may also be given as an array of its
/// member values in declaration order.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/error.h"
#include "velmo/json_read.h"
#include "velmo/types.h"

namespace velmo {

// Each record reads as `json_read::Result read_value(const nlohmann::json&, T&)`, so it can be
// a member, list element or map value of another record read with the toolkit.
json_read::Result read_value(const nlohmann::json& v, AccountMetrics& out);
json_read::Result read_value(const nlohmann::json& v, PositionKey& out);
json_read::Result read_value(const nlohmann::json& v, Position& out);
json_read::Result read_value(const nlohmann::json& v, OrderLeg& out);
json_read::Result read_value(const nlohmann::json& v, Order& out);
json_read::Result read_value(const nlohmann::json& v, Instrument& out);

/// Reads a record; T is one of AccountMetrics, Position, PositionKey, Order, OrderLeg,
/// Instrument. The error names the member that failed ("legs[0].price: invalid type: ...").
template <class T>
std::expected<T, Error> read_json(const nlohmann::json& v) {
  auto r = json_read::read<T>(v);
  if (!r) return std::unexpected(Error::json(r.error().text()));
  return std::move(*r);
}

/// Parses text (duplicate members rejected) and reads a record from it.
template <class T>
std::expected<T, Error> read_json_text(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::unexpected(v.error());
  return read_json<T>(*v);
}

/// The other records as JSON, for front ends that print the model (velmo-cli --json): every
/// member in declaration order, absent values as null, NaN and infinities as null, values
/// stored as received written as received.
nlohmann::ordered_json account_to_json(const Account& account);
nlohmann::ordered_json metrics_to_json(const AccountMetrics& metrics);
nlohmann::ordered_json position_to_json(const Position& position);

/// An order as JSON: members 1 to 23 in declaration order, absent values as null, NaN and
/// infinities as null, orderId/orderChainId as strings.
nlohmann::ordered_json order_to_json(const Order& order);

}  // namespace velmo
