// The live-account confirmation as a trader at a terminal meets it: velmo-cli on a
// pseudo-terminal (standard input and error both the terminal), the prompt read off the screen,
// the answer typed, and the order checked at the simulated gateway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>
#include <velmo/sim/sim_gateway.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "terminal_run.h"
#include "test_support.h"

namespace velmo {
namespace {

using test::ExecArgs;
using test::kTerminalWait;
using test::TerminalRun;
using test::VirtualTerminal;

bool shows(const VirtualTerminal& screen, const std::string& text) {
  return screen.text().find(text) != std::string::npos;
}

TEST(TradeTerminal, ALiveOrderWaitsForTheTradersAnswer) {
  auto scenario = sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  auto started = sim::SimGateway::start(std::move(*scenario));
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::unique_ptr<sim::SimGateway> gateway = std::move(*started);
  test::TempDir home;
  test::write_file(home / "config.toml",
                   "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws\"\ngateway_address = "
                   "\"127.0.0.1:" +
                       std::to_string(gateway->port()) + "\"\n[account]\nallow_live = true\n");
  const ExecArgs exec(
      {VELMO_CLI_PATH, "-c", (home / "config.toml").string(), "buy", "AAPL", "1", "--limit",
       "150.25", "--account", "U9876543"},
      test::inherited_environment({"XDG_STATE_HOME=" + (home.path() / "state").string()}));
  const std::string prompt = "Send BUY 1 AAPL LMT 150.25 DAY to LIVE account U9876543? [y/N]";
  struct Case {
    const char* answer;
    int exit_code;
    std::size_t orders;  // placed at the gateway after this run
    std::string shown;
  };
  const Case cases[] = {
      {"\r", 1, 0, ""},  // the default is no
      {"n\r", 1, 0, ""},
      {"y\r", 0, 1, "Order 101 WORKING: BUY 1 AAPL LMT 150.25 DAY, account U9876543"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.answer)));
    TerminalRun run(exec, 24, 100, "");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for([&](const VirtualTerminal& s) { return shows(s, prompt); }))
        << run.screen().text();
    EXPECT_EQ(gateway->received(tws::out::kPlaceOrder).size(), 0u) << "sent before the answer";
    ASSERT_TRUE(run.type(c.answer));
    if (!c.shown.empty()) {
      EXPECT_TRUE(run.wait_for([&](const VirtualTerminal& s) { return shows(s, c.shown); }))
          << run.screen().text();
    }
    (void)run.wait_for([](const VirtualTerminal&) { return false; });  // to the program's end
    EXPECT_EQ(run.wait(kTerminalWait), c.exit_code) << run.screen().text();
    EXPECT_EQ(gateway->received(tws::out::kPlaceOrder).size(), c.orders);
  }
}

}  // namespace
}  // namespace velmo
