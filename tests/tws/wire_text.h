// Payloads written and read as text in the tws tests: fields separated by '|' instead of NUL.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tws::testing {

/// A payload with its NULs shown as '|'.
inline std::string shown(std::string payload) {
  std::replace(payload.begin(), payload.end(), '\0', '|');
  return payload;
}

/// Expected text: '~' stands for the unset double, '^' for the unset int.
inline std::string expand(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '~') {
      out += "1.7976931348623157E308";
    } else if (c == '^') {
      out += "2147483647";
    } else {
      out += c;
    }
  }
  return out;
}

/// The payload that `text` shows: expanded, each '|' a NUL.
inline std::string payload_of(std::string_view text) {
  std::string out = expand(text);
  std::replace(out.begin(), out.end(), '|', '\0');
  return out;
}

}  // namespace tws::testing
