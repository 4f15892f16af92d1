#pragma once
/// Where the core's diagnostic lines go while the screen runs: the [tui] debug_log file (created
/// with mode 0600, appended to), and never the terminal: standard error is set aside for as
/// long as ncurses owns the screen.

#include <expected>
#include <string>
#include <string_view>

namespace velmo::tui {

/// The debug log file, open for appending. Each line is one write, so lines from several
/// threads never interleave.
class DebugLog {
 public:
  /// Opens `path` (created 0600 when missing), or says why it cannot.
  static std::expected<DebugLog, std::string> open(const std::string& path);
  DebugLog(DebugLog&& other) noexcept;
  DebugLog& operator=(DebugLog&&) = delete;
  DebugLog(const DebugLog&) = delete;
  ~DebugLog();

  /// Appends the line and a line break; safe from any thread.
  void write(std::string_view line) const;
  int fd() const { return fd_; }

 private:
  explicit DebugLog(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// Standard error pointed elsewhere (a debug log, else /dev/null) until restore() or the end
/// of the object: nothing written to it reaches the terminal behind ncurses' back.
class StderrAside {
 public:
  /// `target`: the descriptor standard error writes to meanwhile, or -1 for /dev/null.
  explicit StderrAside(int target);
  ~StderrAside();
  StderrAside(const StderrAside&) = delete;
  StderrAside& operator=(const StderrAside&) = delete;
  void restore();

 private:
  int saved_ = -1;
};

}  // namespace velmo::tui
