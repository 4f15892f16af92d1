#pragma once
/// The trading records as JSON: reading them with the platform's loose-typing rules, and
/// writing them for front ends that print the model (velmo-cli --json).
///
/// Reading rules: missing or null reads as absent; members not listed are ignored; a float
/// member accepts any JSON number; an integer member only a JSON integer within its range; a
/// text member only a string; a boolean member only true/false; members read with the
/// platform's text-or-number and NaN rules never fail. Any other value makes the whole record
/// unreadable. A record may also be given as an array of its member values in declaration
/// order.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "velmo/error.h"
#include "velmo/types.h"

namespace velmo {

/// Reads a record; T is one of AccountMetrics, Position, PositionKey, Order, OrderLeg,
/// Instrument. The error (Error::Json) names the member that failed
/// ("legs[0].price: invalid type: ...").
template <class T>
std::expected<T, Error> read_json(const nlohmann::json& v);

/// Parses text (a member present twice is refused) and reads a record from it.
template <class T>
std::expected<T, Error> read_json_text(std::string_view text);

/// Every model record as JSON, for front ends that print the model (velmo-cli --json): every
/// member in declaration order under its declared name, absent values as null, NaN and
/// infinities as null, values stored as received written as received; a short locate's status
/// by its name ("Quoted").
nlohmann::ordered_json account_to_json(const Account& account);
nlohmann::ordered_json metrics_to_json(const AccountMetrics& metrics);
nlohmann::ordered_json position_key_to_json(const PositionKey& key);
nlohmann::ordered_json position_to_json(const Position& position);
nlohmann::ordered_json order_leg_to_json(const OrderLeg& leg);
nlohmann::ordered_json instrument_to_json(const Instrument& instrument);
nlohmann::ordered_json quote_to_json(const PriceQuote& quote);
nlohmann::ordered_json symbol_suggest_to_json(const SymbolSuggest& suggest);
nlohmann::ordered_json short_locate_to_json(const ShortLocateRequest& request);
nlohmann::ordered_json fill_to_json(const Fill& fill);

/// An order as JSON: members 1 to 23 in declaration order, absent values as null, NaN and
/// infinities as null, orderId/orderChainId as strings.
nlohmann::ordered_json order_to_json(const Order& order);

/// The one compact JSON writer, for every JSON text velmo sends, prints or quotes: no spaces,
/// members in the value's own order (sorted by key for nlohmann::json, as inserted for
/// ordered_json), numbers in the writer's shortest form. A string that is not UTF-8 goes out
/// with U+FFFD in place of its bad bytes, so that writing never fails.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

/// The same text, for a value whose bad string must not go out changed (an order body): a
/// string that is not UTF-8 gives the writer's complaint instead.
std::expected<std::string, std::string> checked_compact_json(const nlohmann::json& value);

}  // namespace velmo
