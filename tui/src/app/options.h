#pragma once
/// velmo-tui's command line: -c/--config, --account, --client-id, --help, --version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "velmo/config.h"

namespace velmo::tui {

struct AppOptions {
  std::optional<std::filesystem::path> config;
  /// In place of the file's [account] id and [broker] client_id, for this run only.
  std::optional<std::string> account;
  std::optional<std::int32_t> client_id;
};

/// The options, or the exit status when the run ends here: 0 after --help or --version (printed
/// on standard output), 2 for a command line that does not parse (the reason on standard
/// error).
std::variant<AppOptions, int> parse_options(int argc, const char* const* argv);

/// The configuration with the command line's overrides applied.
void apply_overrides(const AppOptions& options, Config& config);

}  // namespace velmo::tui
