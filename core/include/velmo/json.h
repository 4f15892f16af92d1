#pragma once
/// Reading the trading records from JSON with the platform's loose-typing rules, and writing
/// an order back out.
///
/// Reading rules: missing or null reads as absent; members not listed are ignored; a float
/// member accepts any JSON number; an integer member only a JSON integer within its range; a
/// text member only a string; a boolean member only true/false. Any other value makes the whole
/// record unreadable. A record may also be given as an array of its member values in
/// declaration order.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/error.h"
#include "velmo/types.h"

namespace velmo {

/// Parses JSON text; unlike nlohmann's parser (which keeps the last of two equal keys), an
/// object with a member present twice is an error.
std::expected<nlohmann::json, Error> parse_json(std::string_view text);

/// Reading rule for optional text: string as is, number as its decimal text, null/missing
/// absent, anything else its compact JSON text. Never fails.
std::optional<std::string> string_or_number(const nlohmann::json* v);

/// Reading rule for optional floats: any JSON number as a double, everything else absent.
std::optional<double> nan_as_none(const nlohmann::json* v);

/// Record readers. T is one of AccountMetrics, Position, PositionKey, Order, OrderLeg,
/// Instrument.
template <class T>
std::expected<T, Error> read_json(const nlohmann::json& v);

/// Parses text (duplicate members rejected) and reads a record from it.
template <class T>
std::expected<T, Error> read_json_text(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::unexpected(v.error());
  return read_json<T>(*v);
}

/// An order as JSON: members 1 to 23 in declaration order, absent values as null, NaN and
/// infinities as null, orderId/orderChainId as strings.
nlohmann::ordered_json order_to_json(const Order& order);

}  // namespace velmo
