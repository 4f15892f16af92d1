#pragma once
/// The live-account guard of the terminal: with `allow_live` off, nothing the trader asks for
/// (an order, a close, a cancel, a locate call) may reach an account that does not say it is
/// paper money, and such an account cannot be switched to. The connect refuses one at start;
/// this holds for every account the session comes to later.

#include <optional>
#include <string>
#include <string_view>

#include "velmo/types.h"

namespace velmo::tui {

/// How the account list marks an account the guard keeps the trader from.
inline constexpr std::string_view kLiveOffLabel = "live: allow_live is off";

/// Whether the guard lets actions reach `account`: a paper account, or any with allow_live.
bool live_allowed(const Account& account, bool allow_live);

/// The guard's refusal for `account` (the connect's sentence, naming the account and
/// allow_live), or nothing when it may be traded.
std::optional<std::string> live_refusal(const Account& account, bool allow_live);

}  // namespace velmo::tui
