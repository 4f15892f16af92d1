#pragma once
/// The connect failure of a configured account that the login cannot select, shared by both
/// back ends.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "velmo/error.h"

namespace velmo {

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
  // Another try meets the same list: the configuration (or --account) has to change.
  return std::unexpected(
      Error::config(text + " (available: " + listed + ")").with_cause(Cause::configuration));
}

}  // namespace velmo
