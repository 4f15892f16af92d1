/*
 * Holds the platform's changing data and hands out copies, so a caller keeps no reference into it
 * once the lock is released. A login runs through several calls: a page gives out a cookie and a
 * CSRF token, the login looks that cookie up to carry the token into a session, and later requests
 * find the session by its two cookies. The loaded scenario is const and is therefore read without
 * the lock, while live books, quotes, sessions and settings are touched under it.
 */
#include "server_state.h"

#include <random>

namespace velmo::sim::dxtrade {
namespace {

// Login pages are remembered until this many newer ones were handed out.
constexpr std::size_t kRememberedPages = 1024;

}  // namespace

// Each byte becomes two digits, so 16 gives 32 characters. The generator is per thread, which lets
// callers run this before they take the state's lock.
std::string random_hex(std::size_t bytes) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes * 2; ++i) out += kHex[random() % 16];
  return out;
}

ServerState::ServerState(Scenario scenario)
    : scenario_(std::move(scenario)), live_(scenario_), user_settings_(scenario_.user_settings) {
  for (const Json& quote : scenario_.quotes) update_quote(quote);
}

std::optional<Json> ServerState::quote(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  const auto it = quotes_.find(symbol);
  if (it == quotes_.end()) return std::nullopt;
  return it->second;
}

void ServerState::update_quote(const Json& element) {
  if (!element.is_object() || !element.contains("symbol") || !element["symbol"].is_string()) {
    return;
  }
  std::lock_guard lock(mutex_);
  // A new symbol starts as a null value, made an object on the next line. Members then merge: with
  // bid 10 and ask 11 stored, an element holding just bid 10.5 leaves ask at 11.
  Json& quote = quotes_[element["symbol"].get<std::string>()];
  if (!quote.is_object()) quote = Json::object();
  for (const auto& [name, value] : element.items()) quote[name] = value;
}

Scenario ServerState::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

ServerState::LoginPage ServerState::open_login_page() {
  LoginPage page{random_hex(16), scenario_.csrf_token.value_or(random_hex(16))};
  std::lock_guard lock(mutex_);
  pages_.emplace_back(page.cookie, page.csrf_token);
  // The 1025th page pushes out the oldest one; a login with that page's cookie is then treated
  // like one without a cookie.
  if (pages_.size() > kRememberedPages) pages_.pop_front();
  return page;
}

LoginSession ServerState::log_in(std::optional<std::string_view> page_cookie) {
  LoginSession s;
  s.session_cookie = random_hex(16);
  s.auth_cookie = random_hex(24);
  s.current_account = scenario_.current_account;
  std::lock_guard lock(mutex_);
  for (const auto& [cookie, token] : pages_) {
    // The page stays in the list, so a second login from it gets the same token.
    if (page_cookie && cookie == *page_cookie) s.csrf_token = token;
  }
  if (s.csrf_token.empty()) s.csrf_token = scenario_.csrf_token.value_or(random_hex(16));
  s.id = next_session_++;
  sessions_[s.id] = s;
  return s;
}

std::optional<LoginSession> ServerState::find_session(std::string_view session_cookie,
                                                      std::string_view auth_cookie) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, s] : sessions_) {
    if (s.session_cookie == session_cookie && s.auth_cookie == auth_cookie) return s;
  }
  return std::nullopt;
}

std::string ServerState::switch_account(std::uint64_t session, const std::string& account) {
  std::string cookie = random_hex(16);
  std::lock_guard lock(mutex_);
  // The id must belong to an existing session: at() throws std::out_of_range otherwise.
  LoginSession& s = sessions_.at(session);
  s.current_account = account;
  s.session_cookie = cookie;
  return cookie;
}

std::map<std::string, std::string> ServerState::save_user_settings(
    const std::map<std::string, std::string>& changes) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, value] : changes) user_settings_[name] = value;
  return user_settings_;
}

std::map<std::string, std::string> ServerState::user_settings() const {
  std::lock_guard lock(mutex_);
  return user_settings_;
}

std::optional<LoginSession> ServerState::session(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<LoginSession> ServerState::latest_session() const {
  std::lock_guard lock(mutex_);
  if (sessions_.empty()) return std::nullopt;
  // Ids count upwards and the map is sorted by them, so its last entry is the newest login.
  return sessions_.rbegin()->second;
}

}  // namespace velmo::sim::dxtrade
