// The simulated platform's memory: login pages handed out, login sessions (their cookies,
// CSRF token and current account), the user's settings and the accounts' books (orders,
// positions, short locates) as the trading calls changed them. Written by the server thread and
// read by tests on theirs, so every member function takes the one lock.
#pragma once

#include <velmo/sim/dxtrade/scenario.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::sim::dxtrade {

/// The cookie that names a login session; a new value after every account switch.
inline constexpr std::string_view kSessionCookie = "JSESSIONID";
/// The second cookie of a login session; it never changes.
inline constexpr std::string_view kAuthCookie = "dx-auth";

struct LoginSession {
  std::uint64_t id = 0;
  std::string session_cookie;
  std::string auth_cookie;
  std::string csrf_token;
  std::optional<std::string> current_account;
};

/// `bytes` random bytes as lower-case hexadecimal text.
std::string random_hex(std::size_t bytes);

class ServerState {
 public:
  explicit ServerState(Scenario scenario);

  /// The scenario as it was loaded; never changes after start.
  const Scenario& scenario() const noexcept { return scenario_; }

  /// The scenario with every account's books as they are now (what a burst shows).
  Scenario live() const;

  /// Runs `change(account, next_id)` on the live record of the account `id` under the lock
  /// and returns its result, or nothing for an unknown account. `next_id` is the platform's
  /// id counter for new orders and locates: take one with `next_id++`.
  template <class F>
  auto change_account(std::string_view id, F change)
      -> std::optional<decltype(change(std::declval<AccountSpec&>(),
                                       std::declval<std::int64_t&>()))> {
    std::lock_guard lock(mutex_);
    AccountSpec* account = live_.find_account(id);
    if (account == nullptr) return std::nullopt;
    return change(*account, next_id_);
  }

  /// The market's quote of `symbol` (a QUOTE element), if it has one.
  std::optional<Json> quote(std::string_view symbol) const;
  /// Takes the members of a QUOTE element (one with a text "symbol") over the symbol's quote;
  /// other elements are ignored.
  void update_quote(const Json& element);

  struct LoginPage {
    std::string cookie;  // value of kSessionCookie before the login
    std::string csrf_token;
  };
  LoginPage open_login_page();

  /// Starts a login session on the scenario's current account. It keeps the CSRF token of the
  /// login page whose cookie the login call carried, or gets a new one without it.
  LoginSession log_in(std::optional<std::string_view> page_cookie);

  /// The session both cookies name; an old session cookie (before a switch) names none.
  std::optional<LoginSession> find_session(std::string_view session_cookie,
                                           std::string_view auth_cookie) const;

  /// Makes `account` the session's current account and gives the session a new session
  /// cookie, which it returns.
  std::string switch_account(std::uint64_t session, const std::string& account);

  /// Stores `changes` over the user settings and returns all of them.
  std::map<std::string, std::string> save_user_settings(
      const std::map<std::string, std::string>& changes);
  std::map<std::string, std::string> user_settings() const;

  std::optional<LoginSession> session(std::uint64_t id) const;
  /// The session of the latest login, if any.
  std::optional<LoginSession> latest_session() const;

 private:
  mutable std::mutex mutex_;
  const Scenario scenario_;
  Scenario live_;
  std::int64_t next_id_ = 90001;
  std::map<std::string, Json, std::less<>> quotes_;
  std::deque<std::pair<std::string, std::string>> pages_;  // page cookie -> CSRF token
  std::map<std::uint64_t, LoginSession> sessions_;
  std::map<std::string, std::string> user_settings_;
  std::uint64_t next_session_ = 1;
};

}  // namespace velmo::sim::dxtrade
