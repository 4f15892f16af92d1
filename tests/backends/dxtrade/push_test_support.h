#pragma once
// Shared by the push-channel and bootstrap tests: push messages as the platform sends them,
// short timings, a bound on blocking calls, and a throw-away CA for the TLS cases.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_wait.h"
#include "dxtrade_test_server.h"
#include "velmo/dxtrade/connect.h"

namespace velmo::dxtrade::testing {

using namespace std::chrono_literals;
using nlohmann::json;

inline constexpr const char* kTrackingId = "3f2a9c4e-1b7d-4e8a-9c0f-5d6e7f8a9b0c";
inline constexpr const char* kSecondTrackingId = "8d7c6b5a-4e3f-4a1b-9c8d-7e6f5a4b3c2d";

/// One envelope as JSON text.
inline std::string envelope(const std::string& type, const json& body,
                            std::optional<std::string> account = std::nullopt) {
  json e = {{"type", type}, {"body", body}};
  if (account) e["accountId"] = *account;
  return e.dump();
}

/// An account as the platform describes it; `paper` is the "paperMoney" value (null: absent).
inline json account(const std::string& id, json paper = true) {
  json a = {{"id", id}, {"accountCode", id + "-code"}, {"currency", "USD"}};
  if (!paper.is_null()) a["paperMoney"] = paper;
  return a;
}

/// ACCOUNTS with the current account (none: absent) and the available ones.
inline std::string accounts_message(std::optional<json> current, std::vector<json> available) {
  json body = {{"availableAccounts", available}};
  if (current) body["currentAccount"] = *current;
  return envelope("ACCOUNTS", body);
}

inline std::string metrics_message(const std::string& account_id, double equity) {
  return envelope("ACCOUNT_METRICS", {{"allMetrics", {{"equity", equity}}}}, account_id);
}

inline std::string switched_message(const std::string& account_id) {
  return envelope("ACCOUNT_SWITCHED", {{"accountId", account_id}});
}

/// An Atmosphere frame: each message behind its length marker, parts separated by "|".
inline std::string frame(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += fmt::format("{}{}|{}", out.empty() ? "" : "|", m.size(), m);
  return out;
}

/// Windows short enough for tests, long enough for a loaded machine to deliver a burst.
inline Timings short_timings() {
  Timings t;
  t.collection_window = 5s;
  t.settle_window = 150ms;
  t.handshake_read_timeout = 2s;
  t.stream_read_timeout = 50ms;
  t.switch_sleep = 20ms;
  t.switch_settle_window = 300ms;
  t.switch_settle_read_timeout = 50ms;
  t.route_write_sleep = 10ms;
  t.socket_connect_timeout = 10s;
  t.socket_write_timeout = 5s;
  t.socket_close_timeout = 1s;
  return t;
}

/// Runs `call` (`what` it does) on another thread and waits at most `limit` for it. On time-out
/// the test fails and `unblock` runs (it ends what `call` waits on) before the result is
/// collected, within a bound of its own.
template <class F>
auto within(std::string_view what, std::chrono::seconds limit, F call,
            const std::function<void()>& unblock) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << ": still blocked after " << limit.count() << " s";
    unblock();
  }
  return velmo::test::get_within(pending, what);
}

}  // namespace velmo::dxtrade::testing
