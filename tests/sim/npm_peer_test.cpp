// The simulated gateway checked against an independent client: @stoqey/ib (npm) drives every
// operation velmo uses against an in-process SimGateway and must decode every answer without a
// leftover or missing field (tests/sim/node/drive_gateway.js does the driving and checking).
#include <gtest/gtest.h>
#include <tws/client.h>
#include <tws/message_ids.h>
#include <velmo/sim/sim_gateway.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "bounded_wait.h"
#include "child_process.h"

namespace velmo::sim {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

/// Where node and the npm client are.
struct NodePeer {
  std::string node;
  std::string modules;
};

std::string node_modules_dir() {
  const char* from_env = std::getenv("VELMO_NODE_MODULES");
  return from_env != nullptr ? from_env : VELMO_NODE_MODULES_DEFAULT;
}

std::optional<NodePeer> find_node_peer() {
  const std::string node = VELMO_NODE;  // found when the build was configured
  const std::string modules = node_modules_dir();
  if (node.empty() || !std::filesystem::exists(node) ||
      !std::filesystem::exists(std::filesystem::path(modules) / "@stoqey/ib/package.json")) {
    return std::nullopt;
  }
  return NodePeer{node, modules};
}

// In CI a missing peer is a failure (the check must not pass by not running); on a
// developer machine without it, a skip that says how to install it.
#define REQUIRE_NODE_PEER(peer)                                                                  \
  const auto peer = find_node_peer();                                                            \
  if (!peer) {                                                                                   \
    const std::string why = "node (\"" VELMO_NODE "\") or @stoqey/ib in " + node_modules_dir() + \
                            " missing; run scripts/install-node-peer <build dir>";               \
    if (std::getenv("CI") != nullptr) FAIL() << why;                                             \
    GTEST_SKIP() << why;                                                                         \
  }

constexpr const char* kScenario = VELMO_SIM_SCENARIOS "/paper.json";

struct DriverRun {
  std::unique_ptr<ChildProcess> process;
  std::optional<int> status;  // nothing: did not start or did not finish in time
  std::string output() const { return process->out() + process->err(); }
};

/// Runs the npm driver against the gateway on `port` and waits for it.
DriverRun run_driver(const NodePeer& peer, std::uint16_t port) {
  DriverRun run;
  run.process = std::make_unique<ChildProcess>(
      std::vector<std::string>{peer.node, VELMO_NPM_DRIVER, "--port", std::to_string(port),
                               "--scenario", kScenario},
      test::inherited_environment({"NODE_PATH=" + peer.modules}));
  if (run.process->started()) run.status = run.process->wait(120s);
  return run;
}

std::unique_ptr<SimGateway> start_gateway(Fault fault = Fault::none) {
  auto scenario = load_scenario(kScenario);
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  auto gateway = SimGateway::start(std::move(scenario).value_or(Scenario{}), {0, fault});
  EXPECT_TRUE(gateway.has_value()) << gateway.error();
  return gateway ? std::move(*gateway) : nullptr;
}

TEST(NpmPeer, DecodesEveryAnswerOfTheSimulatedGateway) {
  REQUIRE_NODE_PEER(peer);
  auto gateway = start_gateway();
  ASSERT_NE(gateway, nullptr);

  const auto run = run_driver(*peer, gateway->port());
  ASSERT_TRUE(run.status.has_value()) << "npm driver did not finish\n" << run.output();
  EXPECT_EQ(*run.status, 0) << run.output();

  // Every request kind came from the npm client and was answered by the gateway.
  std::set<int> kinds;
  for (const auto& message : gateway->received()) {
    if (auto id = message.message_id()) kinds.insert(*id);
  }
  for (int id : {tws::out::kStartApi, tws::out::kReqManagedAccts, tws::out::kReqAccountSummary,
                 tws::out::kCancelAccountSummary, tws::out::kReqPositions,
                 tws::out::kCancelPositions, tws::out::kReqAllOpenOrders, tws::out::kReqPnl,
                 tws::out::kCancelPnl, tws::out::kReqIds, tws::out::kPlaceOrder,
                 tws::out::kCancelOrder, tws::out::kReqMatchingSymbols, tws::out::kReqContractData,
                 tws::out::kReqMarketDataType, tws::out::kReqMktData, tws::out::kCancelMktData}) {
    EXPECT_TRUE(kinds.contains(id)) << "no " << tws::outgoing_message_name(id);
  }
}

// The driver is only worth something if it notices a decode problem: a gateway that sends a
// message with missing fields before every answer must make it fail.
TEST(NpmPeer, DriverFailsOnMessagesItCannotDecode) {
  REQUIRE_NODE_PEER(peer);
  auto gateway = start_gateway(Fault::malformed_message);
  ASSERT_NE(gateway, nullptr);

  const auto run = run_driver(*peer, gateway->port());
  ASSERT_TRUE(run.status.has_value()) << run.output();
  EXPECT_NE(*run.status, 0) << run.output();
  EXPECT_NE(run.process->err().find("Underrun error"), std::string::npos) << run.output();
}

// ---- what our client sends, compared with what the npm client sends ----

/// The account-summary tags the Interactive Brokers back end asks for (the npm driver sends
/// the same list).
constexpr std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

/// The driver's market-data part (checkMarketData): delayed data where not subscribed, one
/// stream per scenario symbol, then the refused ones, each read to its first whole quote;
/// then the streams are dropped in order (a refused one sends no cancel).
std::string replay_market_data(tws::Client& client) {
  auto scenario = load_scenario(kScenario);
  if (!scenario) return "scenario: " + scenario.error();
  if (auto sent = client.request_market_data_type(3); !sent) {
    return "market data type: " + sent.error().message();
  }
  std::vector<tws::Stream<tws::MarketData>> streams;
  for (const QuoteSpec& q : scenario->quotes.symbols) {
    auto stream = client.market_data(tws::Contract::stock(q.symbol));
    if (!stream) return "market data " + q.symbol + ": " + stream.error().message();
    streams.push_back(std::move(*stream));
  }
  for (const std::string& symbol : scenario->quotes.not_subscribed) {
    auto stream = client.market_data(tws::Contract::stock(symbol));
    if (!stream) return "market data " + symbol + ": " + stream.error().message();
    while (stream->next()) {
    }
    if (!stream->error() || stream->error()->code() != 354) return symbol + ": no 354";
  }
  for (auto& stream : streams) {
    // The first quote ends with its last-trade time (TICK_STRING).
    while (auto item = stream.next_for(10s)) {
      if (std::holds_alternative<tws::TickString>(*item)) break;
    }
  }
  for (auto& stream : streams) stream.cancel();  // CANCEL_MKT_DATA in the driver's order
  return "";
}

/// Repeats the npm driver's plan (tests/sim/node/drive_gateway.js, same order, same values)
/// with velmo's own client. Returns a description of the first failure, or "".
std::string replay_plan_with_our_client(std::uint16_t port) {
  auto connected = tws::Client::connect("127.0.0.1", port, 7);
  if (!connected) return "connect: " + connected.error().message();
  const auto client = *connected;

  if (auto accounts = client->request_managed_accounts(); !accounts) {
    return "managed accounts: " + accounts.error().message();
  }
  {
    auto summary = client->account_summary("All", kSummaryTags);
    if (!summary) return "account summary: " + summary.error().message();
    while (summary->next()) {
    }
  }  // dropping the stream cancels the subscription
  {
    auto positions = client->positions();
    if (!positions) return "positions: " + positions.error().message();
    while (positions->next()) {
    }
  }
  {
    auto open = client->all_open_orders();
    if (!open) return "open orders: " + open.error().message();
    while (open->next()) {
    }
  }
  {
    auto pnl = client->pnl("DU1234567", "");
    if (!pnl) return "P&L: " + pnl.error().message();
    if (!pnl->next() || !pnl->next()) return "P&L: fewer than two ticks";
  }
  if (auto ids = client->request_ids(); !ids) return "ids: " + ids.error().message();

  struct Placed {
    const char* type;
    const char* tif;
    const char* action;
    double quantity;
    std::optional<double> limit;
  };
  const Placed plan[] = {
      {"MKT", "DAY", "BUY", 10, {}},       {"MKT", "GTC", "SELL", 3, {}},
      {"MKT", "IOC", "BUY", 1, {}},        {"LMT", "DAY", "BUY", 10, 100.5},
      {"LMT", "GTC", "SELL", 2.5, 420.25}, {"LMT", "IOC", "BUY", 7, 149},
  };
  int resting_order = 0;
  for (const Placed& p : plan) {
    tws::Order order;
    order.action = p.action;
    order.total_quantity = p.quantity;
    order.order_type = p.type;
    order.lmt_price = p.limit;
    order.tif = p.tif;
    order.account = "DU1234567";
    const int id = client->next_order_id();
    if (resting_order == 0 && p.limit) resting_order = id;
    if (auto sent = client->submit_order(id, tws::Contract::stock("AAPL"), order); !sent) {
      return "submit order: " + sent.error().message();
    }
  }
  for (int id : {resting_order, 999999}) {
    auto answers = client->cancel_order(id);
    if (!answers) return "cancel order: " + answers.error().message();
    while (answers->next()) {
    }
  }
  if (auto found = client->matching_symbols("AAP"); !found) {
    return "matching symbols: " + found.error().message();
  }
  for (const char* symbol : {"AAPL", "NOSUCHSYMBOL"}) {
    if (auto details = client->contract_details(tws::Contract::stock(symbol)); !details) {
      return "contract details: " + details.error().message();
    }
  }
  if (auto failure = replay_market_data(*client); !failure.empty()) return failure;
  client->disconnect();
  return "";
}

/// Where the two clients may differ, and why.
struct AllowedDifference {
  int message_id;
  std::size_t field;            // 0-based: the message id is field 0
  std::set<std::string> forms;  // empty: any value (ids each client chooses itself)
  const char* why;
};

const std::vector<AllowedDifference>& allowed_differences() {
  static const std::vector<AllowedDifference> table = [] {
    const std::string max_double = "1.7976931348623157E308";
    const std::string max_int = "2147483647";
    std::vector<AllowedDifference> t{
        // Request ids come from each client's own counter (ours from 2^30, apart from order
        // ids); the npm driver picks small ones.
        {tws::out::kReqAccountSummary, 2, {}, "request id"},
        {tws::out::kCancelAccountSummary, 2, {}, "request id"},
        {tws::out::kReqPnl, 1, {}, "request id"},
        {tws::out::kCancelPnl, 1, {}, "request id"},
        {tws::out::kReqMatchingSymbols, 1, {}, "request id"},
        {tws::out::kReqContractData, 2, {}, "request id"},
        {tws::out::kReqMktData, 2, {}, "request id"},
        {tws::out::kCancelMktData, 2, {}, "request id"},
        // strike of a stock contract: "0.0" (vendor Python client) or empty (@stoqey/ib)
        {tws::out::kReqContractData, 7, {"0.0", ""}, "unset strike"},
        {tws::out::kPlaceOrder, 6, {"0.0", ""}, "unset strike"},
        {tws::out::kReqMktData, 7, {"0.0", ""}, "unset strike"},
        // cashQty: unset as Double.MAX_VALUE text or empty
        {tws::out::kPlaceOrder, 101, {max_double, ""}, "unset cashQty"},
        // duration, postToAts: unset as Integer.MAX_VALUE text or empty
        {tws::out::kPlaceOrder, 110, {max_int, ""}, "unset duration"},
        {tws::out::kPlaceOrder, 111, {max_int, ""}, "unset postToAts"},
    };
    // triggerPrice, lmtPriceOffset, adjustedStopPrice, adjustedStopLimitPrice,
    // adjustedTrailingAmount: the vendor clients write the max text, @stoqey/ib empty.
    for (std::size_t field = 92; field <= 96; ++field) {
      t.push_back({tws::out::kPlaceOrder, field, {max_double, ""}, "unset adjusted-order price"});
    }
    return t;
  }();
  return table;
}

const AllowedDifference* allowed(int message_id, std::size_t field) {
  for (const auto& d : allowed_differences()) {
    if (d.message_id == message_id && d.field == field) return &d;
  }
  return nullptr;
}

/// The messages one connection sent, grouped by message id, in order (handshake excluded).
std::map<int, std::vector<ReceivedMessage>> by_kind(const std::vector<ReceivedMessage>& all) {
  std::map<int, std::vector<ReceivedMessage>> out;
  for (const auto& m : all) {
    if (auto id = m.message_id(); id && m.connection == 1) out[*id].push_back(m);
  }
  return out;
}

std::string show(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += "[" + f + "]";
  return out;
}

TEST(NpmPeer, OurClientSendsTheSameFieldsAsTheNpmClient) {
  REQUIRE_NODE_PEER(peer);
  auto npm_gateway = start_gateway();
  auto our_gateway = start_gateway();
  ASSERT_NE(npm_gateway, nullptr);
  ASSERT_NE(our_gateway, nullptr);

  const auto run = run_driver(*peer, npm_gateway->port());
  ASSERT_EQ(run.status, 0) << run.output();
  // The replay reads streams to their ends, which block: bounded as a whole.
  const std::string failure =
      velmo::test::call_within([&] { return replay_plan_with_our_client(our_gateway->port()); },
                               "our client to replay the npm driver's plan");
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(our_gateway->wait_for_open_connections(0, 10s));

  // The handshake: @stoqey/ib announces v100..193, we announce v100..176; a gateway answers
  // 176 to both, so both then speak the same dialect.
  const auto npm_all = npm_gateway->received();
  const auto our_all = our_gateway->received();
  ASSERT_FALSE(npm_all.empty());
  ASSERT_FALSE(our_all.empty());
  EXPECT_EQ(npm_all.front().fields, (std::vector<std::string>{"v100..193"}));
  EXPECT_EQ(our_all.front().fields, (std::vector<std::string>{"v100..176"}));
  EXPECT_EQ(our_all.front().frame, std::string("API\0\0\0\0\x09v100..176", 17));

  const auto npm = by_kind(npm_all);
  const auto ours = by_kind(our_all);
  std::set<int> npm_kinds, our_kinds;
  for (const auto& [id, list] : npm) npm_kinds.insert(id);
  for (const auto& [id, list] : ours) our_kinds.insert(id);
  EXPECT_EQ(our_kinds, npm_kinds) << "message kinds sent differ";

  for (const auto& [id, npm_list] : npm) {
    const auto it = ours.find(id);
    if (it == ours.end()) continue;
    const auto& our_list = it->second;
    const std::string name(tws::outgoing_message_name(id));
    ASSERT_EQ(our_list.size(), npm_list.size()) << name << " sent a different number of times";
    for (std::size_t n = 0; n < npm_list.size(); ++n) {
      const auto& a = npm_list[n].fields;
      const auto& b = our_list[n].fields;
      ASSERT_EQ(b.size(), a.size())
          << name << " #" << n << "\n npm: " << show(a) << "\n ours: " << show(b);
      for (std::size_t f = 0; f < a.size(); ++f) {
        if (a[f] == b[f]) continue;
        const AllowedDifference* d = allowed(id, f);
        const bool ok = d != nullptr &&
                        (d->forms.empty() || (d->forms.contains(a[f]) && d->forms.contains(b[f])));
        EXPECT_TRUE(ok) << name << " #" << n << " field " << f + 1 << ": npm \"" << a[f]
                        << "\", ours \"" << b[f] << "\"";
        if (ok && n == 0) {
          std::printf("allowed: %s field %zu (%s): npm \"%s\", ours \"%s\"\n", name.c_str(), f + 1,
                      d->why, a[f].c_str(), b[f].c_str());
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmo::sim
