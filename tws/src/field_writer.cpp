// Field encoding and framing for TWS API messages (see tws/field_writer.h).
#include <tws/field_reader.h>
#include <tws/field_writer.h>

#include <charconv>
#include <cmath>
#include <string>

namespace tws {

namespace {

// Gives the fewest digits that read back as the same double, since to_chars gets no precision. The
// result of to_chars is not checked, so the buffer must fit every value in either format.
std::string shortest(double value, std::chars_format fmt) {
  char buf[400];  // fixed notation of DBL_MAX needs 309 digits
  const auto r = std::to_chars(buf, buf + sizeof buf, value, fmt);
  return std::string(buf, r.ptr);
}

}  // namespace

// Fixed notation at every magnitude, so 1e20 is written out in full and never with an exponent.
// NaN, infinities and zero are settled first; to_chars would spell them differently.
std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // also -0.0
  return shortest(value, std::chars_format::fixed);
}

std::string format_java_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const double mag = std::fabs(value);
  if (mag >= 1e-3 && mag < 1e7) {
    std::string s = shortest(value, std::chars_format::fixed);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Computerized scientific notation: d.dddE[-]n, at least one digit after the point.
  std::string s = shortest(value, std::chars_format::scientific);  // e.g. "1.5e+07", "1e-04"
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  // to_chars writes a sign and at least two exponent digits, so "+07" has to become "7" and "-04"
  // become "-4".
  std::string exp = s.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    negative = exp.front() == '-';
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.erase(0, 1);
  return mantissa + "E" + (negative ? "-" : "") + exp;
}

// NUL ends a field, so NULs inside the text are dropped: one left in would split the field and
// shift all those after it. Empty text still writes its terminator and counts as a field.
FieldWriter& FieldWriter::add(std::string_view text) {
  for (char c : text) {
    if (c != '\0') payload_.push_back(c);
  }
  payload_.push_back('\0');
  ++fields_;
  return *this;
}

// The longest int64 takes 20 characters, so the buffer always suffices.
FieldWriter& FieldWriter::add_int(std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return add(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

FieldWriter& FieldWriter::add_double(double value) { return add(format_double(value)); }

FieldWriter& FieldWriter::add_java_double(double value) { return add(format_java_double(value)); }

FieldWriter& FieldWriter::add_bool(bool value) { return add(value ? "1" : "0"); }

// An unset value is an empty field, not a missing one, which keeps later fields in position.
FieldWriter& FieldWriter::add_unset() { return add(std::string_view{}); }

FieldWriter& FieldWriter::add_max_double() { return add(kUnsetDoubleText); }

FieldWriter& FieldWriter::add_optional_int(std::optional<std::int64_t> value) {
  return value ? add_int(*value) : add_unset();
}

FieldWriter& FieldWriter::add_optional_double(std::optional<double> value) {
  return value ? add_double(*value) : add_unset();
}

std::string FieldWriter::frame() const { return frame_message(payload_); }

// The length goes first as four bytes, highest first, and does not count itself: 300 payload bytes
// give 00 00 01 2C. FrameReader::next reads it in the same order.
void append_frame(std::string& out, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
  out.append(payload.data(), payload.size());
}

std::string frame_message(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  append_frame(out, payload);
  return out;
}

// The prefix stands outside the frame, so the length covers only the version text: 100 and 187
// without options give "v100..187", length 9. That text has no closing NUL.
std::string encode_handshake(int min_version, int max_version, std::string_view options) {
  // Built by appending: g++ 12 at -O3 reports a false -Wrestrict for "v" + std::string.
  std::string text = "v";
  text += std::to_string(min_version);
  text += "..";
  text += std::to_string(max_version);
  if (!options.empty()) {
    text += ' ';
    text.append(options);
  }
  std::string out(kApiPrefix);
  append_frame(out, text);
  return out;
}

// Reads the text that encode_handshake builds: "v100..187 x" gives 100, 187 and options "x". Only
// the first space separates, so options may contain spaces.
Expected<VersionRange> parse_version_range(std::string_view text) {
  const auto bad = [&] {
    return fail(ErrorKind::Protocol,
                "handshake: malformed version range \"" + std::string(text.substr(0, 40)) + "\"");
  };
  VersionRange r;
  std::string_view range = text;
  if (const auto sp = text.find(' '); sp != std::string_view::npos) {
    range = text.substr(0, sp);
    r.options = std::string(text.substr(sp + 1));
  }
  if (range.size() < 2 || range.front() != 'v') return bad();
  range.remove_prefix(1);
  const auto dots = range.find("..");
  std::optional<std::int64_t> lo;
  std::optional<std::int64_t> hi;
  if (dots == std::string_view::npos) {
    lo = hi = parse_int64(range);  // "v100" announces a single version
  } else {
    lo = parse_int64(range.substr(0, dots));
    hi = parse_int64(range.substr(dots + 2));
  }
  // The bounds are tested before the casts below, so narrowing to int cannot lose digits.
  if (!lo || !hi || *lo < 0 || *hi < *lo || *hi > 100000) return bad();
  r.min_version = static_cast<int>(*lo);
  r.max_version = static_cast<int>(*hi);
  return r;
}

}  // namespace tws
