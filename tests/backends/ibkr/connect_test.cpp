// ibkr::connect against the simulated gateway: the first snapshot, the client id sequence, the
// live-account guard and the connect failures with their hints.
#include "velmo/ibkr/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>

#include <string>
#include <vector>

#include "ibkr/api/handle.h"
#include "ibkr/decode/convert.h"
#include "ibkr/snapshots.h"
#include "sim_session.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::vector<std::string> ids_of(const std::vector<Account>& accounts) {
  std::vector<std::string> ids;
  for (const auto& a : accounts) ids.push_back(a.id);
  return ids;
}

TEST(IbkrConnect, OrdersPlacedInTwsAreKeptApartByTheirPermanentIds) {
  // Both carry order id 0: each must be listed with its own data and its own status, never
  // joined with the other's status (the AMD order's status word is PreSubmitted, and no
  // status came before its data).
  auto gateway = start_gateway(with_tws_placed_orders());
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto& orders = session->state.orders;
  ASSERT_EQ(orders.size(), 5u);
  EXPECT_EQ(orders[3].orderId, "0");
  EXPECT_EQ(orders[3].instrument, "NVDA");
  EXPECT_EQ(orders[3].status, "WORKING");
  EXPECT_EQ(orders[4].orderId, "0");
  EXPECT_EQ(orders[4].instrument, "AMD");
  EXPECT_EQ(orders[4].status, "PENDING");
  EXPECT_EQ(orders[4].filledQuantity, std::nullopt);
  auto again = session->handle->get_orders();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, orders);
  session->handle->disconnect();
}

// The gateway's two forms of OPEN_ORDER (field 63 `None` with its block, as real gateways
// send it, or empty without) give the same open orders in the snapshot.
TEST(IbkrConnect, BothFormsOfOpenOrderGiveTheSameOrders) {
  std::vector<Order> seen[2];
  const sim::Fault forms[] = {sim::Fault::none, sim::Fault::empty_delta_neutral_type};
  for (int k = 0; k < 2; ++k) {
    auto gateway = start_gateway(paper_scenario(), forms[k]);
    ASSERT_TRUE(gateway);
    auto session = connect(ibkr_config(gateway->port()));
    ASSERT_TRUE(session) << session.error().to_string();
    seen[k] = session->state.orders;
    session->handle->disconnect();
  }
  EXPECT_EQ(seen[0].size(), 3u);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(IbkrConnect, PaperScenarioGivesTheFirstSnapshot) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(session) << session.error().to_string();
  const AppState& state = session->state;

  EXPECT_THAT(ids_of(state.accounts), ElementsAre("DU1234567", "DU7654321", "U9876543"));
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(*state.current_account, account_from_ibkr("DU1234567"));
  EXPECT_EQ(session->handle->broker_name(), "ibkr");

  // Only the current account's open positions; the closed MSFT position is dropped.
  ASSERT_EQ(state.positions.size(), 2u);
  const Position& aapl = state.positions[0];
  EXPECT_EQ(aapl.uid, "DU1234567-265598");
  EXPECT_EQ(aapl.accountId, "DU1234567");
  EXPECT_EQ(aapl.positionKey, (PositionKey{"265598", "AAPL"}));
  EXPECT_EQ(aapl.symbol, "AAPL");
  EXPECT_EQ(aapl.quantity, 100.0);
  ASSERT_TRUE(aapl.cost);
  EXPECT_DOUBLE_EQ(*aapl.cost, 15025.0);
  const Position& tsla = state.positions[1];
  EXPECT_EQ(tsla.symbol, "TSLA");
  EXPECT_EQ(tsla.quantity, -100.0);
  EXPECT_EQ(tsla.cost, 1250.0);
  EXPECT_EQ(tsla.costBasis, 12.5);
  EXPECT_EQ(tsla.openCost, std::nullopt);

  // Open orders of every account, in arrival order. Order 12's status came before its
  // open-order data, so it carries the status's figures; order 11's status came after, so it
  // keeps the order state's word and no fill figures.
  ASSERT_EQ(state.orders.size(), 3u);
  EXPECT_EQ(state.orders[0].orderId, "11");
  EXPECT_EQ(state.orders[0].status, "PENDING");
  EXPECT_EQ(state.orders[0].filledQuantity, std::nullopt);
  EXPECT_EQ(state.orders[0].limitPrice, 145.5);
  EXPECT_EQ(state.orders[1].orderId, "12");
  EXPECT_EQ(state.orders[1].status, "WORKING");
  EXPECT_EQ(state.orders[1].filledQuantity, 0.0);
  EXPECT_EQ(state.orders[1].remainingQuantity, 5.0);
  EXPECT_EQ(state.orders[2].account, "DU7654321");
  EXPECT_EQ(state.orders[2].side, "SELL");
  EXPECT_EQ(state.orders[2].type, "TRAIL");

  ASSERT_TRUE(state.metrics);
  const AccountMetrics& m = *state.metrics;
  EXPECT_EQ(m.netLiquidation, 125430.55);
  EXPECT_EQ(m.cashWithoutLoan, 98210.12);
  EXPECT_EQ(m.equity, 125310.20);
  EXPECT_EQ(m.availableFunds, 109406.33);
  EXPECT_EQ(m.stockBuyingPower, 392840.48);
  EXPECT_EQ(m.initialMargin, 15903.87);
  EXPECT_EQ(m.maintenanceMargin, 14210.05);
  // The ledger P&L figures: the last currency block (BASE) wins.
  EXPECT_EQ(m.openPl, 1512.75);
  EXPECT_EQ(m.dayClosedPl, -12.5);
  EXPECT_EQ(m.settledFunds, std::nullopt);
  EXPECT_EQ(m.dayNetPl, std::nullopt);
  EXPECT_EQ(m.dayOpenPl, std::nullopt);

  // The summary asked for the 30 tags in order, group "All".
  const auto summary_requests = gateway->received(tws::out::kReqAccountSummary);
  ASSERT_FALSE(summary_requests.empty());
  EXPECT_THAT(summary_requests.front().fields, ::testing::Contains("All"));
  EXPECT_THAT(summary_requests.front().fields,
              ::testing::Contains(std::string(kAccountSummaryTags)));
}

TEST(IbkrConnect, ConfiguredAccountIsUsedWhenTwsListsItElseTheFirst) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  struct Case {
    std::optional<std::string> configured;
    std::string current;
  };
  for (const Case& c : {Case{"DU7654321", "DU7654321"}, Case{std::nullopt, "DU1234567"}}) {
    auto session = connect(ibkr_config(gateway->port(), c.configured));
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account_id(), c.current);
    if (c.current == "DU7654321") {
      // 1.5E7 reads as a number; the empty BuyingPower value leaves its field absent.
      ASSERT_TRUE(session->state.metrics);
      EXPECT_EQ(session->state.metrics->netLiquidation, 15000000.0);
      EXPECT_EQ(session->state.metrics->stockBuyingPower, std::nullopt);
      ASSERT_EQ(session->state.positions.size(), 1u);
      EXPECT_EQ(session->state.positions[0].quantity, 12.5);
    }
  }
}

// Showing another account's figures for the one asked for would mislead: a configured account
// that TWS does not list (compared exactly) fails the connect before any account request.
TEST(IbkrConnect, ConfiguredAccountThatTwsDoesNotListFailsNamingTheAvailableOnes) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  for (const std::string configured : {"DU0000000", "du7654321"}) {
    SCOPED_TRACE(configured);
    auto session = connect(ibkr_config(gateway->port(), configured));
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().is<Error::Config>());
    EXPECT_EQ(session.error().message(),
              "account " + configured +
                  " is not managed by this login (available: DU1234567, DU7654321, U9876543)");
  }
  for (int request : {tws::out::kReqPositions, tws::out::kReqAllOpenOrders,
                      tws::out::kReqAccountSummary, tws::out::kReqPnl}) {
    EXPECT_FALSE(gateway->was_received(request)) << "request " << request;
  }
}

TEST(IbkrConnect, EffectiveClientIdTakesTheNextOffsetOnEveryConnectAlsoFailedOnes) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  const std::int32_t offset = client_id_offset();

  auto first = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(first);
  auto second = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(second);

  Config failing = ibkr_config(gateway->port());
  failing.broker.gateway_address = "127.0.0.1:bad";
  auto failed = connect(failing);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr(fmt::format("(client_id={})", 2003 + offset)));

  Config configured = ibkr_config(gateway->port());
  configured.broker.client_id = 7;
  auto third = connect(configured);
  ASSERT_TRUE(third);

  // START_API: message id, version, client id, optional capabilities.
  std::vector<std::string> client_ids;
  for (const auto& message : gateway->received(tws::out::kStartApi)) {
    client_ids.push_back(message.fields.at(2));
  }
  // With a fresh process (offset 0) this is 2001, 2002, then 7 + 3.
  EXPECT_THAT(client_ids, ElementsAre(std::to_string(2001 + offset), std::to_string(2002 + offset),
                                      std::to_string(7 + offset + 3)));
}

TEST(IbkrConnect, LiveAccountIsRefusedBeforeAnyAccountRequest) {
  auto gateway = start_gateway(paper_scenario());
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port(), "U9876543"));
  ASSERT_FALSE(session);
  ASSERT_TRUE(session.error().is<Error::LiveAccountGuard>());
  EXPECT_EQ(session.error().to_string(),
            "live account guard: account U9876543 is not a paper account (paperMoney=Some(false)). "
            "Set allow_live = true to trade on live accounts.");
  // The client was released: the gateway sees the connection closed.
  EXPECT_TRUE(gateway->wait_for_open_connections(0, kWait));
  for (int request : {tws::out::kReqPositions, tws::out::kReqAllOpenOrders,
                      tws::out::kReqAccountSummary, tws::out::kReqPnl}) {
    EXPECT_FALSE(gateway->was_received(request)) << "request " << request;
  }

  auto allowed = connect(ibkr_config(gateway->port(), "U9876543", /*allow_live=*/true));
  ASSERT_TRUE(allowed) << allowed.error().to_string();
  EXPECT_EQ(allowed->state.current_account_id(), "U9876543");
}

TEST(IbkrConnect, AccountWithNothingGivesAnEmptySnapshot) {
  auto gateway = start_gateway(test_scenario("empty_account.json"));
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->state.current_account_id(), "DU5550001");
  EXPECT_TRUE(session->state.positions.empty());
  EXPECT_TRUE(session->state.orders.empty());
  // The summary only had items of another account.
  EXPECT_FALSE(session->state.metrics);
  EXPECT_TRUE(gateway->was_received(tws::out::kReqAccountSummary));
}

struct FailureCase {
  const char* name;
  sim::Fault fault;
  std::string expected_suffix;
  // What the error says about itself: a gateway that closes the socket is the link, one that
  // first says why (326, client id in use) is the peer with its code. Both are worth a retry:
  // the next connect takes the next client id.
  Cause cause;
  std::optional<int> tws_code;
};

class IbkrConnectFailure : public testing::TestWithParam<FailureCase> {};

const std::string kRejectedHint =
    " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
    "Check that TWS is running and API connections are enabled.";

TEST_P(IbkrConnectFailure, NamesTheAddressClientIdAndHint) {
  auto gateway = start_gateway(paper_scenario(), GetParam().fault);
  ASSERT_TRUE(gateway);
  const auto port = gateway->port();
  const std::int32_t client_id = 2001 + client_id_offset();
  auto session = connect(ibkr_config(port));
  ASSERT_FALSE(session);
  ASSERT_TRUE(session.error().is<Error::Config>());
  const std::string& text = session.error().message();
  EXPECT_THAT(text, ::testing::StartsWith(fmt::format(
                        "Failed to connect to TWS/Gateway at 127.0.0.1:{} (client_id={}): ", port,
                        client_id)));
  EXPECT_THAT(text, EndsWith(GetParam().expected_suffix));
  EXPECT_EQ(cause_name(session.error().cause), cause_name(GetParam().cause));
  EXPECT_EQ(session.error().tws_code, GetParam().tws_code);
  EXPECT_FALSE(session.error().http_status);
  EXPECT_TRUE(session.error().retryable);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IbkrConnectFailure,
    testing::Values(FailureCase{"CloseInHandshake", sim::Fault::close_in_handshake, kRejectedHint,
                                Cause::transport, std::nullopt},
                    FailureCase{"ClosedOnAccept", sim::Fault::refuse, kRejectedHint,
                                Cause::transport, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IbkrConnectFailure, NothingListeningAsksWhetherTwsRuns) {
  std::uint16_t port = 0;
  {
    auto gateway = start_gateway(paper_scenario());
    ASSERT_TRUE(gateway);
    port = gateway->port();
  }  // closed again: nothing listens on this port now
  auto session = connect(ibkr_config(port));
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().message(),
              EndsWith(" — is TWS/Gateway running and accepting API connections?"));
  EXPECT_THAT(session.error().message(), HasSubstr("Connection refused"));
  EXPECT_EQ(session.error().cause, Cause::transport);
  EXPECT_TRUE(session.error().retryable);
}

TEST(IbkrConnectFailure, AnAddressThatIsNotHostAndPortIsOurConfiguration) {
  Config config;
  config.broker.gateway_address = "127.0.0.1";
  auto session = connect(config);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().message(), EndsWith(": invalid address (expected host:port)"));
  EXPECT_EQ(session.error().cause, Cause::configuration);
  EXPECT_FALSE(session.error().retryable);
}

// Error 326 says what to do about it, with the effective id: the configured one plus the
// process's offset.
TEST(IbkrConnectFailure, ClientIdInUseNamesTheEffectiveIdAndTheWayOut) {
  auto gateway = start_gateway(paper_scenario(), sim::Fault::duplicate_client_id);
  ASSERT_TRUE(gateway);
  Config config = ibkr_config(gateway->port());
  config.broker.client_id = 7;
  const std::int32_t client_id = 7 + client_id_offset();
  auto session = connect(config);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().is<Error::Config>());
  EXPECT_EQ(session.error().message(),
            fmt::format("client id {} is already in use (another velmo-cli watch?): set [broker] "
                        "client_id or pass --client-id",
                        client_id));
  EXPECT_EQ(session.error().tws_code, 326);
}

TEST(IbkrConnectFailure, ConnectionLostDuringTheSnapshotFailsAtTheSubscriptions) {
  // The gateway answers the positions request with one item and half a frame, then closes:
  // the fetchers give what they have, the order-update subscription cannot be opened.
  auto gateway = start_gateway(paper_scenario(), sim::Fault::drop_mid_answer);
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_FALSE(session);
  ASSERT_TRUE(session.error().is<Error::Config>());
  EXPECT_THAT(session.error().message(),
              ::testing::StartsWith("Failed to start order update stream: "));
}

// Once the handshake is done, a gateway that stops answering one request of the snapshot (or
// answers it without end) fails connect with the request's name, after the injected bound,
// instead of hanging or passing for an empty account.
TEST(IbkrConnectFailure, StalledOrEndlessSnapshotRequestFailsNamingIt) {
  struct Case {
    sim::Fault fault;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {sim::Fault::no_managed_accounts,
       "Failed to get managed accounts: the gateway did not answer the managed accounts request "
       "within 150 ms"},
      {sim::Fault::stall_positions,
       "the gateway did not answer the positions request within 150 ms"},
      // A frame announcing 1000 bytes that sends 3 holds up the first answer, the positions.
      {sim::Fault::short_frame, "the gateway did not answer the positions request within 150 ms"},
      {sim::Fault::stall_mid_open_orders,
       "the gateway did not answer the open orders request within 150 ms"},
      {sim::Fault::stall_mid_summary,
       "the gateway did not answer the account summary request within 150 ms"},
      {sim::Fault::endless_positions,
       "the positions answer grew past 1 MiB without its end marker"},
  };
  SnapshotLimits limits;
  limits.answer_timeout = 150ms;
  limits.answer_byte_budget = std::size_t{1} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sim::fault_name(c.fault)));
    auto gateway = start_gateway(paper_scenario(), c.fault);
    ASSERT_TRUE(gateway);
    auto session = connect(ibkr_config(gateway->port()), StreamTiming{}, limits);
    ASSERT_FALSE(session);
    ASSERT_TRUE(session.error().is<Error::Config>());
    EXPECT_EQ(session.error().message(), c.expected);
  }
}

TEST(IbkrConnect, MalformedMessagesAreDroppedAndTheSnapshotIsWhole) {
  // Before every answer the gateway sends one message of the same kind with fields missing.
  auto gateway = start_gateway(paper_scenario(), sim::Fault::malformed_message);
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->state.current_account_id(), "DU1234567");
  EXPECT_EQ(session->state.positions.size(), 2u);
  EXPECT_EQ(session->state.orders.size(), 3u);
  ASSERT_TRUE(session->state.metrics);
  EXPECT_EQ(session->state.metrics->netLiquidation, 125430.55);
  EXPECT_EQ(session->state.metrics->openPl, 1512.75);
}

}  // namespace
}  // namespace velmo::ibkr
