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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws {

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

 private:
  /// The next field (rest_ not empty), not consumed.
  std::string_view peek() const noexcept;
  /// Consumes `field`, the one peek() gave.
  void advance(std::string_view field) noexcept;
  Error underflow(std::string_view what) const;
  Error bad(std::string_view what, std::string_view text) const;
  /// The next field as a number; std::nullopt for an empty or non-finite one.
  Expected<std::optional<double>> read_finite();

  std::string_view rest_;
  std::size_t consumed_ = 0;
  std::vector<std::size_t> non_finite_;
};

/// The unset sentinels as the Java gateway writes them.
inline constexpr int kUnsetInt = 2147483647;
inline constexpr std::int64_t kUnsetLong = 9223372036854775807LL;
inline constexpr double kUnsetDouble = 1.7976931348623157E308;
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";

/// Number parsing shared by the reader (exposed for tests and for the simulated gateway).
/// Whole text must be consumed; "" is not a number here.
std::optional<std::int64_t> parse_int64(std::string_view text) noexcept;
std::optional<double> parse_double(std::string_view text) noexcept;

}  // namespace tws
