#pragma once
/// Reading the configuration file whole, and replacing it without ever leaving a truncated or
/// world-readable copy behind.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "velmo/error.h"

namespace velmo {

/// Error::Config for a problem of the configuration itself (the file, the credential store
/// entries it moves): final until the user mends it.
inline Error configuration_error(std::string text) {
  return Error::config(std::move(text)).with_cause(Cause::configuration);
}

/// Largest configuration file read; a real one is a few KiB.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

/// The bytes of the regular file at `path` (a link is followed), or why they cannot be had: the
/// operating system's error text, "Is a directory", "Is a named pipe, not a regular file" (and
/// so on for devices and sockets), or "File too large (more than 1 MiB)". A named pipe is never
/// waited on and a device never read, so neither can hang the caller or fill its memory.
std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path);

/// Replaces `target` (a symbolic link is followed) with `text`: creates missing parent folders,
/// writes a temporary file with mode 0600 in the target's folder, flushes it to disk and renames
/// it over the target. On failure the old file is untouched and no temporary file is left.
/// Errors: "Failed to create config directory {}: {}" and "Failed to write {}: {}".
std::expected<void, Error> write_config_file(const std::filesystem::path& target,
                                             std::string_view text);

}  // namespace velmo
