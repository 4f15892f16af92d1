// buy and sell on a scripted handle: what is sent (and when nothing may be), what is logged
// before it, what the trader reads and the exit status.
#include "trading/order_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "trading_fixture.h"

namespace velmo::cli::trading {
namespace {

using test::report;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs run_order against the scripted handle and compares the exit status with what reached the
// handle, the output and the audit log. A test scripts the handle's result and often a report that
// on_send queues on the channel; run_order logs the intent, makes its checks, sends, then reads
// the channel for the answer. Handle, output and audit log live as long as the test, so after
// several runs the expectations see what has piled up unless the test clears it. Settings the
// context is built from must be in place before the first context() call.
TradeOptions buy(double quantity, std::optional<double> limit = std::nullopt) {
  return TradeOptions{.action = TradeAction::buy,
                      .symbol = "AAPL",
                      .quantity = quantity,
                      .limit_price = limit,
                      .wait = 30s};
}

class OrderCommand : public test::TradingTest {
 protected:
  // Gives the instrument a one-cent tick, so that 150.25 is a valid price and 150.257 is off the
  // tick.
  OrderCommand() { handle.instrument.priceIncrement = 0.01; }
};

TEST_F(OrderCommand, IntentIsLoggedBeforeTheOrderGoesOut) {
  std::vector<std::string> logged_at_send;
  // Runs inside submit_order, so the log is read at the moment of the send. The report queued here
  // is the answer run_order then finds on the channel.
  handle.on_send = [&] {
    logged_at_send = audit_outcomes();
    channel.first.send(report("17", OrderProgress::working));
  };
  EXPECT_EQ(run_order(context(), buy(10, 150.25)), kDone);
  EXPECT_THAT(logged_at_send, ElementsAre("intent"));
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "working"));
  ASSERT_EQ(handle.submitted.size(), 1u);
  EXPECT_EQ(handle.submitted[0].limit_price, 150.25);
  EXPECT_EQ(handle.submitted[0].type, OrderType::limit);
  EXPECT_EQ(out.str(), "Order 17 WORKING: BUY 10 AAPL LMT 150.25 DAY, account DU1234567\n");
  EXPECT_TRUE(
      sink.has_line_starting("Sending BUY 10 AAPL LMT 150.25 DAY to paper account "
                             "DU1234567"));
  const auto last = nlohmann::json::parse(audit_lines().back());
  EXPECT_EQ(last["order_id"], "17");
  // This reference is the one in the handle's scripted PlacedOrder, so the closing entry records
  // what the send returned.
  EXPECT_EQ(last["order_ref"], "velmo-00112233aabbccdd");
  // On Interactive Brokers the intent already names the reference the order goes out with, so
  // an order whose answer was lost can be found again.
  const auto intent = nlohmann::json::parse(audit_lines().front());
  // Asserted before the value is read, because get<std::string>() throws when the member is not a
  // string.
  ASSERT_TRUE(intent["order_ref"].is_string()) << intent.dump();
  EXPECT_THAT(intent["order_ref"].get<std::string>(), ::testing::StartsWith("velmo-"));
  EXPECT_EQ(handle.submitted[0].order_ref, intent["order_ref"].get<std::string>());
}

TEST_F(OrderCommand, AnAuditLogThatCannotBeWrittenSendsNothing) {
  // A plain file takes the path where the log's directory belongs, so the directory cannot be
  // created and the intent cannot be written. Without a logged intent the order must not go out.
  velmo::test::write_file(dir.path() / "state", "a file where the directory should be");
  EXPECT_EQ(run_order(context(), buy(10)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_TRUE(sink.has_line_starting("Cannot write the audit log: "))
      << ::testing::PrintToString(sink.lines());
}

struct OutcomeCase {
  const char* name;
  OrderStatusReported answer;
  int status;
  // Compared as the start of the output, so the rest of the ticket text is not repeated in the
  // table.
  std::string line;
  std::string outcome;
};

TEST_F(OrderCommand, TheBrokersAnswerDecidesTheExitStatus) {
  // report() sets no reason, so the rejected row needs this copy; the same text is looked for in
  // the sink after the loop.
  auto rejected = report("17", OrderProgress::rejected);
  rejected.reason = "Order rejected - reason: insufficient funds";
  const OutcomeCase cases[] = {
      {"working", report("17", OrderProgress::working), kDone, "Order 17 WORKING: ", "working"},
      {"filled", report("17", OrderProgress::filled), kDone, "Order 17 FILLED: ", "filled"},
      {"partially filled", report("17", OrderProgress::partially_filled), kDone,
       "Order 17 PARTIALLY_FILLED: ", "partially_filled"},
      {"rejected", rejected, kRefused, "Order 17 REJECTED: ", "rejected"},
      {"cancelled by the broker", report("17", OrderProgress::cancelled), kRefused,
       "Order 17 CANCELLED: ", "cancelled"},
  };
  for (const auto& c : cases) {
    // The stream keeps the text of earlier runs. Without emptying it, StartsWith would go on
    // looking at the first row's line.
    out.str("");
    // Replaces the previous row's callback, so one run gets one report.
    answer_with(c.answer);
    EXPECT_EQ(run_order(context(), buy(1)), c.status) << c.name;
    EXPECT_THAT(out.str(), ::testing::StartsWith(c.line)) << c.name;
    // The audit log grows over the whole loop, so the last entry is the one that belongs to this
    // run.
    EXPECT_EQ(audit_outcomes().back(), c.outcome) << c.name;
  }
  EXPECT_TRUE(
      sink.has_line_starting("Order 17 rejected: Order rejected - reason: insufficient funds"));
}

TEST_F(OrderCommand, NoAnswerInTimeIsStatus3AndNeverASecondSend) {
  // A pending report does not answer the order, so the wait goes on until its bound.
  handle.on_send = [this] { channel.first.send(report("17", OrderProgress::pending)); };
  TradeOptions options = buy(1);
  // The test sits through this whole wait, so it is short; it shows up as 0.1 s in the message.
  options.wait = 100ms;
  EXPECT_EQ(run_order(context(), options), kNoAnswer);
  // An unanswered order may already be working at the broker, so sending it again could trade
  // twice.
  EXPECT_EQ(handle.submitted.size(), 1u);
  EXPECT_TRUE(
      sink.has_line_starting("No answer for order 17 within 0.1 s: the order may be "
                             "working: check `velmo-cli orders`"));
  EXPECT_EQ(audit_outcomes().back(), "unconfirmed");
}

TEST_F(OrderCommand, AFailedSendIsRejectedWithTheBrokersText) {
  // submit_order records the request before it returns this error, so the list below still holds
  // one order. No report is queued, because the run must end on the error itself.
  handle.placed = std::unexpected(Error::http("HTTP 400: Insufficient funds"));
  EXPECT_EQ(run_order(context(), buy(1)), kRefused);
  EXPECT_EQ(handle.submitted.size(), 1u);
  EXPECT_TRUE(sink.has_line_starting("Order rejected: ")) << ::testing::PrintToString(sink.lines());
  EXPECT_EQ(audit_outcomes().back(), "failed");
}

// How a failed send ends depends on what the error says happened: the broker's refusal is a
// rejection in its own words; an exchange that may have reached the broker without its answer
// reaching us is sent-but-unanswered (status 3, never sent again); a send that never left is a
// failure.
TEST_F(OrderCommand, AFailedSendEndsAsWhatTheErrorSaysHappened) {
  struct Case {
    const char* name;
    Error error;
    int status;
    std::string line;
    std::string outcome;
  };
  // Holds two texts: the general HTTP message and, set below, the platform's own. The expected
  // line has the second one without the HTTP prefix.
  Error refused = Error::http("HTTP 400 from http://x/api/orders/single: {\"error\":\"unknown\"}")
                      .with_http_status(400);
  refused.server_message = "unknown symbol ZZZZ";
  // The last two rows share Cause::transport but end differently: the error marked not retryable
  // becomes unconfirmed with kNoAnswer, the other one failed with kRefused.
  const Case cases[] = {
      {"refused in the platform's words", refused, kRefused, "Order rejected: unknown symbol ZZZZ",
       "failed"},
      {"sent, answer lost",
       Error::http("Timeout was reached; the order may have been placed: check the orders")
           .with_cause(Cause::transport)
           .with_retryable(false),
       kNoAnswer,
       "No answer for the order: HTTP error: Timeout was reached; the order may have been placed",
       "unconfirmed"},
      {"never left", Error::http("Couldn't connect to server").with_cause(Cause::transport),
       kRefused, "Order rejected: HTTP error: Couldn't connect to server", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle appends to this list on each send, so it must be emptied for the count of 1 to be
    // about this row.
    handle.submitted.clear();
    handle.placed = std::unexpected(c.error);
    EXPECT_EQ(run_order(context(), buy(1)), c.status);
    EXPECT_EQ(handle.submitted.size(), 1u) << "sent once, never again";
    EXPECT_TRUE(sink.has_line_starting(c.line)) << ::testing::PrintToString(sink.lines());
    EXPECT_EQ(audit_outcomes().back(), c.outcome);
  }
}

TEST_F(OrderCommand, NoWaitEndsOnceSent) {
  TradeOptions options = buy(1);
  // No report is queued in this test. The id 17 in the output comes from submit_order's result,
  // and the outcome is "sent" because no broker status was waited for.
  options.no_wait = true;
  EXPECT_EQ(run_order(context(), options), kDone);
  EXPECT_EQ(out.str(), "Order 17 SENT: BUY 1 AAPL MKT DAY, account DU1234567\n");
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "sent"));
}

TEST_F(OrderCommand, OffTickPriceIsRefusedUnlessRoundedTowardSafety) {
  // The intent is logged before the tick check, so a refused price still leaves two audit entries.
  EXPECT_EQ(run_order(context(), buy(1, 150.257)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "refused"));

  TradeOptions rounded = buy(1, 150.257);
  // With rounding a buy goes down to 150.25 and a sell up to 150.26, so the trader does not pay
  // more or accept less than the price typed.
  rounded.round = true;
  answer_with(report("17", OrderProgress::working));
  EXPECT_EQ(run_order(context(), rounded), kDone);
  ASSERT_EQ(handle.submitted.size(), 1u);
  EXPECT_DOUBLE_EQ(*handle.submitted[0].limit_price, 150.25);
  // The callback from answer_with is still in place, so this second run is answered too.
  rounded.action = TradeAction::sell;
  EXPECT_EQ(run_order(context(), rounded), kDone);
  ASSERT_EQ(handle.submitted.size(), 2u);
  EXPECT_DOUBLE_EQ(*handle.submitted[1].limit_price, 150.26);
}

TEST_F(OrderCommand, ALimitRefusesBeforeAnythingIsSent) {
  // Set before the first context() call, since the context is built from the fixture's members
  // once and then reused.
  trading = TradingConfig{.max_order_quantity = 100};
  EXPECT_EQ(run_order(context(), buy(101, 1.0)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "refused"));
}

TEST_F(OrderCommand, AMarketOrdersNotionalIsCheckedAtTheQuotesAsk) {
  trading = TradingConfig{.max_order_notional = 1000};
  PriceQuote quote{.symbol = "AAPL", .bid = 99, .ask = 101, .last = 100};
  // Queued ahead of the run, because the scripted subscribe_quotes only records the symbols and
  // delivers no quote.
  push(QuoteUpdated{quote});
  EXPECT_EQ(run_order(context(), buy(10)), kRefused);  // 10 x 101
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_THAT(handle.subscriptions, ElementsAre(std::vector<std::string>{"AAPL"}));
  answer_with(report("17", OrderProgress::working));
  // Starts as a copy of the buy options. No second quote is pushed, so the sell is priced from the
  // same one: 990 is within the limit of 1000 that 1010 broke.
  TradeOptions sell = buy(10);
  sell.action = TradeAction::sell;  // 10 x 99
  EXPECT_EQ(run_order(context(), sell), kDone);
  EXPECT_EQ(handle.submitted.size(), 1u);
}

TEST_F(OrderCommand, ALiveAccountNeedsConsent) {
  // Makes the live account the current one in place of the fixture's paper account.
  use_account(test::live_account());
  // Nobody to ask and no --yes: refused, nothing sent.
  EXPECT_EQ(run_order(context(), buy(1)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_TRUE(sink.has_line_starting(
      "LIVE account U9876543: not sent without confirmation (answer the prompt on a terminal, or "
      "pass --yes)"));
  // At a terminal, anything but y or yes declines.
  prompter.terminal = true;
  // The context already exists by now, yet changes to the prompter still reach the next run.
  prompter.answer = "n";
  EXPECT_EQ(run_order(context(), buy(1)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_THAT(prompter.questions,
              ElementsAre("Send BUY 1 AAPL MKT DAY to LIVE account U9876543? [y/N] "));
  prompter.answer = std::nullopt;  // end of input
  EXPECT_EQ(run_order(context(), buy(1)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  // y sends; --yes sends without asking.
  answer_with(report("17", OrderProgress::working));
  // The spaces and the capital show that the answer is trimmed and compared without regard to
  // case.
  prompter.answer = " Yes ";
  EXPECT_EQ(run_order(context(), buy(1)), kDone);
  EXPECT_EQ(handle.submitted.size(), 1u);
  // Without a terminal the prompt cannot give consent, so the send that follows is owed to the
  // flag alone.
  prompter.terminal = false;
  TradeOptions yes = buy(1);
  yes.yes = true;
  EXPECT_EQ(run_order(context(), yes), kDone);
  EXPECT_EQ(handle.submitted.size(), 2u);
  // Two entries per run, for five runs. Having nobody to ask ends as "refused", while "n" and end
  // of input end as "declined".
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "refused", "intent", "declined", "intent",
                                            "declined", "intent", "working", "intent", "working"));
}

TEST_F(OrderCommand, AnInterruptionBeforeTheSendSendsNothing) {
  // Already true when the run starts, so the result does not depend on timing.
  std::atomic<bool> stop{true};
  // context() returns a reference to the stored context, so run_order sees this pointer on the
  // next call. The flag has to outlive that run.
  context().stop = &stop;
  EXPECT_EQ(run_order(context(), buy(1)), kRefused);
  EXPECT_EQ(handle.sends(), 0u);
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "refused"));
}

TEST_F(OrderCommand, DryRunPreviewsAndSendsNothing) {
  // The first text is printed as the request, indented; the second is optional and is printed
  // after "Pre-check: ".
  handle.preview = OrderPreview{"{\"orderCode\":\"x\"}", "{\"margin\":1}"};
  TradeOptions options = buy(10, 150.25);
  options.dry_run = true;
  EXPECT_EQ(run_order(context(), options), kDone);
  EXPECT_EQ(handle.sends(), 0u);
  // Previews are recorded apart from submitted orders, which is why sends() can be 0 while this
  // list holds one.
  EXPECT_EQ(handle.previewed.size(), 1u);
  EXPECT_EQ(out.str(),
            "Dry run: BUY 10 AAPL LMT 150.25 DAY, account DU1234567 (nothing sent)\n"
            "  {\"orderCode\":\"x\"}\n"
            "Pre-check: {\"margin\":1}\n");
  EXPECT_THAT(audit_outcomes(), ElementsAre("intent", "dry-run"));
}

TEST_F(OrderCommand, JsonIsOneDocumentWithEveryMember) {
  // Like the limits, this has to be set before the first context() call.
  json = true;
  answer_with(report("17", OrderProgress::filled));
  EXPECT_EQ(run_order(context(), buy(10, 150.25)), kDone);
  // ordered_json keeps the members as written, so the comparison below checks their order too;
  // plain json would sort them. parse also throws if anything follows the document.
  const auto doc = nlohmann::ordered_json::parse(out.str());
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "account", "symbol", "side", "quantity",
                                            "type", "limit_price", "time_in_force", "order_id",
                                            "order_ref", "status", "reason"}));
  EXPECT_EQ(doc["status"], "filled");
  EXPECT_EQ(doc["order_id"], "17");
  // A member without a value stays in the document as null, so a reader finds the same keys
  // whatever the outcome.
  EXPECT_TRUE(doc["reason"].is_null());
}

}  // namespace
}  // namespace velmo::cli::trading
