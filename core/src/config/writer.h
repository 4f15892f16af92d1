#pragma once
/// The TOML text written back when the plain-text login has been moved out of the file.

#include <expected>
#include <string>

#include "velmo/config.h"
#include "velmo/error.h"

namespace velmo {

/// Every table with its keys in declaration order and every default written out; absent
/// optional keys are left out, `username` and `password` are never written. An empty `hotkeys`
/// list is written as `hotkeys = []` so it stays empty on the next load. `[trading]` is written
/// only when the configuration has one, with the keys it holds.
/// Error: "Failed to serialize config: {}".
std::expected<std::string, Error> serialize_config(const Config& config);

}  // namespace velmo
