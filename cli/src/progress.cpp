#include "progress.h"

#include <unistd.h>

#include <cerrno>

#include "reports.h"
#include "velmo/debug.h"

namespace velmo::cli {

namespace {

/// Carriage return and "erase the whole line": the cursor ends at the start of an empty line.
constexpr std::string_view kErase = "\r\x1b[2K";

}  // namespace

ProgressLine::ProgressLine(int fd, std::chrono::milliseconds delay)
    : fd_(fd), delay_(delay), thread_([this] { run(); }) {}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (drawn_) write_line("");
    drawn_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void ProgressLine::show(std::string_view phase) {
  {
    std::lock_guard lock(mutex_);
    // The phase comes from the program's own texts and the configured account id: still
    // shown through `printable`, so that nothing in it steers the terminal.
    phase_ = printable(phase);
    since_ = std::chrono::steady_clock::now();
    if (drawn_) write_line(*phase_);  // a line on screen changes at once
  }
  changed_.notify_all();
}

void ProgressLine::clear() {
  std::lock_guard lock(mutex_);
  phase_.reset();
  if (drawn_) write_line("");
  drawn_ = false;
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!phase_ || drawn_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = since_ + delay_;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    write_line(*phase_);
    drawn_ = true;
  }
}

void ProgressLine::write_line(std::string_view text) const {
  std::string bytes(kErase);
  bytes += text;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ProgressLine::attach_to_diagnostics() {
  set_diagnostic_sink([this](std::string_view line) { step_aside_for(line); });
}

void ProgressLine::detach_from_diagnostics() { set_diagnostic_sink(nullptr); }

// Under the lock, so that the thread cannot draw in between: erase the line, write the
// diagnostic line where it goes by default, and draw the line again under it.
void ProgressLine::step_aside_for(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (drawn_) write_line("");
  write_diagnostic_to_stderr(line);
  if (drawn_ && phase_) write_line(*phase_);
}

}  // namespace velmo::cli
