// Runs a program from a test (the npm peer under node, the velmo-sim binary) with its standard
// output and error captured, and waits for lines or its exit with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sim::testing {

class ChildProcess {
 public:
  /// Starts argv[0] (a path) with the given arguments and extra environment entries
  /// ("NAME=value", added to this process's environment). Check started().
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  /// Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  /// Reads standard output until a full line arrives; the line without its newline.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  /// Sends a signal (SIGTERM, SIGINT, ...).
  void signal(int signo);
  /// Waits for the exit, collecting all output. The exit status, or nothing on timeout
  /// (a killed child reports 128 + signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  /// Moves whatever the pipes hold into out_/err_, waiting up to timeout for the first byte.
  /// False when both pipes are closed.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t line_pos_ = 0;
  std::optional<int> status_;
};

}  // namespace velmo::sim::testing
