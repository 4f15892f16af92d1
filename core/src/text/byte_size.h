#pragma once
// A size as a limit is told to the trader.

#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace velmo::text {

/// "64 MiB" for a whole number of MiB, else the bytes ("1000 bytes").
inline std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes > 0 && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace velmo::text
