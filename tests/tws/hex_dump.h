#pragma once
// Bytes written as the reference's hex dumps show them, for tests that compare wire bytes.

#include <string>
#include <string_view>

namespace tws::testing {

/// Bytes from a hex dump ("00 00 00 1d 31 00 ..."); spaces are ignored.
inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace tws::testing
