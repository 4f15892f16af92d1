// Typed field reads for TWS API payloads (see tws/field_reader.h).
#include <tws/field_reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace tws {

// The TWS client does not depend on velmo's core, so it keeps its own number reading. Its rule
// for signs is the core's all the same: one optional sign, so "+12" reads 12 but "+-1" and
// "++1" do not read (the gateway itself writes no "+" at all).
namespace {
// from_chars reads a "-" itself but no "+": drop one "+" that no second sign follows.
std::string_view without_plus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  return text;
}
}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) noexcept {
  text = without_plus(text);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view text) noexcept {
  text = without_plus(text);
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

Expected<std::string_view> FieldReader::read_field() {
  if (rest_.empty()) return unexpected<Error>(underflow("text"));
  const std::string_view field = peek();
  advance(field);
  return field;
}

std::string_view FieldReader::peek() const noexcept {
  const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
  return nul == nullptr
             ? rest_
             : rest_.substr(0,
                            static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data()));
}

void FieldReader::advance(std::string_view field) noexcept {
  // The field and its NUL, if it has one (the last field may not).
  rest_.remove_prefix(std::min(field.size() + 1, rest_.size()));
  ++consumed_;
}

Expected<std::string> FieldReader::read_string() {
  if (rest_.empty()) return unexpected<Error>(underflow("text"));
  const std::string_view f = peek();
  advance(f);
  return std::string(f);
}

// The typed reads below peek, convert, and only then consume the field they peeked (one scan
// for its terminator), so a failed conversion leaves the cursor put.

Expected<std::int64_t> FieldReader::read_long() {
  if (rest_.empty()) return unexpected<Error>(underflow("int"));
  const std::string_view f = peek();
  std::int64_t v = 0;
  if (!f.empty()) {
    auto p = parse_int64(f);
    if (!p) return unexpected<Error>(bad("an int", f));
    v = *p;
  }
  advance(f);
  return v;
}

Expected<int> FieldReader::read_int() {
  if (rest_.empty()) return unexpected<Error>(underflow("int"));
  const std::string_view f = peek();
  std::int64_t v = 0;
  if (!f.empty()) {
    auto p = parse_int64(f);
    if (!p || *p < std::numeric_limits<int>::min() || *p > std::numeric_limits<int>::max()) {
      return unexpected<Error>(bad("a 32-bit int", f));
    }
    v = *p;
  }
  advance(f);
  return static_cast<int>(v);
}

Expected<std::optional<double>> FieldReader::read_finite() {
  if (rest_.empty()) return unexpected<Error>(underflow("double"));
  const std::string_view f = peek();
  std::optional<double> v;
  if (!f.empty()) {
    auto p = parse_double(f);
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

Expected<double> FieldReader::read_double() {
  auto v = read_finite();
  if (!v) return unexpected<Error>(std::move(v).error());
  return v->value_or(0.0);
}

Expected<double> FieldReader::read_decimal() { return read_double(); }

Expected<bool> FieldReader::read_bool() {
  if (rest_.empty()) return unexpected<Error>(underflow("bool"));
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

// An empty field reads 0 in read_int and read_long: the optional reads say unset for it first.

Expected<std::optional<int>> FieldReader::read_optional_int() {
  if (!rest_.empty() && rest_.front() == '\0') {
    advance({});
    return std::optional<int>{};
  }
  auto v = read_int();
  if (!v) return unexpected<Error>(std::move(v).error());
  if (*v == kUnsetInt) return std::optional<int>{};
  return std::optional<int>{*v};
}

Expected<std::optional<std::int64_t>> FieldReader::read_optional_long() {
  if (!rest_.empty() && rest_.front() == '\0') {
    advance({});
    return std::optional<std::int64_t>{};
  }
  auto v = read_long();
  if (!v) return unexpected<Error>(std::move(v).error());
  if (*v == kUnsetInt || *v == kUnsetLong) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{*v};
}

Expected<std::optional<double>> FieldReader::read_optional_double() {
  auto v = read_finite();
  if (v && *v && **v >= kUnsetDouble) return std::optional<double>{};
  return v;
}

Expected<std::optional<double>> FieldReader::read_optional_decimal() {
  auto v = read_optional_double();
  if (!v) return v;
  if (*v && (**v == 2147483647.0 || **v == 9223372036854775807.0)) {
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

}  // namespace tws
