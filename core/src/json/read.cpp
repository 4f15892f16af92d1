// The parts of the JSON reading toolkit that are not templates: the parser that refuses
// repeated members and bounds the nesting, the loose reading rules and the failure paths.
#include "json/read.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "velmo/debug.h"

namespace velmo {

using nlohmann::json;

namespace {

// Whether a number token, which the C++ reader refuses as out of range, is too large for a
// double (rather than too small, which reads as 0): the decimal magnitude of its mantissa plus
// its exponent is positive.
bool overflows_double(std::string_view token) {
  if (token.starts_with('-')) token.remove_prefix(1);
  const auto e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  long long magnitude = 0;
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const auto first_digit = whole.find_first_not_of('0');
  if (first_digit != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first_digit);
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    const auto nonzero = fraction.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return false;  // zero
    magnitude = -static_cast<long long>(nonzero);
  }
  if (e != std::string_view::npos) {
    std::string_view exponent = token.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    long long value = 0;
    for (char c : exponent) value = std::min(value * 10 + (c - '0'), 1'000'000LL);
    magnitude += negative ? -value : value;
  }
  return magnitude > 0;
}

// The number token at the start of `text` (JSON's characters of a number, unchecked).
std::string_view number_token(std::string_view text) {
  const auto end = text.find_first_not_of("0123456789+-.eE");
  return text.substr(0, end);
}

// What a text holds that the parser cannot be given as it stands: nesting deeper than `limit`
// (counted outside strings only), and where numbers too large for a double stand. Malformed
// text is left to the parser: this only has to be right for text the parser would accept,
// and it never recurses.
struct TextScan {
  bool too_deep = false;
  std::vector<std::pair<std::size_t, std::size_t>> huge_numbers;  // offset, length
};

TextScan scan_text(std::string_view text, int limit) {
  TextScan scan;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        scan.too_deep = true;
        return scan;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::string_view token = number_token(text.substr(i));
      double ignored = 0;
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), ignored);
      if (ec == std::errc::result_out_of_range && overflows_double(token))
        scan.huge_numbers.emplace_back(i, token.size());
      i += token.size() - 1;
    }
  }
  return scan;
}

// `text` with each number too large for a double turned into a string holding its digits,
// which the loose number reads see as not finite; the reader would refuse the whole text.
std::string with_huge_numbers_quoted(std::string_view text, const TextScan& scan) {
  std::string out;
  out.reserve(text.size() + 2 * scan.huge_numbers.size());
  std::size_t copied = 0;
  for (const auto& [offset, length] : scan.huge_numbers) {
    out.append(text.substr(copied, offset - copied));
    out += '"';
    out.append(text.substr(offset, length));
    out += '"';
    copied = offset + length;
  }
  out.append(text.substr(copied));
  return out;
}

// At most the first 500 characters of a parser message, which may quote a whole token.
std::string bounded_message(std::string_view message) { return fmt::format("{:.500}", message); }

}  // namespace

std::expected<json, Error> parse_json(std::string_view text, RepeatedMembers repeated) {
  const TextScan scan = scan_text(text, kMaxJsonDepth);
  if (scan.too_deep) {
    return std::unexpected(
        Error::json(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)));
  }
  std::string quoted;
  if (!scan.huge_numbers.empty()) {
    quoted = with_huge_numbers_quoted(text, scan);
    text = quoted;
  }
  // The parser reports a key with the depth of the object holding it: 1 for the outermost.
  int deepest_checked = 0;
  switch (repeated) {
    case RepeatedMembers::refused:
      deepest_checked = std::numeric_limits<int>::max();
      break;
    case RepeatedMembers::refused_in_outermost:
      deepest_checked = 1;
      break;
    case RepeatedMembers::kept_last:
      break;
  }
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto track = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (depth <= deepest_checked && !duplicate && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json v = json::parse(text.begin(), text.end(), track);
    if (duplicate)
      return std::unexpected(
          Error::json(fmt::format("duplicate field `{}`", *duplicate)).with_cause(Cause::answer));
    return v;
  } catch (const json::exception& e) {
    return std::unexpected(Error::json(bounded_message(e.what())).with_cause(Cause::answer));
  }
}

std::optional<std::string> string_or_number(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return compact_json(*v);  // numbers in their decimal form, anything else as compact JSON
}

std::optional<double> nan_as_none(const json* v) {
  std::string_view ignored;
  return loose_double(v, ignored);
}

namespace {

constexpr std::string_view kNotANumber = "not a number";
constexpr std::string_view kNotFinite = "not a finite number";
constexpr std::string_view kNotWholeInRange = "not a whole number in range";

// The number a string holds, when all of it is one number in JSON's notation.
std::optional<double> number_in_text(std::string_view text, std::string_view& why) {
  const bool json_like =
      !text.empty() &&
      (text.front() == '-' || std::isdigit(static_cast<unsigned char>(text.front()))) &&
      number_token(text).size() == text.size();
  double value = 0;
  const auto [end, ec] = json_like
                             ? std::from_chars(text.data(), text.data() + text.size(), value)
                             : std::from_chars_result{text.data(), std::errc::invalid_argument};
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
    if (overflows_double(text)) {
      why = kNotFinite;
      return std::nullopt;
    }
    return 0.0;  // too small for a double
  }
  if (ec != std::errc{} || end != text.data() + text.size()) {
    why = kNotANumber;
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<double> loose_double(const json* v, std::string_view& why) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::optional<double> value;
  if (v->is_number()) {
    value = v->get<double>();
  } else if (v->is_string()) {
    value = number_in_text(v->get_ref<const std::string&>(), why);
  } else {
    why = kNotANumber;
  }
  if (value && !std::isfinite(*value)) {
    why = kNotFinite;
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> loose_int64(const json* v, std::string_view& why) {
  if (v != nullptr && v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    why = kNotWholeInRange;
    return std::nullopt;
  }
  if (v != nullptr && v->is_number_integer()) return v->get<std::int64_t>();
  if (v != nullptr && v->is_string()) {
    // Digits alone read exactly, beyond what a double holds.
    const std::string& text = v->get_ref<const std::string&>();
    std::int64_t exact = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (ec == std::errc{} && end == text.data() + text.size()) return exact;
  }
  const auto real = loose_double(v, why);
  if (!real) return std::nullopt;
  // -2^63 and 2^63 are exact doubles; a whole number in [-2^63, 2^63) fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (*real != std::trunc(*real) || *real < -kLimit || *real >= kLimit) {
    why = kNotWholeInRange;
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*real);
}

std::optional<std::int32_t> loose_int32(const json* v, std::string_view& why) {
  const auto wide = loose_int64(v, why);
  if (!wide) return std::nullopt;
  if (*wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max()) {
    why = kNotWholeInRange;
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*wide);
}

void note_non_finite(std::string_view tag, std::string_view record, std::string_view member) {
  note_unset_number(tag, record, member, kNotFinite);
}

void note_unset_number(std::string_view tag, std::string_view record, std::string_view member,
                       std::string_view why) {
  if (read_debug_env()) diag("{} {}.{}: {}, read as unset", tag, record, member, why);
}

namespace json_read {

namespace {

// `head` followed by the path below it: "legs" and "[0].price" give "legs[0].price".
std::string joined(std::string head, const std::string& below) {
  if (!below.empty() && below.front() != '[') head += '.';
  return head + below;
}

}  // namespace

std::string Failure::text() const { return path.empty() ? message : path + ": " + message; }

Failure Failure::in_member(std::string_view name) && {
  path = joined(std::string(name), path);
  return std::move(*this);
}

Failure Failure::at_index(std::size_t index) && {
  path = joined(fmt::format("[{}]", index), path);
  return std::move(*this);
}

}  // namespace json_read
}  // namespace velmo
