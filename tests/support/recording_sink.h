// A diagnostic sink for tests: installs itself in place of standard error and keeps every line
// it is handed, from any thread; the default is back when it goes.
#pragma once

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmo/debug.h"

namespace velmo::test {

class RecordingSink {
 public:
  RecordingSink() {
    set_diagnostic_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      writers_.insert(std::this_thread::get_id());
    });
  }
  ~RecordingSink() { set_diagnostic_sink(nullptr); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  /// How many threads wrote a line.
  std::size_t writer_threads() const {
    std::lock_guard lock(mutex_);
    return writers_.size();
  }
  /// True when some line begins with `prefix`.
  bool has_line_starting(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::set<std::thread::id> writers_;
};

}  // namespace velmo::test
