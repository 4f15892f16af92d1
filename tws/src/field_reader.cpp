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
