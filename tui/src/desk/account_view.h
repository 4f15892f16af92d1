#pragma once
/// What the screen shows, counts and acts on is the current account's: Interactive Brokers'
/// open-order list holds every account's orders of the login, and its executions may name
/// other accounts too. Only the terminal filters; the state keeps what the broker sent.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo::tui {

/// Whether something the broker names `owner` belongs to `account`: no owner named (a broker
/// that sends only the current account's), its id, or its account code.
bool of_account(const std::optional<std::string>& owner, const Account& account);

/// The orders and the fills of the current account, in the state's order (all of them while
/// no account is current).
std::vector<std::reference_wrapper<const Order>> account_orders(const AppState& state);
std::vector<std::reference_wrapper<const Fill>> account_fills(const AppState& state);

}  // namespace velmo::tui
