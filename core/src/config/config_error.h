#pragma once
/// The failure of a configuration step, and of every Interactive Brokers operation, as the value
/// an operation returns.

#include <expected>
#include <string>
#include <utility>

#include "velmo/error.h"

namespace velmo {

/// std::unexpected(Error::config(text)): the form returned by operations whose failures are
/// configuration errors.
inline std::unexpected<Error> config_error(std::string text) {
  return std::unexpected(Error::config(std::move(text)));
}

}  // namespace velmo
