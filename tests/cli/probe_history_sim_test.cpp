// probe-history end to end in this process: a real session with the simulated DXtrade server
// (history pushed back in two ORDERS of 3 and 2 orders, and the server's knobs for an empty
// ORDERS, a QUOTE in the window and a closed push channel) and with the simulated TWS gateway
// (the request does nothing). The listening window is shortened; the program's own 10 s window
// runs once, in the velmo-cli end-to-end test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/sim_gateway.h>

#include <sstream>
#include <string>

#include "probe_history.h"
#include "sim_session.h"
#include "velmo/ibkr/connect.h"

namespace velmo::cli {
namespace {

using namespace std::chrono_literals;
using velmo::dxtrade::sim_session::connect_to_sim;
using velmo::dxtrade::sim_session::expect_no_secret;
using velmo::dxtrade::sim_session::paper_scenario;
namespace dx = velmo::sim::dxtrade;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct ProbeOutput {
  int status = -1;
  std::string out;
  std::string err;
};

ProbeOutput probe(BrokerSession& session, std::chrono::milliseconds window) {
  ProbeEnvironment env;
  env.local_zone = date::locate_zone("UTC");
  env.window = window;
  std::ostringstream out;
  ::testing::internal::CaptureStderr();
  ProbeOutput run;
  run.status = run_probe_history(session, out, env);
  run.err = ::testing::internal::GetCapturedStderr();
  run.out = out.str();
  return run;
}

// The window is long enough for a loaded machine to deliver the pushes, which the server sends
// as soon as the request arrives; it does not end early, except when the channel closes.
constexpr auto kWindow = 3s;

TEST(ProbeHistoryAgainstSimDxtrade, OrdersPushedBackAfterTheRequest) {
  struct Case {
    const char* name;
    dx::FaultSet faults;
    std::vector<std::string> out_has;  // in this order
    std::string out_ends;
    std::string err_has;
  };
  const Case cases[] = {
      {"two pushes of 3 and 2 orders",
       {},
       {"=== ORDERS event: account=PAPER-1001 count=3 ===\n{\n  \"account\": \"PAPER-1001\",\n",
        "  \"instrument\": \"INTC\",\n", "=== ORDERS event: account=PAPER-1001 count=2 ===\n",
        "  \"instrument\": \"F\",\n"},
       "}\nTotal orders received: 5\n",
       "POST sent, listening for WS response...\n"},
      {"an empty ORDERS push counts nothing",
       {dx::Fault::history_empty},
       {"=== ORDERS event: account=PAPER-1001 count=0 ===\n"},
       "=== ORDERS event: account=PAPER-1001 count=0 ===\n"
       "No ORDERS events received within 10s after POST.\n",
       "POST sent, listening for WS response...\n"},
      {"a quote in the window",
       {dx::Fault::history_quote},
       {"count=3 ===\n", "count=2 ===\n"},
       "Total orders received: 5\n",
       "[ws] other event: Discriminant(6)\n"},
      {"the server closes the push channel",
       {dx::Fault::history_close},
       {"count=3 ===\n", "count=2 ===\n"},
       "Total orders received: 5\n",
       "[ws] disconnected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = connect_to_sim(paper_scenario(), c.faults, "PAPER-1001");
    ASSERT_TRUE(run.session) << run.session.error().to_string();
    const ProbeOutput p = probe(*run.session, kWindow);
    EXPECT_EQ(p.status, 0) << p.err;
    std::size_t at = 0;
    for (const std::string& part : c.out_has) {
      at = p.out.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\nin\n" << p.out;
    }
    EXPECT_THAT(p.out, EndsWith(c.out_ends));
    EXPECT_THAT(p.err, HasSubstr(c.err_has));
    // The handshake's orders are listed, and none of them is counted.
    EXPECT_THAT(p.err, HasSubstr("Orders from WS handshake: 3\n"
                                 "  [handshake] AAPL WORKING chain=50001\n"));
    EXPECT_THAT(p.out, Not(HasSubstr("\"instrument\": \"TSLA\"")));
    expect_no_secret(*run.server, p.err);

    // The request went out once, for a window that starts at midnight in New York.
    const auto requests = run.server->requests("/api/orders/historyToOrders");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].status, 200) << "the server takes from <= to";
  }
}

TEST(ProbeHistoryAgainstSimGateway, TheRequestDoesNothing) {
  auto scenario = velmo::sim::load_scenario(VELMO_SIM_SCENARIOS "/paper.json");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  auto gateway = velmo::sim::SimGateway::start(std::move(*scenario), {});
  ASSERT_TRUE(gateway.has_value()) << gateway.error();
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = "127.0.0.1:" + std::to_string((*gateway)->port());
  ::testing::internal::CaptureStderr();
  auto session = ibkr::connect(config, ibkr::StreamTiming{50ms, 10, 10ms});
  const std::string connect_err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(session.has_value()) << session.error().to_string() << "\n" << connect_err;

  const ProbeOutput p = probe(*session, 1s);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.err, HasSubstr("POST sent, listening for WS response...\n"));
  EXPECT_THAT(p.out, EndsWith("No ORDERS events received within 10s after POST.\n"));

  // The probe leaves its stream threads running, as the program does at exit; here they are
  // stopped, and the connection closed, before the test ends.
  ::testing::internal::CaptureStderr();
  session->handle->disconnect();
  *session = BrokerSession{};
  EXPECT_TRUE((*gateway)->wait_for_open_connections(0, 20s));
  (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace velmo::cli
