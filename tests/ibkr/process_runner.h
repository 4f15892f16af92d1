// Runs a program to completion with its standard output and error captured, for the
// end-to-end tests of velmo-cli.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmo::ibkr::testing_support {

struct ProcessResult {
  int exit_status = -1;  ///< the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

/// Runs `program` with `args` and `environment` (NAME=value entries replacing the caller's
/// environment), stdin from /dev/null, stdout and stderr into files under `scratch`.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::filesystem::path& scratch);

}  // namespace velmo::ibkr::testing_support
