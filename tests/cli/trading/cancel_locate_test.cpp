// cancel and locate on a scripted handle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "trading/cancel_command.h"
#include "trading/locate_command.h"
#include "trading_fixture.h"

namespace velmo::cli::trading {
namespace {

using test::report;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Runs the cancel and locate commands against a scripted handle and checks the exit status, the
// printed text, the calls the handle received and the audit outcomes. A test first sets the
// broker, orders or answers, then calls the command with the fixture's context. For IB the result
// of the cancel call decides the outcome, while DXtrade commands wait for a later event that
// matches the order or offer. Clearing on_send leaves such a wait unanswered, which leads to the
// timeout status.
Order working(std::string id, std::string symbol, std::string status = "Submitted") {
  Order o;
  o.orderId = std::move(id);
  o.account = "DU1234567";
  o.instrument = std::move(symbol);
  o.side = "BUY";
  o.quantity = 1;
  o.status = std::move(status);
  return o;
}

class Cancel : public test::TradingTest {};

TEST_F(Cancel, IbAnswersForItselfAndAFailureNamesTheGatewaysReason) {
  TradeOptions options{.action = TradeAction::cancel, .order_ids = {"11", "12"}};
  EXPECT_EQ(run_cancel(context(), options), kDone);
  EXPECT_EQ(out.str(),
            "Order 11 CANCELLED, account DU1234567\nOrder 12 CANCELLED, account DU1234567\n");
  // From here on the handle's cancel call fails, and its message has to reach the trader.
  handle.cancelled = std::unexpected(Error::config(
      "Failed to cancel order: TWS error 10148: OrderId 11 that needs to be cancelled cannot be "
      "cancelled, state: Filled."));
  EXPECT_EQ(run_cancel(context(), options), kRefused);
  EXPECT_TRUE(sink.has_line_starting("Order 11 not cancelled: "));
  // Two runs of two ids make 4 calls, so the failure on order 11 did not keep order 12 from being
  // tried.
  EXPECT_EQ(handle.cancels.size(), 4u);
}

TEST_F(Cancel, DxtradeFollowsTheOrderToCancelled) {
  handle.broker = "dxtrade";
  // The report has order id 555 but chain id chain-7, the id the trader gave. The command has to
  // match on the chain and print the id that was asked for.
  answer_with(report("555", OrderProgress::cancelled, std::nullopt, "chain-7"));
  TradeOptions options{.action = TradeAction::cancel, .wait = 30s, .order_ids = {"chain-7"}};
  EXPECT_EQ(run_cancel(context(), options), kDone);
  EXPECT_EQ(out.str(), "Order chain-7 CANCELLED, account DU1234567\n");
  // A filled order is not cancelled.
  answer_with(report("555", OrderProgress::filled, std::nullopt, "chain-7"));
  // A fill ends the wait as surely as a cancellation does, but the request was not met, so the
  // status is kRefused and the audit outcome is "filled".
  EXPECT_EQ(run_cancel(context(), options), kRefused);
  // No answer in time.
  handle.on_send = nullptr;
  // The wait runs to its end in this case, so 30s is cut to 50ms.
  options.wait = 50ms;
  EXPECT_EQ(run_cancel(context(), options), kNoAnswer);
  EXPECT_THAT(audit_outcomes(),
              ElementsAre("intent", "cancelled", "intent", "filled", "intent", "unconfirmed"));
}

TEST_F(Cancel, AllCancelsEveryWorkingOrderOfTheSymbolWithOnePairEach) {
  // Order 12 is for another symbol and 13 is already filled, which leaves 11 and 14. PreSubmitted
  // counts as working.
  hold_orders({working("11", "AAPL"), working("12", "MSFT"), working("13", "AAPL", "Filled"),
               working("14", "AAPL", "PreSubmitted")});
  TradeOptions options{.action = TradeAction::cancel, .all = true, .only_symbol = "AAPL"};
  EXPECT_EQ(run_cancel(context(), options), kDone);
  EXPECT_THAT(handle.cancels, ElementsAre(std::pair<std::string, std::string>{"DU1234567", "11"},
                                          std::pair<std::string, std::string>{"DU1234567", "14"}));
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "cancelled", "intent", "cancelled"));
}

TEST_F(Cancel, ALiveAccountNeedsConsentForACancel) {
  use_account(test::live_account());
  TradeOptions options{.action = TradeAction::cancel, .order_ids = {"11"}};
  // The options carry no consent, so the command must stop before it reaches the handle.
  EXPECT_EQ(run_cancel(context(), options), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
}

// Builds a quoted offer whose numbers agree: 100 shares at 0.05 each cost 5 in total.
ShortLocateRequest offer(std::string id, std::string symbol) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.quantity = 100;
  r.status = ShortLocateStatus::Quoted;
  r.quote = ShortLocateQuote{
      .expires_at = "2027-01-03T15:00:00Z", .quantity = 100, .rate = 0.05, .total_cost = 5};
  return r;
}

class Locate : public test::TradingTest {
 protected:
  // Locates are refused for other brokers, so the tests start from DXtrade.
  Locate() { handle.broker = "dxtrade"; }
};

TEST_F(Locate, PrintsTheOfferOfItsSymbol) {
  ShortLocateRequest other = offer("6", "MSFT");
  // The MSFT offer arrives first, so a command that took the first offer it saw would print the
  // wrong one.
  handle.on_send = [&] {
    channel.first.send(ShortLocateUpdated{other});
    channel.first.send(ShortLocateUpdated{offer("7", "AAPL")});
  };
  TradeOptions options{.action = TradeAction::locate, .symbol = "AAPL", .quantity = 100};
  EXPECT_EQ(run_locate(context(), options), kDone);
  EXPECT_THAT(handle.locate_calls, ElementsAre("request AAPL 100"));
  EXPECT_EQ(out.str(),
            "Locate offer 7: 100 AAPL at 0.05 per share, total 5.00, expires "
            "2027-01-03T15:00:00Z\n");
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "quoted"));
}

TEST_F(Locate, NoOfferInTimeIsStatus3) {
  // Nothing is scripted to answer, and offer_wait bounds the wait for a quote.
  TradeOptions options{
      .action = TradeAction::locate, .symbol = "AAPL", .quantity = 100, .offer_wait = 50ms};
  EXPECT_EQ(run_locate(context(), options), kNoAnswer);
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "unconfirmed"));
}

TEST_F(Locate, AcceptWaitsForItsConfirmation) {
  ShortLocateRequest accepted = offer("7", "AAPL");
  accepted.status = ShortLocateStatus::Accepted;
  // The update must show the offer as Accepted; the accept call alone does not finish the command.
  answer_with(ShortLocateUpdated{accepted});
  TradeOptions options{.action = TradeAction::locate_accept, .offer_id = "7"};
  EXPECT_EQ(run_locate(context(), options), kDone);
  EXPECT_THAT(handle.locate_calls, ElementsAre("accept 7"));
  EXPECT_EQ(out.str(), "Locate offer 7 accepted, account DU1234567\n");
  handle.on_send = nullptr;
  options.action = TradeAction::locate_decline;
  // A decline waits for confirmation as well, bounded by answer_wait and not by offer_wait.
  options.answer_wait = 50ms;
  EXPECT_EQ(run_locate(context(), options), kNoAnswer);
}

TEST_F(Locate, IsADxtradeService) {
  handle.broker = "ibkr";
  TradeOptions options{.action = TradeAction::locate, .symbol = "AAPL", .quantity = 100};
  EXPECT_EQ(run_locate(context(), options), kRefused);
  // The broker is checked before anything is sent.
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_TRUE(sink.has_line_starting("short locates are a DXtrade service"));
}

}  // namespace
}  // namespace velmo::cli::trading
