// The desk on a fake handle: what it sends (once), what it writes to the audit log and when,
// and how each action ends. Its worker thread makes these the threaded tests.
#include "desk/desk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audit_file.h"
#include "bounded_wait.h"
#include "minimal_handle.h"
#include "test_support.h"
#include "trading_fixture.h"

namespace velmo::tui {
namespace {

using namespace std::chrono_literals;

/// How long a test waits for something the desk does on its worker: far past the desk's own
/// 200 ms bound in these tests, so it only trips on a desk that never does it.
constexpr std::chrono::milliseconds kWait{10s};

/// A broker handle whose calls are recorded and answered as scripted, safe to call from the
/// desk's worker. The answers are set before the desk sends; `on_call` runs inside each call.
/// While held, every call waits for release() before it returns.
class DeskHandle : public velmo::test::MinimalHandle {
 public:
  using BrokerHandle::place_order;
  // start() passes the same name to the handle and to DeskOptions, so the two agree on the broker.
  explicit DeskHandle(std::string broker) : broker_(std::move(broker)) {}

  // The answer has an order id and no reference; submit_order() adds the reference the request
  // carried.
  std::expected<PlacedOrder, Error> placed = PlacedOrder{"17", std::nullopt, "ok"};
  // A close is answered with a request id and an empty order id, so the desk has to follow it by
  // "close-req-1" until a report names the order.
  std::expected<PlacedOrder, Error> closed = PlacedOrder{"", "close-req-1", "ok"};
  std::expected<std::string, Error> cancelled = std::string("ok");
  // A default std::expected<void, Error> holds success. The locate request, the acceptance and the
  // decline share this one answer.
  std::expected<void, Error> locate_sent;
  // Runs on the calling thread once the call is listed and before it returns, which lets a test
  // look at the log, or give the desk a report, in the middle of a call.
  std::function<void(const std::string& call)> on_call;

  std::string_view broker_name() const override { return broker_; }

  std::expected<PlacedOrder, Error> submit_order(const OrderRequest& request) override {
    record("submit " + request.symbol, &request);
    // A copy, so that the reference filled in below belongs to this order alone and `placed` stays
    // as scripted for the next one.
    auto answer = placed;
    // Interactive Brokers' order carries the reference it was sent with.
    if (answer && !answer->order_ref) answer->order_ref = request.order_ref;
    return answer;
  }
  std::expected<PlacedOrder, Error> submit_close(const std::string& code,
                                                 const std::string& symbol) override {
    record("close " + code + " " + symbol);
    return closed;
  }
  std::expected<std::string, Error> cancel_order(const std::string& account,
                                                 const std::string& id) override {
    record("cancel " + account + " " + id);
    return cancelled;
  }
  std::expected<void, Error> request_short_locate(const std::string& symbol,
                                                  std::int64_t quantity) override {
    record("locate " + symbol + " " + std::to_string(quantity));
    return locate_sent;
  }
  std::expected<void, Error> accept_short_locate(const std::string& id) override {
    record("accept " + id);
    return locate_sent;
  }
  std::expected<void, Error> decline_short_locate(const std::string& id) override {
    record("decline " + id);
    return locate_sent;
  }

  // Returns a copy made under the lock, because the worker may add a call while the test reads the
  // list.
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<OrderRequest> submitted() const {
    const std::lock_guard lock(mutex_);
    return submitted_;
  }
  // Counts calls that have started: record() lists a call before it waits, so a held call is
  // counted too.
  bool calls_reach(std::size_t n) const {
    return velmo::test::holds_within([&] { return calls().size() >= n; }, kWait);
  }
  /// Whether `n` calls were made and have returned within the bound: the desk knows what they
  /// answered.
  bool calls_returned(std::size_t n) const {
    // The order of the two waits matters: idle() is also true before the first call starts.
    // record() lists a call and raises in_call_ under one lock, so once the count is reached a
    // call still waiting in record() shows as not idle.
    return calls_reach(n) && velmo::test::holds_within([&] { return idle(); }, kWait);
  }
  // Has to come before the send that is to be held, since a call checks the flag on its way out
  // and passes if it is not set.
  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      // The flag changes under the mutex that the waiting call checks it with; otherwise a call
      // could test the flag, miss the notification and sleep on.
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  /// Whether every call that started has returned.
  bool idle() const {
    const std::lock_guard lock(mutex_);
    return in_call_ == 0;
  }

 private:
  // Every scripted call passes through here: it is listed and counted, then the callback runs,
  // then the call waits while held. The text joins the call's name and its arguments, as in
  // "cancel DU1 12", and tests compare it literally.
  void record(std::string call, const OrderRequest* request = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back(call);
      if (request != nullptr) submitted_.push_back(*request);
      ++in_call_;
    }
    // Called with the mutex free: std::mutex is not recursive, so a callback that read calls()
    // would otherwise deadlock.
    if (on_call) on_call(call);
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so a call that is not held passes straight through. The mutex
    // is free during the wait, which lets release() and calls() go on. False means the call was
    // still held after 60 s, and a test that forgot to release it ends with a message instead of
    // hanging.
    if (!released_.wait_for(lock, 60s, [&] { return !held_; })) {
      velmo::test::end_stuck_wait("the test to release a held call", 60s);
    }
    // The wait has taken the lock again, so the count changes under the mutex that idle() reads it
    // with.
    --in_call_;
  }

  std::string broker_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int in_call_ = 0;
  std::vector<std::string> calls_;
  std::vector<OrderRequest> submitted_;
};

// The defaults give the order that the expected messages spell out as "BUY 1 AAPL LMT 185.52 DAY";
// changing one means changing those texts. The price lies on the tick: 185.52 / 0.01 is 18552
// whole steps.
PlannedOrder limit_buy(double quantity = 1, double price = 185.52, double tick = 0.01) {
  PlannedOrder plan;
  plan.request.symbol = "AAPL";
  plan.request.side = OrderSide::buy;
  plan.request.quantity = quantity;
  plan.request.type = OrderType::limit;
  plan.request.limit_price = price;
  plan.tick = tick;
  return plan;
}

using cli::trading::test::report;

OrderStatusReported rejected(std::string id, std::string reason) {
  auto r = report(std::move(id), OrderProgress::rejected);
  r.reason = std::move(reason);
  return r;
}

/// An order's error as the IB stream reports it: the TWS code stands in the status.
OrderStatusReported tws_error(std::string id, int code, std::string reason) {
  auto r = rejected(std::move(id), std::move(reason));
  r.status = std::to_string(code);
  return r;
}

// Each test drives a real Desk and judges it by three things: the messages it gives, the outcomes
// in its audit log and the calls that reached the handle. A test sets `trading` and `allow_live`
// first, calls start(), and plays the broker by passing reports to the desk's observe(). Messages
// and log lines may come from the worker, so most checks on them poll up to kWait. To prove that
// something was not sent, a test destroys the desk before it looks at the calls.
class DeskTest : public ::testing::Test {
 protected:
  DeskTest() {
    account.id = "DU1";
    account.paperMoney = true;
    // The account goes into the state as well as into the member, because check() is given the
    // state alone and has to find the account there.
    state.apply(AccountsUpdated{{account}, account});
  }
  ~DeskTest() override {
    // The desk first: its worker may still be in a call of the handle.
    desk.reset();
    // The handle is null when a test did not call start() or dropped the handle itself.
    if (handle) {
      // A test that failed between hold() and release() leaves a call waiting. Releasing it here
      // lets it finish, and the wait keeps the fixture's members in place until it has.
      handle->release();
      EXPECT_TRUE(velmo::test::holds_within([&] { return handle->idle(); }, kWait))
          << "a call of the handle never returned";
    }
  }

  /// The desk on a new handle. The answer bound is long enough for a test that answers to do
  /// so on a loaded machine; a test that waits for the bound to pass gives a short one.
  void start(std::string broker = "ibkr", std::chrono::milliseconds answer_wait = 5s) {
    // The fixture keeps its own share of the handle, so the recorded calls can still be read after
    // the desk is destroyed.
    handle = std::make_shared<DeskHandle>(broker);
    DeskOptions options;
    options.broker = broker;
    options.trading = trading;
    // The path is the same for every start() of a test, so the log grows across restarts. Tests
    // that start more than once count from an offset, look at the last line or remove the folder.
    options.audit_path = velmo::test::audit_file(dir.path() / "state");
    options.answer_wait = answer_wait;
    // Far below kWait, so a stop that waited for a held call to end would show as a failure.
    options.stop_wait = 200ms;
    // Taken over here, like `trading` above: changing either member later has no effect on a desk
    // that is already running.
    options.allow_live = allow_live;
    // On a second start() the new desk is built before the assignment destroys the old one, so the
    // old one is gone when start() returns.
    desk = std::make_unique<Desk>(handle, std::move(options));
  }

  /// The messages given so far (taken from the desk as they come).
  const std::vector<DeskMessage>& messages() {
    // Messages taken from the desk are kept in `seen`, so a check can still find one that an
    // earlier check had already fetched. It also means that a test which starts a second desk must
    // clear `seen`, or an old message could satisfy a new expectation.
    for (auto& m : desk->take_messages()) seen.push_back(std::move(m));
    return seen;
  }
  /// Whether a message of `kind` holding `part` came within the bound.
  bool message_within(DeskMessage::Kind kind, const std::string& part) {
    // Each poll fetches new messages and searches everything seen so far, so messages can be
    // checked in another order than they came.
    return velmo::test::holds_within(
        [&] {
          return std::ranges::any_of(messages(), [&](const DeskMessage& m) {
            return m.kind == kind && m.text.find(part) != std::string::npos;
          });
        },
        kWait);
  }
  std::string all_messages() {
    std::string text;
    for (const auto& m : messages()) text += "\n  " + m.text;
    return text;
  }

  std::vector<std::string> audit_outcomes() const {
    return velmo::test::audit_outcomes(dir.path() / "state");
  }
  /// Whether the audit log came to hold exactly `outcomes` within the bound.
  bool audit_within(const std::vector<std::string>& outcomes) const {
    // Compares the whole list, so an extra or reordered line fails as a missing one does. It
    // returns at the first match and so says nothing about lines written afterwards.
    return velmo::test::holds_within([&] { return audit_outcomes() == outcomes; }, kWait);
  }
  std::vector<nlohmann::json> audit_records() const {
    std::vector<nlohmann::json> records;
    for (const auto& line : velmo::test::audit_lines(dir.path() / "state"))
      records.push_back(nlohmann::json::parse(line, nullptr, false));
    return records;
  }
  static std::string outcomes_text(const std::vector<std::string>& outcomes) {
    std::string text;
    for (const auto& o : outcomes) text += o + " ";
    return text;
  }

  velmo::test::TempDir dir;
  Account account;
  AppState state;
  // Empty means the desk runs without a trading configuration; the limit tests fill it before
  // start().
  std::optional<TradingConfig> trading;
  bool allow_live = false;
  std::shared_ptr<DeskHandle> handle;
  std::unique_ptr<Desk> desk;
  std::vector<DeskMessage> seen;
};

// One hotkey is pressed three times: the first press is sent, the second is ignored while the
// first is unanswered, and the third is sent once the answer is in.
TEST_F(DeskTest, APressSendsOnceAndItsSourceWaitsForTheAnswer) {
  start();
  EXPECT_EQ(desk->send(limit_buy(), account, state, "Shift+!"), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_reach(1)) << "the order was not sent";
  EXPECT_TRUE(message_within(DeskMessage::Kind::ticket, "BUY 1 AAPL LMT 185.52 DAY, account DU1"))
      << all_messages();

  const auto again = desk->send(limit_buy(), account, state, "Shift+!");
  ASSERT_TRUE(again.has_value()) << "a second press was queued while the first is unanswered";
  EXPECT_EQ(*again, "Hotkey Shift+! ignored: its last order is not answered yet");
  EXPECT_TRUE(desk->busy("Shift+!"));
  // Waiting is tracked for each source, so one key's unanswered order does not block another key.
  EXPECT_FALSE(desk->busy("Shift+@"));

  const auto sent = handle->submitted();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].order_ref.has_value()) << "an IB order goes out with its reference";
  EXPECT_TRUE(sent[0].order_ref->starts_with("velmo-")) << *sent[0].order_ref;

  // calls_reach() does not say that the call has returned, so the desk may not know id 17 yet. The
  // report carries the reference too, which the desk gave the order itself before sending.
  desk->observe(report("17", OrderProgress::working, sent[0].order_ref));
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order 17 WORKING: BUY 1 AAPL LMT 185.52"))
      << all_messages();
  EXPECT_FALSE(desk->busy("Shift+!"));

  // A new id, so that reports for the first and the second order can be told apart.
  handle->placed = PlacedOrder{"18", std::nullopt, "ok"};
  EXPECT_EQ(desk->send(limit_buy(), account, state, "Shift+!"), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_returned(2)) << "the second order was not sent";
  const auto second = handle->submitted();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[1].order_ref, sent[0].order_ref) << "each order has a reference of its own";
  // The first order's late fill answers nothing; the second's acknowledgement does.
  desk->observe(report("17", OrderProgress::filled, sent[0].order_ref));
  desk->observe(report("18", OrderProgress::working, second[1].order_ref));
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order 18 WORKING")) << all_messages();
  // The first intent is followed by the ignored press, which logs an intent and a refusal of its
  // own, and then by the first order's "working". The last pair is the third press. The late fill
  // of order 17 adds no line.
  EXPECT_TRUE(audit_within({"intent", "intent", "refused", "working", "intent", "working"}))
      << outcomes_text(audit_outcomes());
  EXPECT_EQ(handle->calls().size(), 2u) << "an order was sent twice";
}

// `act` performs one action on the desk and returns the refusal, or nothing when the action was
// queued. `action` is the word the audit log uses for it.
struct IntentCase {
  const char* name;
  std::string broker;
  std::function<std::optional<std::string>(Desk&, const Account&, const AppState&)> act;
  std::string action;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const IntentCase& c, std::ostream* os) { *os << c.name; }

class DeskIntent : public DeskTest, public ::testing::WithParamInterface<IntentCase> {};

// The log is read from inside the broker call, the one moment that shows whether the intent was
// written first. Reading it after the call could not tell the two orders apart.
TEST_P(DeskIntent, IsOnDiskBeforeTheCall) {
  const IntentCase& c = GetParam();
  start(c.broker);
  std::vector<std::string> at_call;
  std::mutex at_call_mutex;
  // Has to be set before the action, because the worker may make the call as soon as it is queued.
  handle->on_call = [&](const std::string&) {
    const auto lines = velmo::test::audit_lines(dir.path() / "state");
    const std::lock_guard lock(at_call_mutex);
    at_call = lines;
  };
  EXPECT_EQ(c.act(*desk, account, state), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_returned(1)) << "nothing was sent, or the call never returned";
  const std::lock_guard lock(at_call_mutex);
  // Exactly one line: the intent is there and no outcome has been written yet.
  ASSERT_EQ(at_call.size(), 1u) << "the log at the call holds no intent line alone";
  const auto intent = nlohmann::json::parse(at_call[0], nullptr, false);
  ASSERT_TRUE(intent.is_object()) << at_call[0];
  EXPECT_EQ(intent.value("outcome", ""), "intent") << at_call[0];
  EXPECT_EQ(intent.value("action", ""), c.action) << at_call[0];
  EXPECT_EQ(intent.value("account", ""), "DU1") << at_call[0];
  EXPECT_EQ(intent.value("broker", ""), c.broker) << at_call[0];
  // The reference is compared for the opening order alone; the closing order goes out by
  // submit_order() as well, but is logged as "close".
  if (c.action == "buy") {
    const auto sent = handle->submitted();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].order_ref.has_value());
    EXPECT_EQ(intent.value("order_ref", ""), *sent[0].order_ref)
        << "the intent records the reference the order goes out with";
  }
}

/// Every kind of action the desk sends, one each.
std::vector<IntentCase> every_action() {
  // A position is closed in two ways: by the platform's own close, or by an opposite order marked
  // as closing. Both are logged as "close", although the first reaches submit_close() and the
  // second submit_order().
  return {IntentCase{"Order", "ibkr",
                     [](Desk& d, const Account& a, const AppState& s) {
                       return d.send(limit_buy(), a, s, "b");
                     },
                     "buy"},
          IntentCase{"PlatformClose", "dxtrade",
                     [](Desk& d, const Account& a, const AppState& s) {
                       return d.send(PlannedClose{"P1", "EURUSD", OrderSide::sell, 10}, a, s, "X");
                     },
                     "close"},
          IntentCase{"ClosingOrder", "ibkr",
                     [](Desk& d, const Account& a, const AppState& s) {
                       PlannedOrder close = limit_buy(3);
                       close.request.side = OrderSide::sell;
                       // This flag makes the log say "close"; a plain order is logged by its side,
                       // as "buy" is in the first case.
                       close.closing = true;
                       return d.send(close, a, s, "C");
                     },
                     "close"},
          IntentCase{"Cancel", "ibkr",
                     [](Desk& d, const Account& a, const AppState&) {
                       Order order;
                       // The order names no account, and the cancel is still let through; an order
                       // that names a different account is refused.
                       order.orderId = "12";
                       return d.cancel(order, a);
                     },
                     "cancel"},
          IntentCase{"Locate", "dxtrade",
                     [](Desk& d, const Account& a, const AppState&) {
                       return d.request_locate("AAPL", 100, a);
                     },
                     "locate"}};
}

INSTANTIATE_TEST_SUITE_P(Actions, DeskIntent, ::testing::ValuesIn(every_action()),
                         [](const auto& info) { return std::string(info.param.name); });

ShortLocateRequest quoted_offer() {
  ShortLocateRequest offer;
  offer.id = "LR-7";
  offer.symbol = "AAPL";
  offer.status = ShortLocateStatus::Quoted;
  return offer;
}

class DeskLiveGuard : public DeskTest, public ::testing::WithParamInterface<IntentCase> {};

// Whatever the screen asks, nothing reaches an account that does not say it is paper money
// while allow_live is off; with it on, the same action goes out.
TEST_P(DeskLiveGuard, RefusesEveryActionOnALiveAccountUnlessAllowed) {
  const IntentCase& c = GetParam();
  struct GuardCase {
    const char* name;
    std::optional<bool> paper;
    bool allow_live;
    bool sent;
  };
  // An account that does not say whether it is paper money is treated like a live one. Only the
  // third case, with allow_live on, may send.
  const GuardCase cases[] = {{"live", false, false, false},
                             {"paper money not said", std::nullopt, false, false},
                             {"live with allow_live", false, true, true}};
  for (const auto& g : cases) {
    SCOPED_TRACE(g.name);
    Account live{.id = "U1", .paperMoney = g.paper};
    AppState live_state;
    live_state.apply(AccountsUpdated{{live}, live});
    // Set before start(), which copies it into the desk's options.
    allow_live = g.allow_live;
    start(c.broker);
    // A refusal from the previous case would otherwise satisfy message_within() for this one.
    seen.clear();
    const auto refused = c.act(*desk, live, live_state);
    if (g.sent) {
      EXPECT_EQ(refused, std::nullopt) << all_messages();
      EXPECT_TRUE(handle->calls_returned(1)) << "the allowed action was not sent";
      continue;
    }
    ASSERT_TRUE(refused.has_value()) << "an action for a live account was let through";
    EXPECT_NE(refused->find("live account guard: account U1 is not a paper account"),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find("allow_live = true"), std::string::npos) << *refused;
    EXPECT_TRUE(message_within(DeskMessage::Kind::rejection, *refused)) << all_messages();
    // The refusal comes before anything is queued: once the worker is stopped, no call was made.
    desk.reset();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(handle->calls().empty()) << handle->calls().front();
    const auto outcomes = audit_outcomes();
    // The log holds the lines of the earlier cases too, so the test asks for at least this case's
    // intent and refusal, and looks at the last line for the outcome.
    ASSERT_GE(outcomes.size(), 2u) << outcomes_text(outcomes);
    EXPECT_EQ(outcomes.back(), "refused") << outcomes_text(outcomes);
  }
}

// Adds the two answers to a locate offer to the actions used for DeskIntent, so the guard is
// tested on accepting and declining as well.
INSTANTIATE_TEST_SUITE_P(Actions, DeskLiveGuard, ::testing::ValuesIn([] {
                           auto actions = every_action();
                           actions.push_back({"AcceptOffer", "dxtrade",
                                              [](Desk& d, const Account& a, const AppState&) {
                                                return d.accept_locate(quoted_offer(), a);
                                              },
                                              "locate-accept"});
                           actions.push_back({"DeclineOffer", "dxtrade",
                                              [](Desk& d, const Account& a, const AppState&) {
                                                return d.decline_locate(quoted_offer(), a);
                                              },
                                              "locate-decline"});
                           return actions;
                         }()),
                         [](const auto& info) { return std::string(info.param.name); });

// check() runs before a ticket is shown for confirmation. The same plan passes with the paper
// account's state and fails with the live one's, so the account in the state decides.
TEST_F(DeskTest, ALiveTicketIsRefusedBeforeTheTraderIsAsked) {
  start();
  Account live{.id = "U1", .paperMoney = false};
  AppState live_state;
  live_state.apply(AccountsUpdated{{live}, live});
  const auto refused = desk->check(limit_buy(), live_state, "Shift+!");
  ASSERT_TRUE(refused.has_value()) << "a live ticket passed the checks with allow_live off";
  EXPECT_EQ(*refused,
            "Refused: BUY 1 AAPL LMT 185.52 DAY: live account guard: account U1 is not a paper "
            "account (paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");
  EXPECT_EQ(desk->check(limit_buy(), state, "Shift+!"), std::nullopt) << "the paper account";
}

// With neither `report` nor `failure` set, the call succeeds and no answer follows, which tests
// the time limit. `outcome` is the log line that has to follow the intent.
struct OutcomeCase {
  const char* name;
  /// The broker's report once the call returned; nothing: no report.
  std::optional<OrderStatusReported> report;
  /// What the call itself answers in place of the placed order.
  std::optional<Error> failure;
  DeskMessage::Kind kind;
  std::string message;
  std::string outcome;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class DeskOutcome : public DeskTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DeskOutcome, EndsTheWaitOnceAndFreesTheSource) {
  const OutcomeCase& c = GetParam();
  // A case that ends unconfirmed has to sit out the answer bound, so it gets 200 ms, which its
  // message shows as "within 0.2 s". The others get 5 s, so that a slow machine does not turn
  // their answer into a timeout.
  start("ibkr", c.outcome == "unconfirmed" ? 200ms : 5s);
  if (c.failure) handle->placed = std::unexpected(*c.failure);
  ASSERT_EQ(desk->send(limit_buy(), account, state, "b"), std::nullopt) << all_messages();
  // The answer comes once the desk knows the order's id (its call returned).
  ASSERT_TRUE(handle->calls_returned(1)) << "the order was not sent, or its call never returned";
  if (c.report) desk->observe(*c.report);
  EXPECT_TRUE(message_within(c.kind, c.message)) << all_messages();
  EXPECT_TRUE(audit_within({"intent", c.outcome})) << outcomes_text(audit_outcomes());
  // The source has to be free after every kind of ending, a timeout included; otherwise its key
  // would stay dead for the rest of the session.
  EXPECT_TRUE(velmo::test::holds_within([&] { return !desk->busy("b"); }, kWait))
      << "the source stays busy after the answer";
  EXPECT_EQ(handle->calls().size(), 1u) << "the order was sent more than once";
}

// A timeout leaves open whether the order reached the broker. That is why SentUnanswered ends as
// "unconfirmed", while the HTTP 400 of FailedSend is a clear refusal and ends as "failed".
Error transport_timeout() {
  return Error::http("Timeout was reached").with_cause(Cause::transport).with_retryable(false);
}

// Only a report that settles order 17 ends the wait: "pending" for 17 and "filled" for 18 both run
// into the time limit. A cancellation by the broker is shown as a rejection, since the trader did
// not ask for it. Error 103 gets a text of its own, which says that the order was not placed and
// the key can be pressed again.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DeskOutcome,
    ::testing::Values(
        OutcomeCase{"Acknowledged", report("17", OrderProgress::working), std::nullopt,
                    DeskMessage::Kind::result, "Order 17 WORKING: BUY 1 AAPL LMT 185.52 DAY",
                    "working"},
        OutcomeCase{"Filled", report("17", OrderProgress::filled), std::nullopt,
                    DeskMessage::Kind::result, "Order 17 FILLED", "filled"},
        OutcomeCase{"Rejected", rejected("17", "Insufficient funds"), std::nullopt,
                    DeskMessage::Kind::rejection,
                    "Order 17 REJECTED: BUY 1 AAPL LMT 185.52 DAY: Insufficient funds", "rejected"},
        OutcomeCase{"DuplicateOrderId", tws_error("17", 103, "Duplicate order id"), std::nullopt,
                    DeskMessage::Kind::rejection,
                    "Order 17 REJECTED: BUY 1 AAPL LMT 185.52 DAY: order id 17 already in use: not "
                    "placed, press the key again",
                    "rejected"},
        OutcomeCase{"CancelledByTheBroker", report("17", OrderProgress::cancelled), std::nullopt,
                    DeskMessage::Kind::rejection, "Order 17 CANCELLED", "cancelled"},
        OutcomeCase{
            "FailedSend", std::nullopt, Error::http("Order size too large").with_http_status(400),
            DeskMessage::Kind::rejection, "Order rejected: BUY 1 AAPL LMT 185.52 DAY: ", "failed"},
        OutcomeCase{"SentUnanswered", std::nullopt, transport_timeout(),
                    DeskMessage::Kind::rejection, "No answer for the BUY 1 AAPL LMT 185.52 DAY",
                    "unconfirmed"},
        OutcomeCase{"NoAnswer", std::nullopt, std::nullopt, DeskMessage::Kind::rejection,
                    "No answer for order 17 within 0.2 s: BUY 1 AAPL", "unconfirmed"},
        OutcomeCase{"PendingIsNoAnswer", report("17", OrderProgress::pending), std::nullopt,
                    DeskMessage::Kind::rejection, "No answer for order 17 within 0.2 s",
                    "unconfirmed"},
        OutcomeCase{"AnotherOrdersAnswerIsNone", report("18", OrderProgress::filled), std::nullopt,
                    DeskMessage::Kind::rejection, "No answer for order 17 within 0.2 s",
                    "unconfirmed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeskTest, AnAnswerThatComesBeforeTheCallReturnsCounts) {
  // DXtrade: the order is known by the request id until a report names its order id.
  start("dxtrade");
  handle->placed = PlacedOrder{"", "req-9", "ok"};
  // The report is given while submit_order() is still running, so the desk has not yet received
  // "req-9" as the call's answer. A desk that dropped reports it could not match yet would wait
  // for an answer that had already come.
  handle->on_call = [&](const std::string&) {
    desk->observe(report("555", OrderProgress::working, "req-9"));
  };
  ASSERT_EQ(desk->send(limit_buy(), account, state, "b"), std::nullopt) << all_messages();
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order 555 WORKING")) << all_messages();
  EXPECT_TRUE(audit_within({"intent", "working"})) << outcomes_text(audit_outcomes());
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  // The call's answer had an empty order id, so 555 can only have come from the report, while the
  // reference is the one the call returned.
  EXPECT_EQ(records[1].value("order_id", ""), "555");
  EXPECT_EQ(records[1].value("order_ref", ""), "req-9");
}

// The two links are cut in turn. Each time an order, a cancel and a locate request must be
// refused, and an order must go out again when the link is back.
TEST_F(DeskTest, NothingGoesOutWhileDisconnectedOrTheBrokersLinkIsLost) {
  struct GateCase {
    const char* name;
    std::function<void(Desk&, bool)> set;
    std::string refusal;
  };
  const GateCase cases[] = {
      {"disconnected", [](Desk& d, bool up) { d.set_connected(up); },
       "Not connected: BUY 1 AAPL LMT 185.52 DAY not sent"},
      {"TWS 1100", [](Desk& d, bool up) { d.set_broker_link(up); },
       "TWS has lost its link to IB (1100): nothing sent (BUY 1 AAPL LMT 185.52 DAY)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // The second case writes to the same log as the first, so the lines already there are counted
    // and skipped in the comparison below.
    const std::size_t logged = audit_outcomes().size();
    c.set(*desk, false);
    const auto order = desk->send(limit_buy(), account, state, "b");
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, c.refusal);
    // Keeps the text up to and including the first colon, such as "Not connected:". The rest of
    // the refusal names the action, so this part is what the cancel and the locate have in common
    // with the order.
    const std::string prefix = c.refusal.substr(0, c.refusal.find(':') + 1);
    Order working;
    working.orderId = "12";
    const auto cancel = desk->cancel(working, account);
    ASSERT_TRUE(cancel.has_value());
    EXPECT_TRUE(cancel->starts_with(prefix)) << *cancel;
    const auto locate = desk->request_locate("AAPL", 100, account);
    ASSERT_TRUE(locate.has_value());
    EXPECT_TRUE(locate->starts_with(prefix)) << *locate;
    const auto checked = desk->check(limit_buy(), state, "b");
    ASSERT_TRUE(checked.has_value()) << "a live ticket would open";
    EXPECT_EQ(*checked, c.refusal);
    const auto outcomes = audit_outcomes();
    // Three refused actions give three pairs. The check() above adds none, because it asks without
    // logging.
    EXPECT_EQ(
        std::vector<std::string>(outcomes.begin() + static_cast<std::ptrdiff_t>(logged),
                                 outcomes.end()),
        (std::vector<std::string>{"intent", "refused", "intent", "refused", "intent", "refused"}));

    c.set(*desk, true);
    // The source "b" was refused a moment ago and can send at once, so a refusal does not leave it
    // busy.
    EXPECT_EQ(desk->send(limit_buy(), account, state, "b"), std::nullopt) << all_messages();
    ASSERT_TRUE(handle->calls_reach(1));
    EXPECT_EQ(handle->calls(), std::vector<std::string>{"submit AAPL"})
        << "something refused was sent after all";
  }
}

// An order priced from a quote 4 s ago is sent and one from 8 s ago is refused, by check() and
// send() with the same words. A plan without a quote time has no age to judge and passes.
TEST_F(DeskTest, APriceIsSentOnlyWhileItsQuoteIsFresh) {
  struct AgeCase {
    const char* name;
    std::optional<std::chrono::seconds> age;
    std::optional<std::string> refusal;
  };
  const AgeCase cases[] = {
      {"not priced from a quote", std::nullopt, std::nullopt},
      {"4 s", 4s, std::nullopt},
      {"8 s", 8s,
       "Refused: BUY 1 AAPL LMT 185.52 DAY: the quote that priced this ticket is 8 s old: press "
       "the key again"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    PlannedOrder plan = limit_buy();
    // Moves the time of receipt into the past, so the test does not have to wait for a quote to
    // grow old.
    if (c.age) plan.quote_received = std::chrono::steady_clock::now() - *c.age;
    EXPECT_EQ(desk->check(plan, state, "b"), c.refusal);
    EXPECT_EQ(desk->send(plan, account, state, "b"), c.refusal) << all_messages();
    if (!c.refusal) {
      EXPECT_TRUE(handle->calls_returned(1)) << "the fresh order was not sent";
    }
    // Stops the worker first, so that the count below is final and a late call cannot slip in
    // after it.
    desk.reset();
    EXPECT_EQ(handle->calls().size(), c.refusal ? 0u : 1u);
    const auto outcomes = audit_outcomes();
    ASSERT_GE(outcomes.size(), 2u) << outcomes_text(outcomes);
    if (c.refusal) {
      EXPECT_EQ(outcomes.back(), "refused") << outcomes_text(outcomes);
    }
  }
}

// `reason` is a part of the refusal, looked for in the text check() returns, in the rejection
// message and in the log's "reason" field.
struct CheckCase {
  const char* name;
  PlannedOrder plan;
  std::optional<TradingConfig> trading;
  std::string reason;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DeskChecks : public DeskTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DeskChecks, RefuseBeforeAnythingIsSent) {
  const CheckCase& c = GetParam();
  trading = c.trading;
  start();
  const auto checked = desk->check(c.plan, state, "b");
  ASSERT_TRUE(checked.has_value()) << "the checks passed";
  EXPECT_NE(checked->find(c.reason), std::string::npos) << *checked;
  // check() can be repeated without leaving a trace; the intent and the refusal are written when
  // send() is asked.
  EXPECT_TRUE(audit_outcomes().empty()) << "check() writes to the audit log";

  const auto refused = desk->send(c.plan, account, state, "b");
  ASSERT_TRUE(refused.has_value()) << "the send was queued";
  // Both paths must give the same text, so the trader reads one reason whether a ticket or a
  // direct send was refused.
  EXPECT_EQ(*refused, *checked);
  EXPECT_TRUE(message_within(DeskMessage::Kind::rejection, c.reason)) << all_messages();
  EXPECT_EQ(audit_outcomes(), (std::vector<std::string>{"intent", "refused"}));
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[1].value("reason", "").find(c.reason), std::string::npos) << records[1];
  EXPECT_FALSE(desk->busy("b")) << "a refused send keeps its source busy";
  desk.reset();
  EXPECT_TRUE(handle->calls().empty()) << "a refused order was sent";
}

TradingConfig max_quantity(double quantity) {
  TradingConfig config;
  config.max_order_quantity = quantity;
  return config;
}

TradingConfig max_notional(double notional) {
  TradingConfig config;
  config.max_order_notional = notional;
  return config;
}

// Without a limit price the order has no price of its own, so a notional limit cannot be worked
// out from the request.
PlannedOrder market_buy(double quantity) {
  PlannedOrder plan = limit_buy(quantity);
  plan.request.type = OrderType::market;
  plan.request.limit_price = std::nullopt;
  return plan;
}

// 185.52 / 0.05 is 3710.4, not a whole number of steps. For the notional limit, 10 * 185.52 =
// 1855.20 is above 1000. The market order has neither a limit price nor a quote, and is refused
// because its value cannot be compared with the limit, however small it is.
INSTANTIATE_TEST_SUITE_P(
    Checks, DeskChecks,
    ::testing::Values(CheckCase{"PriceOffTheTick", limit_buy(1, 185.52, 0.05), std::nullopt,
                                "off the price increment 0.05"},
                      CheckCase{"NoQuantity", limit_buy(0), std::nullopt, "The quantity must be"},
                      CheckCase{"AboveMaxQuantity", limit_buy(10), max_quantity(5),
                                "above max_order_quantity 5"},
                      CheckCase{"AboveMaxNotional", limit_buy(10), max_notional(1000),
                                "above max_order_notional"},
                      CheckCase{"MarketNotionalWithoutAQuote", market_buy(1), max_notional(1000),
                                "max_order_notional"}),
    [](const auto& info) { return std::string(info.param.name); });

// Together with AboveMaxQuantity this fixes the limit as inclusive: 5 passes with a maximum of 5,
// 10 does not.
TEST_F(DeskTest, AtTheLimitIsAllowed) {
  trading = max_quantity(5);
  start();
  EXPECT_EQ(desk->send(limit_buy(5), account, state, "b"), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_reach(1)) << "an order at the limit was not sent";
}

// One order is stuck in its call and a second waits behind it when the desk is destroyed. The stop
// must not wait for the first or send the second, and both must still get an outcome in the log.
TEST_F(DeskTest, StopEndsPromptlyWithACallInProgressAndSendsNothingQueued) {
  start();
  handle->hold();
  ASSERT_EQ(desk->send(limit_buy(), account, state, "b"), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_reach(1)) << "the first order was not sent";
  // Another source, since "b" is busy and a second press of it would be refused instead of queued.
  ASSERT_EQ(desk->send(limit_buy(2), account, state, "n"), std::nullopt) << all_messages();

  velmo::test::call_within([&] { desk.reset(); }, "the desk to stop with a call in progress",
                           kWait);
  // The queued order ends refused at once; the one in the call once the call returns.
  EXPECT_TRUE(audit_within({"intent", "intent", "refused"})) << outcomes_text(audit_outcomes());
  // The desk object is already gone here. The call that was under way still gets its outcome
  // written when it returns, and this is "unconfirmed" because no report can reach the desk any
  // more.
  handle->release();
  EXPECT_TRUE(audit_within({"intent", "intent", "refused", "unconfirmed"}))
      << outcomes_text(audit_outcomes());
  EXPECT_TRUE(velmo::test::holds_within([&] { return handle->idle(); }, kWait));
  EXPECT_EQ(handle->calls(), std::vector<std::string>{"submit AAPL"})
      << "an order queued at the stop was sent";
}

/// A working sell order, as the orders pane lists it.
Order working_sell(std::string id, double quantity, std::string symbol) {
  // The account is left unset; a test that needs an order of a particular account sets it
  // afterwards.
  Order order;
  order.orderId = std::move(id);
  order.side = "SELL";
  order.quantity = quantity;
  order.instrument = std::move(symbol);
  return order;
}

// The refusal names both accounts, and the attempt is logged as an intent and a refusal like any
// other refused action.
TEST_F(DeskTest, AnotherAccountsOrderIsNeverCancelled) {
  start();
  Order order = working_sell("13", 20, "TSLA");
  order.account = "DU7654321";
  const auto refused = desk->cancel(order, account);
  ASSERT_TRUE(refused.has_value()) << "another account's order was cancelled";
  EXPECT_EQ(*refused,
            "Refused: cancel of order 13 (SELL 20 TSLA): the order is account DU7654321's, not "
            "DU1's");
  desk.reset();
  EXPECT_TRUE(handle->calls().empty()) << handle->calls().front();
  EXPECT_EQ(audit_outcomes(), (std::vector<std::string>{"intent", "refused"}));
}

// The same order is cancelled through each broker. On the first, the call's own answer ends the
// cancel, so no report is given; on DXtrade the cancel stays open until a report shows the order
// cancelled.
TEST_F(DeskTest, CancelsOnBothBrokers) {
  // Interactive Brokers' cancel answers for itself.
  start();
  Order order = working_sell("12", 5, "MSFT");
  EXPECT_EQ(desk->cancel(order, account), std::nullopt) << all_messages();
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order 12 CANCELLED")) << all_messages();
  EXPECT_TRUE(audit_within({"intent", "cancelled"})) << outcomes_text(audit_outcomes());
  EXPECT_EQ(handle->calls(), std::vector<std::string>{"cancel DU1 12"});
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 2u);
  // The log's symbol comes from the order's instrument, as a cancel request itself carries no more
  // than the account and the id.
  EXPECT_EQ(records[0]["request"].value("symbol", ""), "MSFT") << records[0];
  desk.reset();
  // The first desk's messages are dropped, so the checks below see the second desk's alone.
  seen.clear();

  // DXtrade names the order by its chain id.
  order.orderChainId = "C7";

  // DXtrade's follows the order until it shows cancelled; meanwhile a second cancel is ignored.
  start("dxtrade");
  EXPECT_EQ(desk->cancel(order, account), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_reach(1));
  // The first cancel is still waiting for its report, even if its call has already returned, so
  // the second is refused.
  const auto twice = desk->cancel(order, account);
  ASSERT_TRUE(twice.has_value()) << "a second cancel of the order was queued";
  EXPECT_NE(twice->find("ignored"), std::string::npos) << *twice;
  ASSERT_TRUE(handle->calls_returned(1)) << "the call did not return";
  // The report names order 99, which the desk has not heard of; the chain id C7 is what ties it to
  // the cancel.
  desk->observe(report("99", OrderProgress::cancelled, std::nullopt, "C7"));
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order C7 CANCELLED")) << all_messages();
  // The first pair is left from the first desk. Then come the intent of the DXtrade cancel, the
  // intent and refusal of the repeated one, and the outcome of the first.
  EXPECT_TRUE(audit_within({"intent", "cancelled", "intent", "intent", "refused", "cancelled"}))
      << outcomes_text(audit_outcomes());
  EXPECT_EQ(handle->calls(), std::vector<std::string>{"cancel DU1 C7"});
}

// The call itself answers "ok", but on DXtrade this only says that the request was taken. Without
// a report the cancel ends after 200 ms as unconfirmed.
TEST_F(DeskTest, ACancelWithoutAnswerEndsUnconfirmed) {
  start("dxtrade", 200ms);
  Order order;
  order.orderChainId = "C7";
  EXPECT_EQ(desk->cancel(order, account), std::nullopt) << all_messages();
  EXPECT_TRUE(message_within(DeskMessage::Kind::rejection,
                             "No answer for the cancel of order C7 within 0.2 s"))
      << all_messages();
  EXPECT_TRUE(audit_within({"intent", "unconfirmed"})) << outcomes_text(audit_outcomes());
}

// The desk learns order id 88 from the report and matches it by "close-req-1", the request id the
// call returned.
TEST_F(DeskTest, ThePlatformsCloseIsFollowedByItsRequestId) {
  start("dxtrade");
  ASSERT_EQ(desk->send(PlannedClose{"P1", "EURUSD", OrderSide::sell, 10}, account, state, "X"),
            std::nullopt)
      << all_messages();
  ASSERT_TRUE(handle->calls_returned(1)) << "the call did not return";
  desk->observe(report("88", OrderProgress::filled, "close-req-1"));
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Order 88 FILLED: CLOSE SELL 10 EURUSD"))
      << all_messages();
  EXPECT_TRUE(audit_within({"intent", "filled"})) << outcomes_text(audit_outcomes());
  EXPECT_EQ(handle->calls(), std::vector<std::string>{"close P1 EURUSD"});
}

// A close can be answered by the account's positions as well as by an order report: once EURUSD is
// missing from the state, it counts as filled. GBPUSD stays throughout, so the test also shows
// that the desk looks for the closed symbol and not for an empty list.
TEST_F(DeskTest, AWholeCloseIsAnsweredByItsPositionLeavingTheState) {
  Position held;
  held.symbol = "EURUSD";
  held.quantity = 10;
  held.accountId = "DU1";
  Position other = held;
  other.symbol = "GBPUSD";
  // Builds a changed copy and leaves the fixture's state as it is, so both passes begin from the
  // same one.
  const auto holding = [&](std::vector<Position> positions) {
    AppState after = state;
    after.apply(PositionsUpdated{"DU1", std::move(positions)});
    return after;
  };
  // The position may go while the close is still being sent, or once its call returned.
  for (const bool during_call : {false, true}) {
    SCOPED_TRACE(during_call ? "gone during the call" : "gone after the call");
    seen.clear();
    start("dxtrade");
    if (during_call)
      handle->on_call = [&](const std::string&) { desk->observe_state(holding({other})); };
    ASSERT_EQ(desk->send(PlannedClose{"P1", "EURUSD", OrderSide::sell, 10}, account, state, "X"),
              std::nullopt)
        << all_messages();
    ASSERT_TRUE(handle->calls_returned(1)) << "the call did not return";
    if (!during_call) {
      // A state that still holds it answers nothing.
      desk->observe_state(holding({held, other}));
      EXPECT_TRUE(desk->busy("X")) << all_messages();
      desk->observe_state(holding({other}));
    }
    // No report has named an order id at this point, so the expected text begins after the place
    // where the id would stand.
    EXPECT_TRUE(message_within(DeskMessage::Kind::result, "FILLED: CLOSE SELL 10 EURUSD"))
        << all_messages();
    EXPECT_TRUE(audit_within({"intent", "filled"})) << outcomes_text(audit_outcomes());
    EXPECT_TRUE(velmo::test::holds_within([&] { return !desk->busy("X"); }, kWait))
        << "the source stays busy after the position closed";
    // The status report that follows finds nothing waiting.
    desk->observe(report("88", OrderProgress::filled, "close-req-1"));
    // Still two lines: the wait ended with the position, and the later report must not log a
    // second fill.
    EXPECT_EQ(audit_outcomes().size(), 2u) << outcomes_text(audit_outcomes());
    // Each pass compares the whole log, so the folder is removed between them. The desk goes
    // first, since it writes there.
    desk.reset();
    handle.reset();
    std::filesystem::remove_all(dir.path() / "state");
  }
}

// A locate takes two rounds, each with its own intent and outcome: the request ends when a quoted
// offer for the symbol arrives, and the acceptance when the offer's status turns to accepted.
TEST_F(DeskTest, LocateRequestThenAcceptEachWaitForTheirUpdate) {
  start("dxtrade");
  EXPECT_EQ(desk->request_locate("AAPL", 100, account), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_returned(1)) << "the call did not return";
  ShortLocateRequest offer;
  offer.id = "L1";
  offer.symbol = "AAPL";
  offer.quantity = 100;
  offer.status = ShortLocateStatus::Quoted;
  offer.quote = ShortLocateQuote{"2027-01-03T20:00:00Z", 100, 0.05, 5.0};
  desk->observe(ShortLocateUpdated{offer});
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Locate offer L1: 100 AAPL"))
      << all_messages();

  EXPECT_EQ(desk->accept_locate(offer, account), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_returned(2)) << "the call did not return";
  offer.status = ShortLocateStatus::Accepted;
  desk->observe(ShortLocateUpdated{offer});
  EXPECT_TRUE(message_within(DeskMessage::Kind::result, "Locate offer L1 accepted"))
      << all_messages();
  EXPECT_TRUE(audit_within({"intent", "quoted", "intent", "accepted"}))
      << outcomes_text(audit_outcomes());
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 4u);
  // The request went out without an id; L1 comes from the update that answered it.
  EXPECT_EQ(records[1].value("order_id", ""), "L1");
  EXPECT_EQ(records[3].value("action", ""), "locate-accept");
  EXPECT_EQ(handle->calls(), (std::vector<std::string>{"locate AAPL 100", "accept L1"}));
}

// Expired ends the wait, but it is not what the trader asked for: the decline is reported as a
// rejection and logged as "rejected".
TEST_F(DeskTest, ALocateOfferThatExpiresIsNoAcceptance) {
  start("dxtrade");
  ShortLocateRequest offer;
  offer.id = "L1";
  offer.symbol = "AAPL";
  EXPECT_EQ(desk->decline_locate(offer, account), std::nullopt) << all_messages();
  ASSERT_TRUE(handle->calls_returned(1)) << "the call did not return";
  offer.status = ShortLocateStatus::Expired;
  desk->observe(ShortLocateUpdated{offer});
  EXPECT_TRUE(message_within(DeskMessage::Kind::rejection, "Locate offer L1 not declined"))
      << all_messages();
  EXPECT_TRUE(audit_within({"intent", "rejected"})) << outcomes_text(audit_outcomes());
  EXPECT_EQ(handle->calls(), std::vector<std::string>{"decline L1"});
}

// Dropping an action at its confirmation writes an intent and "declined" straight into the log.
// The outcomes are compared without polling, so all six lines must be there when the calls return.
TEST_F(DeskTest, WhatIsDroppedAtItsConfirmationIsLoggedAsDeclinedAndNotSent) {
  start("dxtrade");
  desk->decline(limit_buy(), account);
  desk->decline_locate_request("AAPL", 100, account);
  ShortLocateRequest offer;
  offer.id = "L1";
  // `true` says that the dropped answer was an acceptance, which is why the log has
  // "locate-accept".
  desk->decline_offer_answer(offer, true, account);
  EXPECT_EQ(audit_outcomes(), (std::vector<std::string>{"intent", "declined", "intent", "declined",
                                                        "intent", "declined"}));
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1].value("action", ""), "buy");
  EXPECT_EQ(records[3].value("action", ""), "locate");
  EXPECT_EQ(records[5].value("action", ""), "locate-accept");
  EXPECT_EQ(records[5].value("order_id", ""), "L1");
  EXPECT_TRUE(message_within(DeskMessage::Kind::notice, "Dropped: BUY 1 AAPL LMT 185.52 DAY"))
      << all_messages();
  desk.reset();
  EXPECT_TRUE(handle->calls().empty());
}

// An action needs its intent on disk before it may go out. When the log cannot be opened the send
// is refused, and its source is left free for another try.
TEST_F(DeskTest, WithoutAnAuditLogNothingIsSent) {
  // A file where the log's folder should be: the log cannot be opened.
  velmo::test::write_file(dir.path() / "state", "not a folder");
  start();
  const auto refused = desk->send(limit_buy(), account, state, "b");
  ASSERT_TRUE(refused.has_value()) << "sent without an intent line";
  EXPECT_NE(refused->find("Cannot write the audit log"), std::string::npos) << *refused;
  EXPECT_FALSE(desk->busy("b"));
  desk.reset();
  EXPECT_TRUE(handle->calls().empty());
}

}  // namespace
}  // namespace velmo::tui
