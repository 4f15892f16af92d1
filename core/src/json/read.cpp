// The parts of the JSON reading toolkit that are not templates: the parser that refuses
// repeated members, the two loose reading rules and the failure paths.
#include "json/read.h"

#include <set>

#include "velmo/debug.h"

namespace velmo {

using nlohmann::json;

namespace {

// Whether the arrays and objects of `text` nest deeper than `limit`, counting brackets outside
// strings only. Malformed text is left to the parser: this only has to be right for text the
// parser would accept, and it never recurses.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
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
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// At most the first 500 characters of a parser message, which may quote a whole token.
std::string bounded_message(std::string_view message) { return fmt::format("{:.500}", message); }

}  // namespace

std::expected<json, Error> parse_json(std::string_view text, RepeatedMembers repeated) {
  if (nests_deeper_than(text, kMaxJsonDepth)) {
    return std::unexpected(
        Error::json(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)));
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
      return std::unexpected(Error::json(fmt::format("duplicate field `{}`", *duplicate)));
    return v;
  } catch (const json::exception& e) {
    return std::unexpected(Error::json(bounded_message(e.what())));
  }
}

std::optional<std::string> string_or_number(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return v->dump();  // numbers in their decimal form, anything else as compact JSON
}

std::optional<double> nan_as_none(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return finite_or_unset(v->get<double>());
}

void note_non_finite(std::string_view tag, std::string_view record, std::string_view member) {
  if (read_debug_env()) diag("{} {}.{}: not a finite number, read as unset", tag, record, member);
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
