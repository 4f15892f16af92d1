#pragma once
/// Reading the configuration file whole, and replacing it without ever leaving a truncated or
/// world-readable copy behind.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmo/error.h"

namespace velmo {

/// The file's bytes, or the operating system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

/// Replaces `target` (a symbolic link is followed) with `text`: creates missing parent folders,
/// writes a temporary file with mode 0600 in the target's folder, flushes it to disk and renames
/// it over the target. On failure the old file is untouched and no temporary file is left.
/// Errors: "Failed to create config directory {}: {}" and "Failed to write {}: {}".
std::expected<void, Error> write_config_file(const std::filesystem::path& target,
                                             std::string_view text);

}  // namespace velmo
