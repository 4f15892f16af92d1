// Typed field reads for TWS API payloads (see tws/field_reader.h).
#include <tws/field_reader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace tws {

// The TWS client does not depend on velmo's core, so it keeps its own number reading. Its rule
// for signs is the core's all the same: one optional sign, so "+12" reads 12 but "+-1" and
// "++1" do not read (the gateway itself writes no "+" at all).

std::optional<double> parse_double(std::string_view text) noexcept {
  text = detail::without_plus(text);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched on overflow/underflow; strtod gives the
    // conventional +-HUGE_VAL or 0, which the unset rule (>= DBL_MAX) then handles.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

std::size_t FieldReader::remaining() const noexcept {
  std::size_t n = 0;
  for (char c : rest_) n += c == '\0';
  if (!rest_.empty() && rest_.back() != '\0') ++n;
  return n;
}

Error FieldReader::underflow(std::string_view what) const {
  return Error(ErrorKind::Decode, "field " + std::to_string(consumed_ + 1) + " (" +
                                      std::string(what) + "): message ended early (underflow)");
}

Error FieldReader::bad(std::string_view what, std::string_view text) const {
  std::string shown(text.substr(0, 40));
  if (text.size() > 40) shown += "...";
  return Error(ErrorKind::Decode, "field " + std::to_string(consumed_ + 1) + ": expected " +
                                      std::string(what) + ", got \"" + shown + "\"");
}

Expected<std::optional<double>> FieldReader::read_optional_decimal() {
  auto v = read_optional_double();
  if (!v) return v;
  if (*v && detail::is_unset_decimal(**v)) {
    return std::optional<double>{};
  }
  return v;
}

Expected<void> FieldReader::skip(std::size_t n) {
  std::string_view rest = rest_;
  std::size_t consumed = consumed_;
  for (std::size_t i = 0; i < n; ++i) {
    auto f = read_field();
    if (!f) {
      rest_ = rest;
      consumed_ = consumed;
      return unexpected<Error>(std::move(f).error());
    }
  }
  return {};
}

// The sticky reads are out of line on purpose: a decoder calls them a hundred times in a row,
// and one small copy of each read stays hot where a hundred inlined copies would not. Each reads
// the plain forms the gateway writes (empty, a short integer or decimal, the unset sentinel) by
// itself and leaves everything else to the full read above, so both always agree.

void FieldReader::fail(Error error) {
  if (failure_) return;
  failure_ = std::move(error);
  rest_ = {};  // every later read underflows, and its error is not kept
}

template <class T>
[[gnu::noinline]] T FieldReader::take_slowly(Expected<T> (FieldReader::*read)(), T fallback) {
  auto value = (this->*read)();
  if (value) return *std::move(value);
  fail(std::move(value).error());
  return fallback;
}

namespace {
// The eight characters at `at` as one word.
std::uint64_t word_at(const char* at) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// `rest` starts with the field `sentinel` (eight characters or more), which ends at its NUL
// unless it is the last field. Compared a word at a time: a memcmp of a sentinel's length is a
// library call.
bool at_field(std::string_view rest, std::string_view sentinel) noexcept {
  const std::size_t size = sentinel.size();
  if (rest.size() < size || rest[0] != sentinel[0]) return false;  // most fields end here
  for (std::size_t at = 0; at + 8 < size; at += 8) {
    if (word_at(rest.data() + at) != word_at(sentinel.data() + at)) return false;
  }
  return word_at(rest.data() + size - 8) == word_at(sentinel.data() + size - 8) &&
         (rest.size() == size || rest[size] == '\0');
}
}  // namespace

bool FieldReader::at_unset_double() const noexcept {
  static_assert(kUnsetDoubleText.size() >= 8);
  return at_field(rest_, kUnsetDoubleText);
}

bool FieldReader::at_unset_int() const noexcept {
  static_assert(kUnsetIntText.size() >= 8);
  return at_field(rest_, kUnsetIntText);
}

FieldReader::Plain FieldReader::take_plain_integer(std::int64_t& value, std::int64_t min,
                                                   std::int64_t max) noexcept {
  if (rest_.empty()) return Plain::kOther;
  const std::string_view f = peek();
  if (f.empty()) {
    advance(f);
    value = 0;
    return Plain::kEmpty;
  }
  std::int64_t v = 0;
  if (!detail::plain_integer(f, v) || v < min || v > max) return Plain::kOther;
  advance(f);
  value = v;
  return Plain::kNumber;
}

int FieldReader::take_int_slowly() {
  std::int64_t v = 0;
  if (take_plain_integer(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) !=
      Plain::kOther) {
    return static_cast<int>(v);
  }
  return take_slowly(&FieldReader::read_int, 0);
}

std::int64_t FieldReader::take_long() {
  std::int64_t v = 0;
  if (take_plain_integer(v) != Plain::kOther) return v;
  return take_slowly(&FieldReader::read_long, std::int64_t{0});
}

bool FieldReader::take_bool_slowly() {
  std::int64_t v = 0;
  if (take_plain_integer(v) != Plain::kOther) return v != 0;
  return take_slowly(&FieldReader::read_bool, false);
}

std::optional<int> FieldReader::take_optional_int_slowly() {
  if (at_unset_int()) {  // most of an open order's optional integers
    advance(kUnsetIntText);
    return std::nullopt;
  }
  std::int64_t v = 0;
  switch (take_plain_integer(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
    case Plain::kEmpty:
      return std::nullopt;
    case Plain::kNumber:
      if (v == kUnsetInt) return std::nullopt;
      return static_cast<int>(v);
    case Plain::kOther:
      break;
  }
  return take_slowly(&FieldReader::read_optional_int, std::optional<int>{});
}

std::optional<std::int64_t> FieldReader::take_optional_long() {
  std::int64_t v = 0;
  switch (take_plain_integer(v)) {
    case Plain::kEmpty:
      return std::nullopt;
    case Plain::kNumber:
      if (v == kUnsetInt || v == kUnsetLong) return std::nullopt;
      return v;
    case Plain::kOther:
      break;
  }
  return take_slowly(&FieldReader::read_optional_long, std::optional<std::int64_t>{});
}

std::optional<double> FieldReader::take_optional_double() {
  if (at_unset_double()) {
    advance(kUnsetDoubleText);
    return std::nullopt;
  }
  if (!rest_.empty()) {
    const std::string_view f = peek();
    if (f.empty()) {
      advance(f);
      return std::nullopt;
    }
    // Fifteen digits at most: finite and far below the sentinel.
    double v = 0;
    if (detail::plain_decimal(f, v)) {
      advance(f);
      return v;
    }
  }
  return take_slowly(&FieldReader::read_optional_double, std::optional<double>{});
}

double FieldReader::take_double() {
  if (at_unset_double()) {
    advance(kUnsetDoubleText);
    return kUnsetDouble;  // as read_double reads it: the sentinel is a finite number
  }
  if (!rest_.empty()) {
    const std::string_view f = peek();
    double v = 0;
    if (f.empty() || detail::plain_decimal(f, v)) {
      advance(f);
      return v;
    }
  }
  return take_slowly(&FieldReader::read_double, 0.0);
}

double FieldReader::take_decimal() { return take_double(); }

std::optional<double> FieldReader::take_optional_decimal() {
  // read_optional_decimal's rule on top of the optional double's.
  const auto v = take_optional_double();
  if (v && detail::is_unset_decimal(*v)) return std::nullopt;
  return v;
}

std::string_view FieldReader::take_field() {
  if (rest_.empty()) [[unlikely]] {
    fail(underflow("text"));
    return {};
  }
  const std::string_view field = peek();
  advance(field);
  return field;
}

void FieldReader::take_string(std::string& out) {
  const std::string_view field = take_field();
  if (field.empty()) {
    out.clear();  // a third of the texts, and no copy to make
  } else {
    out.assign(field);
  }
}

void FieldReader::take_figure_text(std::string& out) {
  if (at_unset_double()) {
    advance(kUnsetDoubleText);
    out.clear();
    return;
  }
  take_string(out);
}

void FieldReader::pass(std::size_t n) {
  for (std::size_t i = 0; i < n && !failed(); ++i) take_field();
}

Expected<void> FieldReader::status() const {
  if (failure_) return unexpected<Error>(*failure_);
  return {};
}

}  // namespace tws
