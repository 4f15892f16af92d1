// Connecting to DXtrade: the web login, then the session bootstrap on the push channel: move
// the server session to the target account, let it settle, re-open the channel when the
// account changed, refuse a live account unless allowed, and make sure the account has a
// default stock route. Everything runs on the caller's thread.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ranges>
#include <thread>
#include <utility>

#include "config/account_error.h"
#include "dxtrade/api/handle.h"
#include "dxtrade/connect_session.h"
#include "dxtrade/push/channel.h"
#include "dxtrade/session/auth.h"
#include "dxtrade/session/login.h"
#include "velmo/debug.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::dxtrade {

namespace {

using nlohmann::json;

constexpr DebugLines<&debug_enabled> debug_line{};

std::string stock_route_key(std::string_view account_id) {
  return fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", account_id);
}

/// The broker's default stock route for `account_id`, from the state's route table.
std::optional<std::string> stock_route_of(const AppState& state, const std::string& account_id) {
  const auto row = state.default_routes.find(account_id);
  if (row == state.default_routes.end()) return std::nullopt;
  const auto route = row->second.find("STOCK");
  if (route == row->second.end()) return std::nullopt;
  return route->second;
}

json one_setting(const std::string& key, const std::string& value) {
  json settings = json::object();
  settings[key] = value;
  json wrapper = json::object();
  wrapper["settings"] = std::move(settings);
  return wrapper;
}

/// {"body":{"settings":{key:route}},"type":"SAVE_USER_SETTINGS"}
std::string save_user_settings_message(const std::string& key, const std::string& route) {
  json message = json::object();
  message["body"] = one_setting(key, route);
  message["type"] = "SAVE_USER_SETTINGS";
  return compact_json(message);
}

// After the switch the server pushes the target account's data (and the switch confirmation).
// Catch it before deciding whether the push channel must be re-opened. A channel that ends
// meanwhile fails the connect: what it would have pushed is missing from the state.
std::expected<void, Error> settle_after_switch(ws::PushChannel& channel, AppState& state,
                                               const std::string& target, const Timings& timings,
                                               const ConnectObserver& observer) {
  const std::chrono::duration<double> wait = timings.switch_sleep + timings.switch_settle_window;
  observer.report(fmt::format("waiting for the server to settle ({:g} s)…", wait.count()));
  std::this_thread::sleep_for(timings.switch_sleep);
  ws::set_read_timeout(channel, timings.switch_settle_read_timeout);
  const auto settled = ws::listen(channel, state, ws::Clock::now() + timings.switch_settle_window);
  ws::set_read_timeout(channel, timings.handshake_read_timeout);
  if (settled.broke()) {
    return std::unexpected(ws::broken_channel(
        settled, fmt::format("while the platform was switching to account {}", printable(target))));
  }
  return {};
}

// The push channel of the old account is replaced by one opened with the cookies of the
// switch. Short-locate data the new channel does not repeat is carried over.
std::expected<void, Error> reopen_channel(ws::Handshake& session, const std::string& base_url,
                                          const auth::CookieJar& jar, const Timings& timings) {
  AppState earlier = std::move(session.state);
  session.channel.socket.close();
  auto again = ws::handshake(base_url, jar.to_header_string(), timings);
  if (!again) return std::unexpected(again.error());
  session = std::move(*again);
  const CarriedOver taken = session.state.carry_over_from(std::move(earlier));
  if (taken.short_locate_destinations > 0) {
    debug_line("[connect] Merging {} saved short locate destinations from pre-switch WS",
               taken.short_locate_destinations);
  }
  if (taken.short_locate_requests > 0) {
    debug_line("[connect] Merging {} saved short locate requests from pre-switch WS",
               taken.short_locate_requests);
  }
  return {};
}

// Refuses a live account unless the configuration allows it. Only an account that says it is
// paper money passes: one that does not say (member absent or null) could be live.
std::expected<void, Error> guard_live_account(const AppState& state, bool allow_live) {
  if (allow_live) return {};
  if (!state.current_account) {
    // No account came over the push channel (it closed or said nothing before the accounts):
    // that is the platform's, and the next connect may get them.
    return std::unexpected(Error(Error::LiveAccountGuard{"unknown", std::nullopt})
                               .with_cause(Cause::peer)
                               .with_retryable(true));
  }
  const Account& account = *state.current_account;
  if (account.paperMoney != true) {
    return std::unexpected(Error::LiveAccountGuard{account.id, account.paperMoney});
  }
  return {};
}

// Writes the one-entry setting over the push channel, or through the REST call when that
// fails. A failed REST call is reported and does not fail the connect.
void write_stock_route(ws::PushChannel& channel, const LoginSession& login, const std::string& key,
                       const std::string& route, const Timings& timings) {
  const std::string message = save_user_settings_message(key, route);
  if (ws::debug_enabled())
    diag("[ws] Writing user settings: {}", printable(message, Unsafe::kEscape));
  auto written = ws::write_message(channel, message);
  if (written) {
    debug_line("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
    std::this_thread::sleep_for(timings.route_write_sleep);
    return;
  }
  debug_line("[connect] WS settings write failed: {} — trying REST fallback", written.error());
  http::Request request{"PUT",
                        login.base_url + "/api/userSettings",
                        {{"Content-Type", std::string(auth::profile::kContentTypeJson)},
                         {"X-CSRF-Token", login.csrf_token},
                         {"Cookie", login.cookies.to_header_string()}},
                        compact_json(one_setting(key, route))};
  // The answer's cookies are not merged.
  auto answer = login.agent->send_checked(request);
  if (answer) {
    debug_line("[connect] userSettings REST response: {:.200}", answer->text_or_empty());
  } else {
    diag("[connect] WARNING: Could not set default stock route via REST: {}",
         printable(answer.error().message(), Unsafe::kEscape));
  }
}

}  // namespace

std::expected<BrokerSession, Error> connect_session(const Config& config, const Timings& timings,
                                                    CredentialStore& store,
                                                    const ConnectObserver& observer) {
  observer.report("logging in…");
  http::Limits limits;
  limits.stall_time = timings.http_stall_time;
  auto agent = http::Agent::create(http::TrustStore::from_environment(), limits);
  if (!agent) return std::unexpected(agent.error());
  auto login_result = login(config.broker.base_url, store, std::move(*agent), config.file.string());
  if (!login_result) return std::unexpected(login_result.error());
  LoginSession& login = *login_result;

  observer.report("opening the push channel…");
  auto first = ws::handshake(login.base_url, login.cookies.to_header_string(), timings);
  if (!first) return std::unexpected(first.error());
  ws::Handshake session = std::move(*first);

  const std::optional<std::string> target =
      config.account.id ? config.account.id : session.state.current_account_id();
  // A configured account must be one the platform listed, the switch to it must be accepted,
  // and the session must end on it: otherwise it would show another account's figures.
  const auto& listed = session.state.accounts;
  auto listed_ids = [&] { return listed | std::views::transform(&Account::id); };
  if (config.account.id && !listed.empty() &&
      std::ranges::find(listed, *config.account.id, &Account::id) == listed.end()) {
    return unmanaged_account_error(*config.account.id, listed_ids());
  }
  if (target) {
    const auto current = session.state.current_account_id();
    const bool needs_switch = !current || *current != *target;
    // Always, even when the session is already on the target: the server then pushes the
    // account's data afresh.
    observer.report(fmt::format("switching to account {}…", *target));
    auto switched = auth::switch_account(*login.agent, login.base_url, login.csrf_token, *target,
                                         login.cookies);
    if (!switched) return std::unexpected(switched.error());
    if (config.account.id && *switched >= 400) {
      return unmanaged_account_error(
          *config.account.id, listed_ids(),
          fmt::format("the platform refused the switch with HTTP {}", *switched));
    }
    if (auto settled =
            settle_after_switch(session.channel, session.state, *target, timings, observer);
        !settled) {
      return std::unexpected(settled.error());
    }
    if (needs_switch) {
      observer.report("re-opening the push channel…");
      if (auto reopened = reopen_channel(session, login.base_url, login.cookies, timings);
          !reopened) {
        return std::unexpected(reopened.error());
      }
    }
  }

  if (config.account.id && session.state.current_account_id() != config.account.id) {
    return unmanaged_account_error(*config.account.id, listed_ids());
  }

  if (auto allowed = guard_live_account(session.state, config.account.allow_live); !allowed) {
    return std::unexpected(allowed.error());
  }

  const AppState& state = session.state;
  std::optional<std::string> default_stock_route;
  if (const auto current = state.current_account_id()) {
    default_stock_route = stock_route_of(state, *current);
  }
  const bool user_has_route = state.has_user_route();
  debug_line("[connect] default_stock_route={} user_has_stock_route={}",
             debug_opt(default_stock_route), user_has_route);
  // Only settings that have arrived can say the route is missing: writing one without them
  // could replace the user's own route.
  const bool settings_known = session.channel.user_settings_arrived;
  if (!settings_known && !user_has_route && target) {
    debug_line("[connect] no USER_SETTINGS from the platform: the STOCK route is left as it is");
  }
  if (settings_known && !user_has_route && target) {
    const std::string route = stock_route_of(state, *target).value_or("SMART");
    const std::string key = stock_route_key(*target);
    debug_line("[connect] USER_SETTINGS missing STOCK route — setting {}={}", key, route);
    observer.report("setting the default stock route…");
    write_stock_route(session.channel, login, key, route, timings);
    // The server's USER_SETTINGS push will carry the setting; the state is not changed here.
    if (!default_stock_route) default_stock_route = route;
  }

  DxTradeSessionParts parts{
      .agent = std::move(login.agent),
      .base_url = std::move(login.base_url),
      .csrf_token = std::move(login.csrf_token),
      .tracking_id = std::move(session.tracking_id),
      .default_stock_route = std::move(default_stock_route),
      .cookies = std::move(login.cookies),
      .account_id = config.account.id ? config.account.id : session.state.current_account_id(),
  };
  return BrokerSession{
      std::move(session.state),
      std::make_shared<DxTradeHandle>(std::move(parts)),
      std::make_unique<ws::DxTradeStreamer>(
          std::move(session.channel), timings.stream_read_timeout,
          ws::Keepalive{timings.ping_after, timings.lost_after, observer.silence}),
  };
}

}  // namespace velmo::dxtrade
