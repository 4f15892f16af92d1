#pragma once
/// The one toolkit for reading JSON into our own types: the parser that refuses repeated
/// members, typed reads of single values, and `RecordReader`, which takes each member of a
/// record once, by name, in declaration order.
///
/// A type becomes readable by declaring, in the namespace of the type (so that
/// argument-dependent lookup finds it),
///
///     json_read::Result read_value(const nlohmann::json& v, T& out);
///
/// usually written with a `RecordReader`. From then on T can be a member of another record, an
/// element of a list or a value of a map, and `json_read::read<T>(v)` reads a whole T.
///
/// Value rules: a text accepts only a JSON string; a boolean only true or false; an integer
/// only a JSON integer within its range (never a fraction or a number written as text); a
/// float any JSON number; a stored value (the JSON type itself) anything. Lists are arrays,
/// maps are objects. The platform's figures are read looser, with `RecordReader::number`.
///
/// The reads take nlohmann::json and, where the order of an object's members matters (the
/// simulator's scenario files), nlohmann::ordered_json.

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmo/error.h"
#include "velmo/json.h"

namespace velmo {

/// Which repeated members make a text unreadable (nlohmann's parser keeps the last of two
/// equal keys silently).
enum class RepeatedMembers {
  /// A member present twice in any object: records, where a second value is a fault.
  refused,
  /// Only in the outermost object: the push channel's envelope, whose body keeps the later
  /// of two equal members.
  refused_in_outermost,
  /// Nowhere: the later of two equal members is kept (the login answer, read as a whole).
  kept_last,
};

/// The deepest nesting of arrays and objects a text may have. Copying, comparing and writing
/// a value recurse once per level, so a deeper text from a server could exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

/// Parses JSON text; a repeated member (where `repeated` says) is an error, reported as
/// "duplicate field `name`". A text nested deeper than `kMaxJsonDepth` is refused before it
/// is parsed ("JSON nested deeper than 64 levels"); the parser's own error text quotes at
/// most 500 characters of the input.
std::expected<nlohmann::json, Error> parse_json(
    std::string_view text, RepeatedMembers repeated = RepeatedMembers::refused);

/// Reading rule for optional text the platform writes either way: string as is, number as its
/// decimal text, null/missing absent, anything else its compact JSON text. Never fails.
std::optional<std::string> string_or_number(const nlohmann::json* v);

/// Reading rule for optional floats: `loose_double` without its reason. Never fails.
std::optional<double> nan_as_none(const nlohmann::json* v);

/// Reading rule for the numbers of the platform's records, which it sometimes sends as text,
/// and where one unreadable figure must not lose the record: a JSON number, or a string
/// holding exactly one number in JSON's notation ("12", "-0.5", "1e3"), gives that number;
/// null or missing gives absent. Anything else gives absent too, and `why` then says why
/// ("not a number", "not a finite number"; for an integer also "not a whole number in
/// range"); it is left empty otherwise. An integer member takes a whole number written as a
/// fraction (12.0) as that integer.
std::optional<double> loose_double(const nlohmann::json* v, std::string_view& why);
std::optional<std::int64_t> loose_int64(const nlohmann::json* v, std::string_view& why);
std::optional<std::int32_t> loose_int32(const nlohmann::json* v, std::string_view& why);

/// The one rule for a number from a broker (both back ends): a value that is not finite (NaN,
/// an infinity, a text such as 1e400 too large for a double) is no amount or price and counts
/// as unset.
inline std::optional<double> finite_or_unset(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

/// Writes the debug line about a number dropped under that rule, when VELMO_DEBUG is set:
/// "{tag} {record}.{member}: not a finite number, read as unset".
void note_non_finite(std::string_view tag, std::string_view record, std::string_view member);

/// The same line for a number read as unset for the reason `why` (see `loose_double`):
/// "{tag} {record}.{member}: {why}, read as unset".
void note_unset_number(std::string_view tag, std::string_view record, std::string_view member,
                       std::string_view why);

namespace json_read {

template <class J>
concept JsonValue = std::same_as<J, nlohmann::json> || std::same_as<J, nlohmann::ordered_json>;

/// Why a value could not be read: where, as a path below the value being read
/// ("legs[0].price"; empty for the value itself), and what was wrong.
struct Failure {
  std::string path;
  std::string message;

  /// "legs[0].price: invalid type: ..." or, for the value itself, the message alone.
  std::string text() const;

  /// The same failure seen from the record holding it as member `name`, or from the list
  /// holding it at `index`.
  Failure in_member(std::string_view name) &&;
  Failure at_index(std::size_t index) &&;
};

/// Read, or why not.
using Result = std::expected<void, Failure>;

template <JsonValue Json>
std::string compact(const Json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

/// "invalid type: string \"x\", expected i64"; containers are named by their kind only, and a
/// long text is quoted by its first 200 characters.
template <JsonValue Json>
std::unexpected<Failure> mismatch(const Json& v, std::string_view expected) {
  if (v.is_structured() || v.is_null())
    return std::unexpected(
        Failure{"", fmt::format("invalid type: {}, expected {}", v.type_name(), expected)});
  return std::unexpected(Failure{"", fmt::format("invalid type: {} {:.200}, expected {}",
                                                 v.type_name(), compact_json(v), expected)});
}

// ---- single values ------------------------------------------------------------------------
// Declared together first, so each container read sees every other one.

template <JsonValue Json>
Result read_value(const Json& v, std::string& out);
template <JsonValue Json>
Result read_value(const Json& v, bool& out);
template <JsonValue Json>
Result read_value(const Json& v, std::int64_t& out);
template <JsonValue Json>
Result read_value(const Json& v, std::int32_t& out);
template <JsonValue Json>
Result read_value(const Json& v, double& out);
template <JsonValue Json>
Result read_value(const Json& v, Json& out);
template <JsonValue Json, class T>
Result read_value(const Json& v, std::vector<T>& out);
/// An object as its members in the text's order (with nlohmann::ordered_json).
template <JsonValue Json, class T>
Result read_value(const Json& v, std::vector<std::pair<std::string, T>>& out);
template <JsonValue Json, class T>
Result read_value(const Json& v, std::map<std::string, T>& out);
template <JsonValue Json, class T>
Result read_value(const Json& v, std::unordered_map<std::string, T>& out);

namespace detail {

// A value whose JSON kind (`fits`) maps onto T without a range to check.
template <class T, JsonValue Json>
Result read_kind(const Json& v, bool fits, std::string_view expected, T& out) {
  if (!fits) return mismatch(v, expected);
  out = v.template get<T>();
  return {};
}

}  // namespace detail

template <JsonValue Json>
Result read_value(const Json& v, std::string& out) {
  return detail::read_kind(v, v.is_string(), "a string", out);
}

template <JsonValue Json>
Result read_value(const Json& v, bool& out) {
  return detail::read_kind(v, v.is_boolean(), "a boolean", out);
}

template <JsonValue Json>
Result read_value(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return mismatch(v, "i64");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v.is_number_integer()) return mismatch(v, "i64");
  out = v.template get<std::int64_t>();
  return {};
}

template <JsonValue Json>
Result read_value(const Json& v, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!read_value(v, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max())
    return mismatch(v, "i32");
  out = static_cast<std::int32_t>(wide);
  return {};
}

template <JsonValue Json>
Result read_value(const Json& v, double& out) {
  return detail::read_kind(v, v.is_number(), "f64", out);
}

template <JsonValue Json>
Result read_value(const Json& v, Json& out) {
  out = v;
  return {};
}

template <JsonValue Json, class T>
Result read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (auto r = read_value(v[i], item); !r)
      return std::unexpected(std::move(r.error()).at_index(i));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

namespace detail {

// Reads every member of an object into `out` (a map, or a list of name/value pairs).
template <JsonValue Json, class Map>
Result read_members(const Json& v, Map& out) {
  if (!v.is_object()) return mismatch(v, "a map");
  Map items;
  for (const auto& [key, item] : v.items()) {
    typename Map::value_type::second_type value{};
    if (auto r = read_value(item, value); !r) {
      // The name comes from the text: a long one is named by its first 200 characters.
      return std::unexpected(std::move(r.error()).in_member(fmt::format("{:.200}", key)));
    }
    items.insert(items.end(), typename Map::value_type(key, std::move(value)));
  }
  out = std::move(items);
  return {};
}

}  // namespace detail

template <JsonValue Json, class T>
Result read_value(const Json& v, std::vector<std::pair<std::string, T>>& out) {
  return detail::read_members(v, out);
}

template <JsonValue Json, class T>
Result read_value(const Json& v, std::map<std::string, T>& out) {
  return detail::read_members(v, out);
}

template <JsonValue Json, class T>
Result read_value(const Json& v, std::unordered_map<std::string, T>& out) {
  return detail::read_members(v, out);
}

/// Reads a whole value as T: a value type above, a container of them, or any type with its
/// own `read_value`.
template <class T, JsonValue Json>
std::expected<T, Failure> read(const Json& v) {
  T out{};
  if (auto r = read_value(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- records ------------------------------------------------------------------------------

/// How a record may be written.
enum class Form {
  /// The platform's records: an object, whose members not read are ignored, or an array of
  /// the member values in the order they are read (possibly stopping early).
  object_or_array,
  /// Files we write ourselves: an object only, and a member the reader does not take is an
  /// error, so a misspelt name never falls back to a default unnoticed.
  strict_object,
};

/// Reads the members of one record. Each member is named once, in declaration order: for the
/// array form the reads follow the positions. The first failure is kept and later reads are
/// skipped, so a reader reads like the list of its members; `finish` gives the outcome.
template <JsonValue Json>
class RecordReader {
 public:
  /// `what` names the record in a failure ("Order", "a contract").
  RecordReader(const Json& record, std::string_view what, Form form = Form::object_or_array)
      : what_(what), form_(form) {
    if (record.is_object() || (record.is_array() && form == Form::object_or_array)) {
      record_ = &record;
    } else {
      failure_ =
          Failure{"", fmt::format("invalid type: {}, expected {}", record.type_name(), what)};
    }
  }

  /// Missing or null leaves `out` absent.
  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    const Json* v = take(name);
    if (v == nullptr || v->is_null()) return;
    T value{};
    if (read(name, *v, value)) out = std::move(value);
  }

  /// Missing keeps the default already in `out`; null is an error like any other mismatch.
  template <class T>
  void defaulted(std::string_view name, T& out) {
    if (const Json* v = take(name)) read(name, *v, out);
  }

  /// Missing is an error.
  template <class T>
  void required(std::string_view name, T& out) {
    const Json* v = take(name);
    if (failure_) return;
    if (v == nullptr) return fail(Failure{std::string(name), "missing"});
    read(name, *v, out);
  }

  /// Optional text read with `string_or_number`: never fails.
  void string_or_number(std::string_view name, std::optional<std::string>& out)
    requires std::same_as<Json, nlohmann::json>
  {
    const Json* v = take(name);
    if (!failure_) out = velmo::string_or_number(v);
  }

  /// Optional number read with `loose_double` / `loose_int64` / `loose_int32`: never fails;
  /// a value that gives no number leaves `out` absent, with its debug line.
  template <class T>
    requires std::same_as<Json, nlohmann::json> &&
             (std::same_as<T, double> || std::same_as<T, std::int64_t> ||
              std::same_as<T, std::int32_t>)
  void number(std::string_view name, std::optional<T>& out) {
    const Json* v = take(name);
    if (failure_) return;
    std::string_view why;
    if constexpr (std::same_as<T, double>) {
      out = loose_double(v, why);
    } else if constexpr (std::same_as<T, std::int64_t>) {
      out = loose_int64(v, why);
    } else {
      out = loose_int32(v, why);
    }
    if (!why.empty()) note_unset_number("[ws]", what_, name, why);
  }

  /// The outcome. A record of the wrong JSON type fails first; then, for a strict object, a
  /// member no read took; then the first failed read; then, for the array form, more values
  /// than the record has members.
  Result finish() const {
    if (record_ == nullptr) return std::unexpected(*failure_);
    if (form_ == Form::strict_object) {
      for (const auto& [key, value] : record_->items()) {
        if (!was_taken(key)) return std::unexpected(Failure{key, "unknown member"});
      }
    }
    if (failure_) return std::unexpected(*failure_);
    if (record_->is_array() && record_->size() > next_index_) {
      return std::unexpected(
          Failure{"", fmt::format("invalid length {}, expected {} with at most {} elements",
                                  record_->size(), what_, next_index_)});
    }
    return {};
  }

 private:
  /// The value of the next member, or null when it is missing (or reading has failed).
  const Json* take(std::string_view name) {
    if (form_ == Form::strict_object) taken_.push_back(name);
    if (failure_ || record_ == nullptr) return nullptr;
    if (record_->is_array()) {
      const std::size_t index = next_index_++;
      return index < record_->size() ? &(*record_)[index] : nullptr;
    }
    auto it = record_->find(name);
    return it == record_->end() ? nullptr : &*it;
  }

  template <class T>
  bool read(std::string_view name, const Json& v, T& out) {
    if (failure_) return false;
    if (auto r = read_value(v, out); !r) {
      fail(std::move(r.error()).in_member(name));
      return false;
    }
    if constexpr (std::is_same_v<T, double>) {
      // A number too large for a double reads as an infinity: unset (0 for a member that
      // is not optional, absent for one that is).
      if (!finite_or_unset(out)) {
        note_non_finite("[ws]", what_, name);
        out = 0;
        return false;
      }
    }
    return true;
  }

  void fail(Failure failure) {
    if (!failure_) failure_ = std::move(failure);
  }

  bool was_taken(std::string_view name) const {
    for (std::string_view taken : taken_) {
      if (taken == name) return true;
    }
    return false;
  }

  std::string_view what_;
  Form form_;
  const Json* record_ = nullptr;
  std::size_t next_index_ = 0;
  std::vector<std::string_view> taken_;  // strict objects only
  std::optional<Failure> failure_;
};

}  // namespace json_read
}  // namespace velmo
