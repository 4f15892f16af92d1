#pragma once
/// One self-erasing line on standard error that says what a slow connect is doing
/// ("logging in…"). It is drawn only where a person watches (the program enables it when
/// standard error is a terminal), so every described standard-error text stays as it is
/// elsewhere. Diagnostic lines written meanwhile erase it and draw it again under them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmo::cli {

class ProgressLine {
 public:
  /// Draws on descriptor `fd` a phase that has lasted `delay` (0: at once). Starts its thread.
  ProgressLine(int fd, std::chrono::milliseconds delay);
  /// Erases the line and stops the thread.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// The phase from now on; any thread.
  void show(std::string_view phase);
  /// Erases the line now; nothing is drawn until the next show.
  void clear();

  /// Installs the core's diagnostic sink (velmo::set_diagnostic_sink): every diagnostic line
  /// erases this line, goes to standard error as it would without the line, and the line is
  /// drawn again under it. At most one line is attached at a time; detach before destroying.
  void attach_to_diagnostics();
  /// Restores the default sink.
  static void detach_from_diagnostics();

 private:
  void run();
  /// Writes the bytes that erase the line and, when `text` is not empty, draw it.
  void write_line(std::string_view text) const;
  /// The sink: erase, write `line` to standard error, draw again, all under the lock.
  void step_aside_for(std::string_view line);

  const int fd_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> phase_;  // guarded by mutex_
  std::chrono::steady_clock::time_point since_;
  bool drawn_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmo::cli
