/*
 * Holds the descriptor diagnostics are appended to, and swaps standard error for another
 * descriptor while the screen runs. Both classes use -1 for holding nothing, so destroying a
 * moved-from log or restoring a second time does nothing.
 */
#include "debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmo::tui {

std::expected<DebugLog, std::string> DebugLog::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected("Cannot open the debug log " + path + ": " + std::strerror(errno));
  return DebugLog(fd);
}

DebugLog::DebugLog(DebugLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DebugLog::~DebugLog() {
  if (fd_ >= 0) ::close(fd_);
}

void DebugLog::write(std::string_view line) const {
  std::string whole(line);
  whole += '\n';
  // One write per line; a short write (a full disk) loses the rest of the line only.
  (void)!::write(fd_, whole.data(), whole.size());
}

StderrAside::StderrAside(int target) {
  // Asks for a number of 3 or above, so the saved copy never takes the place of a standard stream,
  // and close-on-exec keeps it out of programs started meanwhile.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int to = target >= 0 ? target : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (to >= 0) {
    ::dup2(to, STDERR_FILENO);
    if (target < 0) ::close(to);
  }
}

StderrAside::~StderrAside() { restore(); }

void StderrAside::restore() {
  if (saved_ < 0) return;
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace velmo::tui
