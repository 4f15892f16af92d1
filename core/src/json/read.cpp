// The parts of the JSON reading toolkit that are not templates: the parser that refuses
// repeated members, the two loose reading rules and the failure paths.
#include "json/read.h"

#include <set>

#include "velmo/debug.h"

namespace velmo {

using nlohmann::json;

std::expected<json, Error> parse_json(std::string_view text, RepeatedMembers repeated) {
  // The parser reports a key with the depth of the object holding it: 1 for the outermost.
  const int deepest_checked =
      repeated == RepeatedMembers::refused ? std::numeric_limits<int>::max() : 1;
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
    return std::unexpected(Error::json(e.what()).with_cause(Cause::answer));
  }
}

std::optional<std::string> string_or_number(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return compact_json(*v);  // numbers in their decimal form, anything else as compact JSON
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
