// A DXtrade session with the simulated server, for tests: the paper scenario with short
// heartbeats, and dxtrade::connect with short timings and an in-memory credential store. What
// connect printed is kept and checked for the session's secrets.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/api/handle.h"
#include "memory_credential_store.h"
#include "push_test_support.h"
#include "velmo/credentials.h"
#include "velmo/dxtrade/connect.h"

namespace velmo::dxtrade::sim_session {

namespace sim = velmo::sim::dxtrade;

inline constexpr const char* kUser = "velmo.paper@example.com";
inline constexpr const char* kPassword = "paper-Pa55word!";
inline constexpr const char* kCsrf = "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper";
inline sim::Scenario paper_scenario() {
  auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  auto s = scenario.value_or(sim::Scenario{});
  s.heartbeat_ms = 50;
  return s;
}

inline sim::AccountSpec& paper_1001(sim::Scenario& s) { return s.accounts.at(0); }

/// Every value of a Cookie header the server received ("name=value; name=value").
inline std::vector<std::string> cookie_values(const sim::SimDxtrade& server) {
  std::vector<std::string> values;
  for (const auto& r : server.requests()) {
    const auto cookie = r.header("Cookie");
    if (!cookie) continue;
    std::string_view rest = *cookie;
    while (!rest.empty()) {
      const auto end = std::min(rest.find(';'), rest.size());
      std::string_view pair = rest.substr(0, end);
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (const auto eq = pair.find('='); eq != std::string_view::npos) {
        values.emplace_back(pair.substr(eq + 1));
      }
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return values;
}

/// Checks that `text` (what a session printed) holds none of its secrets: the login, the
/// page's CSRF token and every cookie value the client sent.
inline void expect_no_secret(const sim::SimDxtrade& server, const std::string& text,
                             const std::string& password = kPassword) {
  std::vector<std::string> secrets = {kUser, kPassword, kCsrf, password};
  for (const auto& value : cookie_values(server)) secrets.push_back(value);
  for (const auto& secret : secrets) {
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(secret))) << "a secret in the output";
  }
}

struct Run {
  std::unique_ptr<sim::SimDxtrade> server;
  std::expected<BrokerSession, Error> session = std::unexpected(Error(Error::Config{"not run"}));
  std::string stderr_text;

  DxTradeHandle& handle() const { return static_cast<DxTradeHandle&>(*session->handle); }
  std::size_t upgrades() const { return server->requests("/client/connector").size(); }
};

inline Run connect_to_sim(sim::Scenario scenario, sim::FaultSet faults,
                          std::optional<std::string> account_id, bool allow_live = false,
                          const std::string& password = kPassword) {
  Run run;
  auto server = sim::SimDxtrade::start(std::move(scenario), {.faults = faults});
  EXPECT_TRUE(server.has_value()) << server.error();
  if (!server) return run;
  run.server = std::move(*server);

  Config config;
  config.broker.broker_type = BrokerType::Dxtrade;
  config.broker.base_url = run.server->base_url() + "/";
  config.account.id = std::move(account_id);
  config.account.allow_live = allow_live;
  MemoryCredentialStore store;
  EXPECT_TRUE(store.set_secret("username", kUser));
  EXPECT_TRUE(store.set_secret("password", password));

  ::testing::internal::CaptureStderr();
  run.session = connect(config, testing::short_timings(), store);
  run.stderr_text = ::testing::internal::GetCapturedStderr();
  expect_no_secret(*run.server, run.stderr_text, password);
  return run;
}

}  // namespace velmo::dxtrade::sim_session
