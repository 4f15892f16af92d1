// The shipped paper scenario, as the gateway tests start from it (VELMO_SIM_SCENARIOS names
// the directory of the scenario files).
#pragma once

#include <gtest/gtest.h>
#include <velmo/sim/scenario.h>

namespace velmo::sim::testing {

inline Scenario paper() {
  auto scenario = load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  return scenario.value_or(Scenario{});
}

/// The paper scenario without the farm notices, so NEXT_VALID_ID is the last startup message.
inline Scenario quiet_paper() {
  Scenario scenario = paper();
  scenario.notices.clear();
  return scenario;
}

}  // namespace velmo::sim::testing
