// What the trading command tests share: a scripted broker handle that records what it was
// asked to send, a state with one current account, a channel the test feeds as the broker's
// event stream, a scripted prompt, and an audit log in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audit_file.h"
#include "minimal_handle.h"
#include "recording_sink.h"
#include "test_support.h"
#include "trading/action_run.h"
#include "trading/confirmation.h"
#include "velmo/channel.h"
#include "velmo/state.h"

namespace velmo::cli::trading::test {

/// A broker handle that records every sending call; each answer is scripted, and `on_send`
/// runs inside every sending call (before it returns), where a test checks what was logged
/// before the send or queues the broker's answer on the stream.
class ScriptedHandle : public velmo::test::MinimalHandle {
 public:
  using BrokerHandle::place_order;
  // broker_name() returns a view into this string, so do not change it while such a view is in
  // use.
  std::string broker = "ibkr";
  // Returned for whatever symbol is asked about. Tests set priceIncrement here to give the
  // instrument a tick.
  Instrument instrument;
  // Order id, reference and text. The id 17 is the one tests give to report() when they play the
  // broker's answer.
  std::expected<PlacedOrder, Error> placed = PlacedOrder{"17", "velmo-00112233aabbccdd", "ok"};
  std::expected<OrderPreview, Error> preview = OrderPreview{"action=BUY", std::nullopt};
  std::expected<std::string, Error> cancelled = std::string("cancelled");
  // The order id is empty, so a close has to be followed by its reference or by the position
  // disappearing.
  std::expected<PlacedOrder, Error> closed = PlacedOrder{"", "close-req-1", "ok"};
  // A default std::expected<void, Error> holds success, so locates succeed until a test assigns an
  // error.
  std::expected<void, Error> locate_sent;
  // Skipped while empty. It runs after the call has been recorded, so a callback already finds its
  // own request in the lists below.
  std::function<void()> on_send;

  std::vector<OrderRequest> submitted;
  std::vector<OrderRequest> previewed;
  // Account id first, then order id.
  std::vector<std::pair<std::string, std::string>> cancels;
  // Position code first, then symbol.
  std::vector<std::pair<std::string, std::string>> closes;
  std::vector<std::string> locate_calls;
  std::vector<std::vector<std::string>> subscriptions;

  std::string_view broker_name() const override { return broker; }
  std::expected<Instrument, Error> get_instrument_info(const std::string&) override {
    return instrument;
  }
  std::expected<void, Error> subscribe_quotes(const std::vector<std::string>& symbols) override {
    // Recording is all that happens: a test that needs a quote has to push QuoteUpdated itself.
    subscriptions.push_back(symbols);
    return {};
  }
  std::expected<PlacedOrder, Error> submit_order(const OrderRequest& request) override {
    // Recorded even when placed holds an error, so a test can count a failed send as one attempt.
    submitted.push_back(request);
    if (on_send) on_send();
    return placed;
  }
  // Leaves on_send alone and is not part of sends(), so a dry run counts as nothing sent.
  std::expected<OrderPreview, Error> preview_order(const OrderRequest& request) override {
    previewed.push_back(request);
    return preview;
  }
  std::expected<std::string, Error> cancel_order(const std::string& account,
                                                 const std::string& id) override {
    cancels.emplace_back(account, id);
    if (on_send) on_send();
    return cancelled;
  }
  std::expected<PlacedOrder, Error> submit_close(const std::string& code,
                                                 const std::string& symbol) override {
    closes.emplace_back(code, symbol);
    if (on_send) on_send();
    return closed;
  }
  std::expected<void, Error> request_short_locate(const std::string& symbol,
                                                  std::int64_t quantity) override {
    // Requests, accepts and declines share one list of texts, such as "request AAPL 100", which
    // keeps their order relative to one another.
    locate_calls.push_back("request " + symbol + " " + std::to_string(quantity));
    if (on_send) on_send();
    return locate_sent;
  }
  std::expected<void, Error> accept_short_locate(const std::string& id) override {
    locate_calls.push_back("accept " + id);
    if (on_send) on_send();
    return locate_sent;
  }
  std::expected<void, Error> decline_short_locate(const std::string& id) override {
    locate_calls.push_back("decline " + id);
    if (on_send) on_send();
    return locate_sent;
  }

  /// Every call that would reach the broker with an action.
  std::size_t sends() const {
    return submitted.size() + cancels.size() + closes.size() + locate_calls.size();
  }
};

/// A prompt with a scripted answer; records what it asked.
class ScriptedPrompter : public Prompter {
 public:
  bool terminal = false;
  // Given to each question until a test changes it. An empty optional plays the end of input.
  std::optional<std::string> answer;
  std::vector<std::string> questions;
  bool interactive() const override { return terminal; }
  std::optional<std::string> ask(std::string_view question) override {
    questions.emplace_back(question);
    return answer;
  }
};

inline Account paper_account(const std::string& id = "DU1234567") {
  Account account;
  account.id = id;
  account.paperMoney = true;
  return account;
}

inline Account live_account(const std::string& id = "U9876543") {
  Account account;
  account.id = id;
  account.paperMoney = false;
  return account;
}

// The status text is derived from progress, so the two cannot disagree. The account is the default
// one of paper_account(). A missing ref or chain stays empty, which lets a test choose what a
// report can be matched by.
inline OrderStatusReported report(std::string id, OrderProgress progress,
                                  std::optional<std::string> ref = std::nullopt,
                                  std::optional<std::string> chain = std::nullopt) {
  OrderStatusReported r;
  r.account_id = "DU1234567";
  r.order_id = std::move(id);
  r.order_ref = std::move(ref);
  r.order_chain_id = std::move(chain);
  r.progress = progress;
  r.status = std::string(order_progress_name(progress));
  return r;
}

// Without a code the positionKey is left as it is by default. The account is fixed to
// paper_account()'s default, whatever account is current.
inline Position position(const std::string& symbol, double quantity, const std::string& code = "") {
  Position p;
  p.symbol = symbol;
  p.quantity = quantity;
  p.accountId = "DU1234567";
  if (!code.empty()) p.positionKey = PositionKey{std::nullopt, code};
  return p;
}

class TradingTest : public ::testing::Test {
 protected:
  // Tests start with a current paper account. hold() and hold_orders() dereference
  // current_account_id(), so they rely on one being there.
  TradingTest() { use_account(paper_account()); }

  // Passes the account twice: as the one entry in the list and as the current account.
  void use_account(const Account& account) { state.apply(AccountsUpdated{{account}, account}); }
  void hold(std::vector<Position> positions) {
    // Applied directly to the state, as if it had been known before the command began; push() is
    // for what arrives while it runs.
    state.apply(PositionsUpdated{*state.current_account_id(), std::move(positions)});
  }
  void hold_orders(std::vector<Order> orders) {
    state.apply(OrdersUpdated{*state.current_account_id(), std::move(orders)});
  }
  /// Queues `event` as if the broker had sent it.
  void push(BrokerEvent event) { ASSERT_TRUE(channel.first.send(std::move(event))); }
  /// Queues `event` the moment the handle sends anything.
  void answer_with(BrokerEvent event) {
    // Captures the event by copy, because the parameter is gone by the time the handle sends. The
    // callback stays until it is replaced, so a second send queues the same report again.
    handle.on_send = [this, event] { channel.first.send(event); };
  }

  std::filesystem::path audit_file() const { return velmo::test::audit_file(dir.path() / "state"); }
  std::vector<std::string> audit_lines() const {
    return velmo::test::audit_lines(dir.path() / "state");
  }
  /// The outcome member of each audit line.
  std::vector<std::string> audit_outcomes() const {
    return velmo::test::audit_outcomes(dir.path() / "state");
  }

  // Built on the first call and reused after that, so a test can change a member such as stop and
  // have the next run see it. Choose trading and json before that first call.
  TradeContext& context() {
    if (!context_) {
      context_.emplace(TradeContext{.state = state,
                                    .handle = handle,
                                    .events = channel.second,
                                    .end_reason = nullptr,
                                    .trading = trading,
                                    .audit_path = audit_file(),
                                    .prompter = prompter,
                                    .out = out,
                                    .json = json,
                                    .audit = std::nullopt});
    }
    return *context_;
  }

  // Holds the audit log under "state", which is why a test can block logging by creating a file of
  // that name.
  velmo::test::TempDir dir;
  velmo::test::RecordingSink sink;
  ScriptedHandle handle;
  AppState state;
  // The sender is first, the receiver second. The test holds both ends and so plays the broker on
  // its own thread.
  std::pair<EventSender, EventReceiver> channel = make_channel<BrokerEvent>();
  ScriptedPrompter prompter;
  std::ostringstream out;
  std::optional<TradingConfig> trading;
  bool json = false;

 private:
  // Declared last in the class, so it is destroyed before the handle, state and streams it was
  // built from.
  std::optional<TradeContext> context_;
};

}  // namespace velmo::cli::trading::test
