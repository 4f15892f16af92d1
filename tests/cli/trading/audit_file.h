// The audit log of the trading commands as the tests read it back: the file under a scratch
// state home, its lines, and the outcome of each.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace velmo::test {

/// $XDG_STATE_HOME/velmo/audit.jsonl for `state_home`.
inline std::filesystem::path audit_file(const std::filesystem::path& state_home) {
  return state_home / "velmo" / "audit.jsonl";
}

/// The log's lines in order; none when there is no log.
inline std::vector<std::string> audit_lines(const std::filesystem::path& state_home) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(audit_file(state_home)));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The "outcome" of each line; "<not an audit line>" for a line that is not a JSON object
/// with a text outcome, so that a broken line fails the comparison that reads it.
inline std::vector<std::string> audit_outcomes(const std::filesystem::path& state_home) {
  std::vector<std::string> outcomes;
  for (const std::string& line : audit_lines(state_home)) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    const bool readable =
        parsed.is_object() && parsed.contains("outcome") && parsed["outcome"].is_string();
    outcomes.push_back(readable ? parsed["outcome"].get<std::string>() : "<not an audit line>");
  }
  return outcomes;
}

}  // namespace velmo::test
