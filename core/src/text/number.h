#pragma once
/// Whole texts as numbers, with one rule for a leading sign wherever velmo reads a number from
/// outside (order ids typed by the user, TWS summary values, instrument ids, the gateway and
/// push-channel ports, test timings, the simulators' message ids and query values).

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace velmo::text {

/// Whether a number text may start with a sign.
enum class Sign {
  /// One optional "+" or "-" ("+12" is 12); a second sign ("+-1", "++1") makes it invalid.
  kOptional,
  /// No sign at all: "+1" and "-1" are invalid.
  kNone,
  /// A "-" only, std::from_chars' own form ("-1" is -1, "+1" is invalid): for texts our own
  /// client writes, where a "+" never comes.
  kMinusOnly,
};

/// All of `text` as a number of type T (an integer or a floating-point type): no spaces, no
/// trailing characters; nothing for the empty text or a value out of T's range. Floating-point
/// texts take std::from_chars' general form ("1.5E7", ".5", "inf").
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
std::optional<T> parse_number(std::string_view text, Sign sign = Sign::kOptional) {
  if (text.empty()) return std::nullopt;
  const bool signed_text = text.front() == '+' || text.front() == '-';
  if (sign == Sign::kNone && signed_text) return std::nullopt;
  if (sign == Sign::kMinusOnly && text.front() == '+') return std::nullopt;
  // from_chars reads a "-" itself but no "+": drop one "+" that no second sign follows.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velmo::text
