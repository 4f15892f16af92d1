// The current account's orders and fills (see account_view.h).
#include "desk/account_view.h"

namespace velmo::tui {

namespace {

// The references point into `items`, the state's own vector, so the result must not outlive the
// state or a change to that vector.
template <typename T>
std::vector<std::reference_wrapper<const T>> of_current(const AppState& state,
                                                        const std::vector<T>& items) {
  std::vector<std::reference_wrapper<const T>> mine;
  mine.reserve(items.size());
  for (const T& item : items) {
    if (!state.current_account || of_account(item.account, *state.current_account))
      mine.emplace_back(item);
  }
  return mine;
}

}  // namespace

bool of_account(const std::optional<std::string>& owner, const Account& account) {
  // By the time the id and the code are compared the owner is set and not empty, so an account
  // with a missing or empty code matches nothing by it.
  return !owner || owner->empty() || *owner == account.id || owner == account.accountCode;
}

std::vector<std::reference_wrapper<const Order>> account_orders(const AppState& state) {
  return of_current(state, state.orders);
}

std::vector<std::reference_wrapper<const Fill>> account_fills(const AppState& state) {
  return of_current(state, state.fills);
}

}  // namespace velmo::tui
