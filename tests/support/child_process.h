// Runs a program from a test (velmo-cli, velmo-sim, the npm peer under node) with standard input
// from /dev/null and its standard output and error captured apart; every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmo::test {

class ChildProcess {
 public:
  /// Starts argv[0] (a path, not searched for) with the remaining arguments and exactly the
  /// environment `env` ("NAME=value" entries). Check started().
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env);
  /// Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  /// Reads standard output until a full line arrives; the line without its newline, or
  /// nothing when the deadline passes or the output ends first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  /// Sends a signal (SIGTERM, SIGINT, ...).
  void signal(int signo);
  /// Waits for the exit, collecting all output. The exit status (128 + signal number for a
  /// child ended by a signal), or nothing when the deadline passes first.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  /// Moves whatever the pipes hold into out_/err_, waiting up to `timeout` for the first byte.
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

/// This process's own environment followed by `extra` entries.
std::vector<std::string> inherited_environment(std::vector<std::string> extra = {});

struct RunResult {
  /// The exit status, 128 + signal number when a signal ended it, -1 when the program could
  /// not be started or was still running at the time limit (it is killed then, and `err`
  /// ends with a line saying so).
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `program` with `args` and exactly the environment `env` to its end, for at most `limit`.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace velmo::test
