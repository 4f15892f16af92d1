// Test helpers: a simulated gateway in this process, scripted by a scenario file, and the
// configuration that points velmo at it.
#pragma once

#include <gtest/gtest.h>
#include <velmo/sim/sim_gateway.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmo/config.h"

namespace velmo::ibkr::testing_support {

using namespace std::chrono_literals;

/// Bound on every wait of these tests; generous so that sanitizer builds pass.
inline constexpr std::chrono::milliseconds kWait = 20s;

inline std::filesystem::path test_scenario(const std::string& name) {
  return std::filesystem::path(IBKR_TEST_DATA_DIR) / name;
}

/// Three managed accounts (two paper, one live), positions incl. a short and a closed one,
/// ledger P&L in several currencies, open orders with statuses before and after their data.
inline std::filesystem::path paper_scenario() { return test_scenario("paper_accounts.json"); }

inline std::unique_ptr<sim::SimGateway> start_gateway(const std::filesystem::path& scenario_file,
                                                      sim::Fault fault = sim::Fault::none) {
  auto scenario = sim::load_scenario(scenario_file);
  if (!scenario) {
    ADD_FAILURE() << scenario.error();
    return nullptr;
  }
  auto gateway = sim::SimGateway::start(std::move(*scenario), {0, fault});
  if (!gateway) {
    ADD_FAILURE() << gateway.error();
    return nullptr;
  }
  return std::move(*gateway);
}

/// A gateway for a scenario built in the test.
inline std::unique_ptr<sim::SimGateway> start_gateway(sim::Scenario scenario,
                                                      sim::Fault fault = sim::Fault::none) {
  auto gateway = sim::SimGateway::start(std::move(scenario), {0, fault});
  if (!gateway) {
    ADD_FAILURE() << gateway.error();
    return nullptr;
  }
  return std::move(*gateway);
}

/// The paper scenario with market data: AAPL live with two quotes (one every `interval_ms`; 0:
/// the first only), SPY without a live-data subscription, TSLA refused as not subscribed.
inline sim::Scenario with_quotes(int interval_ms = 20) {
  auto scenario = sim::load_scenario(paper_scenario());
  if (!scenario) {
    ADD_FAILURE() << scenario.error();
    return {};
  }
  sim::Quotes& q = scenario->quotes;
  q.interval_ms = interval_ms;
  q.not_subscribed = {"TSLA"};
  q.symbols = {
      {.symbol = "AAPL",
       .min_tick = 0.01,
       .last_time = 1735828501,
       .ticks = {{185.5, 185.52, 185.51, 300, 200, 100}, {185.49, 185.53, 185.53, 400, 100, 50}}},
      {.symbol = "SPY",
       .delayed = true,
       .last_time = 1735827601,
       .ticks = {{470.05, 470.1, 470.08, 1200, 900, 300}}},
  };
  return std::move(*scenario);
}

/// The paper scenario with two more open orders of DU1234567 placed in TWS itself: both have
/// order id 0, and only their permanent ids (and what they are) tell them apart. NVDA is
/// working, AMD pending with a part filled.
inline sim::Scenario with_tws_placed_orders() {
  auto scenario = sim::load_scenario(paper_scenario());
  if (!scenario) {
    ADD_FAILURE() << scenario.error();
    return {};
  }
  sim::OrderSpec nvda;
  nvda.perm_id = 1376585020;
  nvda.account = "DU1234567";
  nvda.contract.con_id = 4815747;
  nvda.contract.symbol = "NVDA";
  nvda.quantity = "7";
  nvda.lmt_price = 900;
  nvda.status = "Submitted";
  sim::OrderSpec amd = nvda;
  amd.perm_id = 1376585021;
  amd.contract.con_id = 4391;
  amd.contract.symbol = "AMD";
  amd.action = "SELL";
  amd.quantity = "9";
  amd.lmt_price = 150;
  amd.status = "PreSubmitted";
  amd.filled = "2";
  amd.remaining = "7";
  scenario->open_orders.push_back(nvda);
  scenario->open_orders.push_back(amd);
  return std::move(*scenario);
}

inline Config ibkr_config(std::uint16_t port, std::optional<std::string> account = std::nullopt,
                          bool allow_live = false) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.base_url = "https://unused.invalid";
  config.broker.gateway_address = "127.0.0.1:" + std::to_string(port);
  config.account.id = std::move(account);
  config.account.allow_live = allow_live;
  return config;
}

}  // namespace velmo::ibkr::testing_support
