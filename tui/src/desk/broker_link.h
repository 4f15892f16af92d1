#pragma once
/// The gateway's own link to the broker. TWS keeps the socket to us while it has lost its link
/// to IB (notice 1100): its quotes are frozen and orders queue or are rejected later, so while
/// that lasts nothing is sent. 1101 and 1102 say the link is back.

#include <optional>
#include <string_view>

namespace velmo::tui {

/// The refusal's sentence while the link is lost.
inline constexpr std::string_view kBrokerLinkLost = "TWS has lost its link to IB (1100)";

/// What the gateway notice `code` says about the link: false lost, true back, nothing for a
/// notice that does not say.
constexpr std::optional<bool> broker_link_after(int code) {
  if (code == 1100) return false;
  if (code == 1101 || code == 1102) return true;
  return std::nullopt;
}

}  // namespace velmo::tui
