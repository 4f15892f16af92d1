#pragma once
// Runs a program the way a user's shell would, capturing its two output streams apart.

#include <chrono>
#include <string>
#include <vector>

namespace velmo::test {

struct RunResult {
  /// The exit status, 128 + signal number when a signal ended it, -1 when it overran.
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `program` with `args` and exactly the environment `env` ("NAME=value" entries), with
/// standard input closed. A program still running at `limit` is killed.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace velmo::test
