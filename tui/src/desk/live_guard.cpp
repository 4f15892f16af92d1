// The live-account guard (see live_guard.h).
#include "desk/live_guard.h"

#include "velmo/error.h"

namespace velmo::tui {

bool live_allowed(const Account& account, bool allow_live) {
  // Only an account that says it is paper passes: one that does not say could be live.
  return allow_live || account.paperMoney == true;
}

std::optional<std::string> live_refusal(const Account& account, bool allow_live) {
  if (live_allowed(account, allow_live)) return std::nullopt;
  return Error(Error::LiveAccountGuard{account.id, account.paperMoney}).to_string();
}

}  // namespace velmo::tui
