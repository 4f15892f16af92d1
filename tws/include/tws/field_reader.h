// FieldReader: a cursor over the NUL-terminated text fields of one message payload.
//
// Boundary owned: payload text -> typed values. Every read either returns the value and
// advances, or returns an ErrorKind::Decode error naming the field position and leaves the
// cursor where it was (underflow is an error value, never undefined behaviour).
// The read rules follow what the Java gateway writes:
//  * int / long: decimal, optional '-'; empty -> 0.
//  * double / decimal: any strtod form incl. Java's "1.5E7"; empty -> 0. A value that is not
//    finite ("NaN", "Infinity", "1e400") is unset: 0, or std::nullopt in the optional reads;
//    the reader keeps the numbers of such fields (non_finite_fields()).
//  * bool: an int, non-zero -> true; empty -> false.
//  * optional ("max") variants turn the unset sentinels into std::nullopt:
//      int:     empty or 2147483647
//      double:  empty or a value >= 1.7976931348623157E308
//      decimal: empty, 2147483647, 9223372036854775807 or >= 1.7976931348623157E308
#pragma once

#include <tws/error.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tws {

/// The unset sentinels as the Java gateway writes them.
inline constexpr int kUnsetInt = 2147483647;
inline constexpr std::int64_t kUnsetLong = 9223372036854775807LL;
inline constexpr double kUnsetDouble = 1.7976931348623157E308;
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";
inline constexpr std::string_view kUnsetIntText = "2147483647";

namespace detail {
// from_chars reads a "-" itself but no "+": drop one "+" that no second sign follows.
inline std::string_view without_plus(std::string_view text) noexcept {
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  return text;
}
}  // namespace detail

/// Number parsing shared by the reader (exposed for tests and for the simulated gateway).
/// Whole text must be consumed; "" is not a number here. parse_int64 is inline: the reads
/// call it for every integer field.
inline std::optional<std::int64_t> parse_int64(std::string_view text) noexcept {
  text = detail::without_plus(text);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}
std::optional<double> parse_double(std::string_view text) noexcept;

namespace detail {

// A plain number ("100", "100.25", "-0.5") of at most 15 digits, with digits on both sides of
// its point if it has one: its digits as an integer divided by a power of ten. Both are exact
// doubles, and one division rounds the exact quotient once, as the full parse does; anything
// else (a "+", an exponent, more digits, an error) is left to the full parse.
// Writes the value to `out` and returns true, or returns false and leaves `out` alone.
inline bool plain_decimal(std::string_view text, double& out) noexcept {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::int64_t digits_value = 0;
  int digits = 0;
  int fraction_digits = -1;  // -1 until the point
  for (const char c : text) {
    if (c == '.') {
      if (fraction_digits >= 0) return false;
      fraction_digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 15) {
      digits_value = digits_value * 10 + (c - '0');
      ++digits;
      if (fraction_digits >= 0) ++fraction_digits;
    } else {
      return false;
    }
  }
  if (digits == 0 || fraction_digits == 0 || digits == fraction_digits) return false;
  const double value =
      static_cast<double>(digits_value) / kPowersOfTen[fraction_digits < 0 ? 0 : fraction_digits];
  out = negative ? -value : value;  // "-0" is -0.0, as the full parse reads it
  return true;
}

// A plain integer ("7", "-42") of at most 18 digits, which cannot overflow, into `out`. Anything
// else (a "+", more digits, an error) is left to the full parse: false, `out` left alone.
inline bool plain_integer(std::string_view text, std::int64_t& out) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

inline std::optional<double> field_double(std::string_view text) noexcept {
  if (double value = 0; plain_decimal(text, value)) return value;
  return parse_double(text);
}

// A decimal (quantity) that stands for "unset": the int and long sentinels, read as numbers.
inline bool is_unset_decimal(double value) noexcept {
  return value == 2147483647.0 || value == 9223372036854775807.0;
}

}  // namespace detail

class FieldReader {
 public:
  /// `payload` must outlive the reader. Splits on NUL; the empty text after the final NUL is
  /// not a field. A last field without its NUL terminator is still read as a field.
  explicit FieldReader(std::string_view payload) noexcept : rest_(payload) {}
  /// A temporary string would dangle: keep the payload alive in a named object.
  explicit FieldReader(std::string&&) = delete;

  /// True when no field is left.
  bool at_end() const noexcept { return rest_.empty(); }
  /// Number of fields consumed so far (the next field is number consumed()+1, 1-based).
  std::size_t consumed() const noexcept { return consumed_; }
  /// Number of fields left (counts NUL terminators; O(remaining bytes)).
  std::size_t remaining() const noexcept;
  /// Bytes left; an O(1) upper bound on remaining() (every field takes at least its NUL).
  std::size_t remaining_bytes() const noexcept { return rest_.size(); }
  /// The 1-based numbers of the fields read so far whose number was not finite, and so was
  /// read as unset.
  const std::vector<std::size_t>& non_finite_fields() const noexcept { return non_finite_; }

  /// The next field as raw text (a view into the payload).
  Expected<std::string_view> read_field();
  Expected<std::string> read_string();
  /// The next field as text, into `out` (no temporary string on the way).
  Expected<void> read_string(std::string& out);
  Expected<int> read_int();
  Expected<std::int64_t> read_long();
  Expected<double> read_double();
  /// Quantities (positions, sizes). Sentinels pass through as numbers; see read_optional_decimal.
  Expected<double> read_decimal();
  Expected<bool> read_bool();

  Expected<std::optional<int>> read_optional_int();
  Expected<std::optional<std::int64_t>> read_optional_long();
  Expected<std::optional<double>> read_optional_double();
  Expected<std::optional<double>> read_optional_decimal();

  /// Skips `n` fields (error if fewer are left; then nothing is skipped).
  Expected<void> skip(std::size_t n = 1);

  // Sticky reads, for decoders that read a message's hundred fields in a row: each returns its
  // value in registers, with nothing for the caller to check. The first read that fails keeps
  // its error (the same as the read above would return) and ends the reader: it and every later
  // read give 0, "" or std::nullopt and read nothing, and status() returns that first error.

  int take_int();
  std::int64_t take_long();
  double take_double();
  double take_decimal();
  bool take_bool();
  std::optional<int> take_optional_int();
  std::optional<std::int64_t> take_optional_long();
  std::optional<double> take_optional_double();
  std::optional<double> take_optional_decimal();
  std::string_view take_field();
  void take_string(std::string& out);
  /// A figure the gateway sends as text (the margins of an order state), where the unset double
  /// sentinel means no figure: that reads as empty.
  void take_figure_text(std::string& out);
  /// Skips `n` fields.
  void pass(std::size_t n = 1);
  /// Fails the reader with a decoder's own error (a bad count, an unknown block type), unless
  /// it has failed already.
  void fail(Error error);
  bool failed() const noexcept { return failure_.has_value(); }
  /// The first failure, or success.
  Expected<void> status() const;

 private:
  /// The next field as an integer from `min` to `max` (empty reads 0); `what` names the
  /// expected form in the error.
  Expected<std::int64_t> read_integer(std::string_view what, std::int64_t min, std::int64_t max);
  /// The next field (rest_ not empty), not consumed.
  std::string_view peek() const noexcept;
  /// Consumes `field`, the one peek() gave.
  void advance(std::string_view field) noexcept;
  Error underflow(std::string_view what) const;
  Error bad(std::string_view what, std::string_view text) const;
  /// The next field as a number; std::nullopt for an empty or non-finite one.
  Expected<std::optional<double>> read_finite();

  /// The sticky reads' way for what their fast paths leave (other number forms, errors, the
  /// end of the message): the full read, its value or `fallback` after failing.
  template <class T>
  T take_slowly(Expected<T> (FieldReader::*read)(), T fallback);
  enum class Plain { kEmpty, kNumber, kOther };
  /// Consumes the next field if it is empty (value 0) or a plain integer from `min` to `max`
  /// (see plain_integer); kOther, nothing consumed, for anything else or no field.
  Plain take_plain_integer(std::int64_t& value,
                           std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                           std::int64_t max = std::numeric_limits<std::int64_t>::max()) noexcept;
  /// One digit and its NUL ("0", "1"), consumed; -1 (nothing consumed) for any other field.
  int take_digit() noexcept;
  int take_int_slowly();
  bool take_bool_slowly();
  std::optional<int> take_optional_int_slowly();
  /// The next field is the unset double sentinel (and its NUL, unless it is the last field).
  bool at_unset_double() const noexcept;
  /// The next field is the unset int sentinel, 2147483647 (the same).
  bool at_unset_int() const noexcept;

  std::string_view rest_;
  std::size_t consumed_ = 0;
  std::vector<std::size_t> non_finite_;
  std::optional<Error> failure_;
};

// The hot reads, inline: a decoder reads a hundred fields of a message in a row.

inline Expected<std::string_view> FieldReader::read_field() {
  if (rest_.empty()) [[unlikely]]
    return unexpected<Error>(underflow("text"));
  const std::string_view field = peek();
  advance(field);
  return field;
}

inline std::string_view FieldReader::peek() const noexcept {
  // The field up to its NUL, or the rest of the payload when it has none; reads no byte past
  // rest_. Empty and one-character fields end without a scan; longer ones are scanned eight
  // bytes at a time in place (memchr on big-endian machines).
  const char* text = rest_.data();
  const std::size_t size = rest_.size();
  if (text[0] == '\0') return {text, 0};
  if (size > 1 && text[1] == '\0') return {text, 1};
  std::size_t at = 1;
  if constexpr (std::endian::native != std::endian::little) {
    const void* nul = std::memchr(text + 1, '\0', size - 1);
    return {text,
            nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - text)};
  }
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + at, sizeof word);
    // The lowest byte that is zero sets its high bit here (bytes above it may be wrong), and
    // on a little-endian machine the lowest byte is the first.
    const std::uint64_t zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
    if (zero != 0) return {text, at + static_cast<std::size_t>(std::countr_zero(zero) / 8)};
  }
  for (; at < size; ++at) {
    if (text[at] == '\0') return {text, at};
  }
  return {text, size};
}

inline void FieldReader::advance(std::string_view field) noexcept {
  // The field and its NUL, if it has one (the last field may not).
  rest_.remove_prefix(std::min(field.size() + 1, rest_.size()));
  ++consumed_;
}

inline Expected<std::string> FieldReader::read_string() {
  auto f = read_field();
  if (!f) [[unlikely]]
    return unexpected<Error>(std::move(f).error());
  return std::string(*f);
}

inline Expected<void> FieldReader::read_string(std::string& out) {
  auto f = read_field();
  if (!f) [[unlikely]]
    return unexpected<Error>(std::move(f).error());
  out.assign(*f);
  return {};
}

inline Expected<std::int64_t> FieldReader::read_integer(std::string_view what, std::int64_t min,
                                                        std::int64_t max) {
  if (rest_.empty()) [[unlikely]]
    return unexpected<Error>(underflow("int"));
  const std::string_view f = peek();
  std::int64_t v = 0;
  if (!f.empty() && !detail::plain_integer(f, v)) {
    auto p = parse_int64(f);
    if (!p) return unexpected<Error>(bad(what, f));
    v = *p;
  }
  if (v < min || v > max) return unexpected<Error>(bad(what, f));
  advance(f);
  return v;
}

inline Expected<std::int64_t> FieldReader::read_long() {
  return read_integer("an int", std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
}

inline Expected<int> FieldReader::read_int() {
  auto v = read_integer("a 32-bit int", std::numeric_limits<int>::min(),
                        std::numeric_limits<int>::max());
  if (!v) [[unlikely]]
    return unexpected<Error>(std::move(v).error());
  return static_cast<int>(*v);
}

inline Expected<std::optional<double>> FieldReader::read_finite() {
  if (rest_.empty()) [[unlikely]]
    return unexpected<Error>(underflow("double"));
  // The unset sentinel, a fifth of an open order's fields, read without a scan or a parse.
  if (at_unset_double()) {
    advance(kUnsetDoubleText);
    return std::optional<double>{kUnsetDouble};
  }
  const std::string_view f = peek();
  std::optional<double> v;
  if (!f.empty()) {
    auto p = detail::field_double(f);
    if (!p) return unexpected<Error>(bad("a number", f));
    // NaN and the infinities (also a value too large for a double) are no amount or price:
    // they count as unset.
    if (std::isfinite(*p)) {
      v = *p;
    } else {
      non_finite_.push_back(consumed_ + 1);
    }
  }
  advance(f);
  return v;
}

inline Expected<double> FieldReader::read_double() {
  auto v = read_finite();
  if (!v) return unexpected<Error>(std::move(v).error());
  return v->value_or(0.0);
}

inline Expected<double> FieldReader::read_decimal() { return read_double(); }

inline Expected<bool> FieldReader::read_bool() {
  if (rest_.empty()) [[unlikely]]
    return unexpected<Error>(underflow("bool"));
  const std::string_view f = peek();
  bool v = false;
  if (!f.empty()) {
    if (auto p = parse_int64(f)) {
      v = *p != 0;
    } else if (f == "true") {  // tolerated: some peers write Java booleans as text
      v = true;
    } else if (f == "false") {
      v = false;
    } else {
      return unexpected<Error>(bad("a bool (0/1)", f));
    }
  }
  advance(f);
  return v;
}

// The sticky reads of integers take one-digit fields, about half of them, inline.

inline int FieldReader::take_digit() noexcept {
  if (rest_.size() < 2 || rest_[1] != '\0') return -1;
  const int digit = rest_[0] - '0';
  if (digit < 0 || digit > 9) return -1;
  rest_.remove_prefix(2);
  ++consumed_;
  return digit;
}

inline int FieldReader::take_int() {
  const int digit = take_digit();
  return digit >= 0 ? digit : take_int_slowly();
}

inline bool FieldReader::take_bool() {
  const int digit = take_digit();
  return digit >= 0 ? digit != 0 : take_bool_slowly();
}

inline std::optional<int> FieldReader::take_optional_int() {
  const int digit = take_digit();
  return digit >= 0 ? std::optional<int>{digit} : take_optional_int_slowly();
}

inline Expected<std::optional<int>> FieldReader::read_optional_int() {
  if (!rest_.empty() && rest_.front() == '\0') {
    advance({});
    return std::optional<int>{};
  }
  auto v = read_int();
  if (!v) return unexpected<Error>(std::move(v).error());
  if (*v == kUnsetInt) return std::optional<int>{};
  return std::optional<int>{*v};
}

inline Expected<std::optional<std::int64_t>> FieldReader::read_optional_long() {
  if (!rest_.empty() && rest_.front() == '\0') {
    advance({});
    return std::optional<std::int64_t>{};
  }
  auto v = read_long();
  if (!v) return unexpected<Error>(std::move(v).error());
  if (*v == kUnsetInt || *v == kUnsetLong) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{*v};
}

inline Expected<std::optional<double>> FieldReader::read_optional_double() {
  auto v = read_finite();
  if (v && *v && **v >= kUnsetDouble) return std::optional<double>{};
  return v;
}

}  // namespace tws
