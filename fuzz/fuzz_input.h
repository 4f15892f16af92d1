// Shared by the fuzz targets: one input holds several pieces (messages, headers, files), cut at
// the byte 0xFF, which never occurs in UTF-8 text, so seeds made from real traffic stay readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmo::fuzz {

inline constexpr char kPieceSeparator = '\xff';

inline std::vector<std::string_view> pieces(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (true) {
    const auto cut = rest.find(kPieceSeparator);
    out.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace velmo::fuzz
