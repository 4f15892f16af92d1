#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "reports.h"
#include "velmo/debug.h"

namespace velmo::cli {

namespace {

/// The line the diagnostic hook works on.
std::atomic<ProgressLine*> attached{nullptr};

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
  attached.store(this);
  set_diag_hook(&ProgressLine::diag_hook);
}

void ProgressLine::detach_from_diagnostics() {
  set_diag_hook(nullptr);
  attached.store(nullptr);
}

// Before a diagnostic line: take the lock (kept until the line is written, so the thread
// cannot draw in between) and erase the line. After: draw it again under the diagnostic.
// The line locked by this thread's "before" is the one its "after" unlocks, even if the line
// was detached in between.
void ProgressLine::diag_hook(bool before) {
  thread_local ProgressLine* locked = nullptr;
  if (before) {
    ProgressLine* line = attached.load();
    if (line == nullptr) return;
    line->mutex_.lock();
    locked = line;
    if (line->drawn_) line->write_line("");
  } else {
    ProgressLine* line = std::exchange(locked, nullptr);
    if (line == nullptr) return;
    if (line->drawn_ && line->phase_) line->write_line(*line->phase_);
    line->mutex_.unlock();
  }
}

}  // namespace velmo::cli
