#pragma once
/// The operating system's own text for an errno value, for every failure the core reports from
/// a system call.

#include <string>
#include <system_error>

namespace velmo::text {

/// "No such file or directory" for ENOENT, and so on.
inline std::string system_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

}  // namespace velmo::text
