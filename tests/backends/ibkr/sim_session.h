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
