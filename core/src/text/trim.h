#pragma once
/// Cutting blanks from both ends of a text, for every parser of header and cookie text.

#include <string_view>

namespace velmo::text {

/// The characters std::isspace counts in the "C" locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";
/// A header line's blanks and its line end.
inline constexpr std::string_view kLineSpace = " \t\r\n";
/// HTTP's optional white space: space and tab only.
inline constexpr std::string_view kHttpSpace = " \t";

/// `text` without the characters of `blanks` at its start and its end.
constexpr std::string_view trim(std::string_view text, std::string_view blanks = kAsciiSpace) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace velmo::text
