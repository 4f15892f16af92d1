#pragma once
/// The failure of a configuration step, and of every Interactive Brokers operation, as the value
/// an operation returns.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "velmo/error.h"

namespace velmo {

/// std::unexpected(Error::config(text)): the form returned by operations whose failures are
/// configuration errors.
inline std::unexpected<Error> config_error(std::string text) {
  return std::unexpected(Error::config(std::move(text)));
}

/// A configured account that the login cannot select: the connect fails instead of showing
/// another account's figures. Names the account, why when there is more to say than that it is
/// not listed, and the accounts that are available.
template <class Ids>
std::unexpected<Error> unmanaged_account_error(std::string_view account_id, Ids&& available,
                                               std::string_view why = "") {
  std::string listed;
  for (const auto& id : available) {
    if (!listed.empty()) listed += ", ";
    listed += id;
  }
  if (listed.empty()) listed = "none";
  std::string text = "account " + std::string(account_id) + " is not managed by this login";
  if (!why.empty()) text += ": " + std::string(why);
  return config_error(text + " (available: " + listed + ")");
}

}  // namespace velmo
