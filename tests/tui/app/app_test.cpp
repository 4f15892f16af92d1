// The terminal's loop without a terminal: keys pressed and news applied on a scripted handle,
// the orders it gets counted. A live account's ticket waits for Enter and Esc drops it, nothing
// is sent while disconnected, Enter and the search make a symbol active through the lookups
// thread, the panes' keys keep the selection in range, and a connect that fails for good ends
// the run with its message.
#include "app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "minimal_handle.h"
#include "test_support.h"

namespace velmo::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// Counts the orders and records the lookups; safe from the desk's and the lookups' threads.
class CountingHandle : public test::MinimalHandle {
 public:
  using BrokerHandle::place_order;
  // Called from the desk's thread while the test reads orders(), hence the lock. The empty order
  // id is enough here: tests that need an id supply it in the status reports they apply.
  std::expected<std::string, Error> place_order(const OrderRequest& request) override {
    std::lock_guard lock(mutex_);
    orders_.push_back(request);
    return "";
  }
  std::expected<void, Error> subscribe_quotes(const std::vector<std::string>& symbols) override {
    std::lock_guard lock(mutex_);
    subscribed_.insert(subscribed_.end(), symbols.begin(), symbols.end());
    return {};
  }
  // The tick of 0.05 is a value the tests can recognise in the model, which shows that the details
  // came from this handle.
  std::expected<Instrument, Error> get_instrument_info(const std::string& symbol) override {
    return Instrument{.symbol = symbol, .priceIncrement = 0.05};
  }
  // Two different answers, so that a test can tell the second suggestion from the first: "MS"
  // gives "MSX" and "MSY".
  std::expected<std::vector<SymbolSuggest>, Error> search_symbol(
      const std::string& query) override {
    return std::vector<SymbolSuggest>{{.symbol = query + "X"}, {.symbol = query + "Y"}};
  }
  std::string_view broker_name() const override { return "ibkr"; }

  // Returns a copy made under the lock, so the caller can go through it while another thread adds
  // an order.
  std::vector<OrderRequest> orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
  }
  std::vector<std::string> subscribed() const {
    std::lock_guard lock(mutex_);
    return subscribed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OrderRequest> orders_;
  std::vector<std::string> subscribed_;
};

// A plain character key. Keys from key_codes are built by hand in the tests, with the second field
// true.
Key key(int code) { return Key{code, false, false}; }

// Drives an App directly from the test's thread: start() links it to the scripted handle, press()
// and apply() stand for the user and the broker, and pump_until() brings in what other threads
// have posted. activate_aapl() needs start() to have run first.
class AppLoop : public ::testing::Test {
 protected:
  // Builds the app and links it with one account, A1, that holds 10 AAPL. The assertion inside
  // ends only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
  // well.
  void start(bool paper, const std::string& audit_name = "audit.jsonl", bool allow_live = true) {
    AppSettings settings;
    settings.config.broker.broker_type = BrokerType::Ibkr;
    settings.config.account.allow_live = allow_live;
    settings.config.broker.base_url = "tws";
    auto hotkeys = make_hotkeys(default_hotkeys());
    ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
    settings.hotkeys = std::move(*hotkeys);
    // The name can differ from call to call, so a test that starts several apps can read the audit
    // log of one of them by itself.
    settings.audit_path = dir_.path() / audit_name;
    app_ = std::make_unique<App>(std::move(settings), inbox_);
    AppState state;
    // The same account is given twice below: once as the list of accounts and once as the current
    // one.
    const Account account{.id = "A1", .currency = "USD", .paperMoney = paper};
    state.apply(AccountsUpdated{{account}, account});
    Position position;
    position.symbol = "AAPL";
    position.quantity = 10;
    position.cost = 1500;
    state.apply(PositionsUpdated{"A1", {position}});
    // The state is filled before the link is announced, so the app has its account and position
    // from the moment it is connected.
    app_->apply(LinkUp{std::move(state), handle_});
  }

  /// Applies what the lookups posted until `done` holds, at most a few seconds.
  bool pump_until(const std::function<bool()>& done) {
    // holds_within calls this again every 5 ms, so news is applied here on the test's thread and
    // never while the test itself is looking at the model. `done` is asked after the news and the
    // desk's messages are in, so it sees the latest state.
    return test::holds_within(
        [&] {
          for (auto& news : inbox_->take()) app_->apply(std::move(news));
          app_->collect_desk_messages();
          return done();
        },
        5s);
  }

  /// AAPL made active and quoted.
  void activate_aapl() {
    // Positions have the focus after start() and AAPL is the only row, so Enter picks it.
    app_->press(key('\r'));
    // This quote prices the hotkey orders in the tests: the buy is expected at the ask, 150.10.
    app_->apply(
        BrokerEvent{QuoteUpdated{PriceQuote{.symbol = "AAPL", .bid = 150.0, .ask = 150.1}}});
    // The details are looked up on another thread, so they have to be waited for; the tests go on
    // only once they are in the model.
    ASSERT_TRUE(pump_until([&] { return app_->model().instruments.contains("AAPL"); }))
        << "the instrument's details never came";
  }

  std::string log_text() {
    std::string all;
    for (const auto& line : app_->model().log.lines()) all += line.text + "\n";
    return all;
  }

  // Members are destroyed in reverse order, so the app goes first, while its handle, its inbox and
  // the directory of its audit log still exist.
  test::TempDir dir_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::shared_ptr<CountingHandle> handle_ = std::make_shared<CountingHandle>();
  std::unique_ptr<App> app_;
};

TEST_F(AppLoop, EnterMakesTheRowsSymbolActiveWithItsQuotesAndDetails) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(activate_aapl());
  EXPECT_EQ(app_->model().active, "AAPL");
  // Compares the whole list, so a second subscription to AAPL would fail here too.
  EXPECT_EQ(handle_->subscribed(), std::vector<std::string>{"AAPL"});
  EXPECT_EQ(app_->model().instruments.at("AAPL").priceIncrement, 0.05);
}

// Runs the same hotkey on a live account with three answers. Each case has its own app, handle and
// audit file, so the counts and logs of one case cannot satisfy another.
TEST_F(AppLoop, ALiveTicketWaitsForEnterAndEscDropsIt) {
  struct TicketCase {
    const char* name;
    int answer;
    std::size_t orders;
    const char* logged;
    /// The audit log's last outcome once the case is over.
    const char* outcome;
    /// How long the ticket waited before the answer.
    std::chrono::seconds waited{0};
  };
  // 27 is the code of Esc. The third case presses the same Enter as the second and differs only in
  // the age of the quote, which turns one order into none.
  const TicketCase cases[] = {
      {"Esc", 27, 0, "Dropped: BUY 1 AAPL LMT 150.10 DAY", "\"outcome\":\"declined\""},
      {"Enter", '\r', 1, "BUY 1 AAPL LMT 150.10 DAY", "\"outcome\":\"intent\""},
      {"Enter after 8 s", '\r', 0,
       "Refused: BUY 1 AAPL LMT 150.10 DAY: the quote that priced this ticket is 8 s old: press "
       "the key again",
       "\"outcome\":\"refused\"", 8s}};
  for (const auto& c : cases) {
    // Must come before start(), which passes handle_ to the app; a new handle starts the count of
    // orders from zero.
    handle_ = std::make_shared<CountingHandle>();
    const std::string audit = std::string(c.name) + ".jsonl";
    ASSERT_NO_FATAL_FAILURE(start(false, audit));
    ASSERT_NO_FATAL_FAILURE(activate_aapl());
    app_->press(key('!'));
    // Points into the model's dialog, so it must not be used after the answer below, which
    // replaces the dialog.
    const auto* ticket = std::get_if<TicketDialog>(&app_->model().dialog);
    ASSERT_NE(ticket, nullptr) << c.name << ": a live hotkey opened no ticket";
    EXPECT_EQ(ticket->text, "BUY 1 AAPL LMT 150.10 DAY");
    // Nothing goes out while the ticket waits.
    EXPECT_TRUE(handle_->orders().empty()) << c.name;
    if (c.waited.count() > 0) {
      // Moves the quote's time back by 8 s instead of sleeping, so the app finds an old quote at
      // once.
      auto& plan = std::get<PlannedOrder>(std::get<TicketDialog>(app_->model().dialog).plan);
      ASSERT_TRUE(plan.quote_received.has_value()) << c.name << ": the ticket kept no quote time";
      *plan.quote_received -= c.waited;
    }
    app_->press(key(c.answer));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app_->model().dialog)) << c.name;
    if (c.orders > 0) {
      // The order goes out on the desk's thread, so its arrival is waited for before the exact
      // count is compared.
      ASSERT_TRUE(pump_until([&] { return handle_->orders().size() >= c.orders; })) << c.name;
    }
    EXPECT_EQ(handle_->orders().size(), c.orders) << c.name;
    app_->collect_desk_messages();  // what the desk said about it, too
    const std::string logged = log_text();
    EXPECT_THAT(logged, HasSubstr(c.logged)) << c.name;
    // The first and last place are equal when the word occurs once. They are equal as well when it
    // is absent, since both are then npos, so the check also fits the cases that drop nothing.
    EXPECT_EQ(logged.find("Dropped"), logged.rfind("Dropped")) << c.name << ": said twice\n"
                                                               << logged;
    // The app is ended before the file is read, so entries written up to its end are included.
    app_.reset();
    EXPECT_THAT(test::read_file(dir_.path() / audit), HasSubstr(c.outcome)) << c.name;
  }
}

// Follows one order from this app, 101, and one it did not send, 102, through repeated reports.
// Each fill must appear in the log exactly once.
TEST_F(AppLoop, AFillIsSaidOnceInTheMessageLog) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(activate_aapl());
  // On a paper account the hotkey sends without a ticket, so no Enter follows.
  app_->press(key('!'));
  ASSERT_TRUE(pump_until([&] { return !handle_->orders().empty(); })) << "no order was sent";
  // The reference the app gave its order. Reports that carry it are matched to that order; those
  // for 102 carry none.
  const auto ref = handle_->orders()[0].order_ref;
  // Builds a status report for A1. `by` is the order reference, empty for an order placed
  // elsewhere, and `average` is empty while nothing has been filled.
  const auto status = [&](std::string id, OrderProgress progress, std::optional<std::string> by,
                          double filled, std::optional<double> average) {
    OrderStatusReported report;
    report.account_id = "A1";
    report.order_id = std::move(id);
    report.order_ref = std::move(by);
    report.progress = progress;
    report.status = std::string(order_progress_name(progress));
    report.filled_quantity = filled;
    report.average_price = average;
    return BrokerEvent{report};
  };
  // The desk answers the send with WORKING; the fill that follows is the screen's to say.
  app_->apply(status("101", OrderProgress::working, ref, 0, std::nullopt));
  // This line comes by way of the desk, so it needs the pump; the fill's lines are checked later
  // without waiting.
  ASSERT_TRUE(pump_until([&] { return log_text().find("Order 101 WORKING") != std::string::npos; }))
      << log_text();
  EXPECT_EQ(log_text().find("FILLED"), std::string::npos) << log_text();
  // Interactive Brokers repeats a fill's status: one line for it.
  for (int i = 0; i < 2; ++i) {
    // Both orders are reported twice, so the repeat is tested with and without a reference.
    app_->apply(status("101", OrderProgress::filled, ref, 1, 150.1));
    app_->apply(status("102", OrderProgress::filled, std::nullopt, 3, 150.123456));
  }
  app_->collect_desk_messages();
  const std::string logged = log_text();
  // Prices show at least two decimals and here at most four: 150.1 becomes 150.10 and 150.123456
  // becomes 150.1235.
  for (const std::string line :
       {"Order 101 FILLED 1 @ 150.10\n", "Order 102 FILLED 3 @ 150.1235\n"}) {
    EXPECT_THAT(logged, HasSubstr(line));
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "said twice:\n" << logged;
  }
}

TEST_F(AppLoop, EnterOnTheCurrentAccountOnlyClosesTheList) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const Account current{.id = "A1", .currency = "USD", .paperMoney = true};
  const Account other{.id = "A2", .currency = "USD", .paperMoney = true};
  // Adds A2 as a second row while A1 stays current, so the list opens with a row to move to.
  app_->apply(BrokerEvent{AccountsUpdated{{current, other}, current}});
  struct PickCase {
    int downs;
    bool switches;
  };
  // The order of the cases matters: the log keeps its lines, so the case that must not switch has
  // to run before the one that does. With 0 downs Enter falls on A1, with 1 down on A2.
  for (const PickCase c : {PickCase{0, false}, PickCase{1, true}}) {
    app_->press(key('a'));
    ASSERT_TRUE(std::holds_alternative<AccountsDialog>(app_->model().dialog)) << c.downs;
    for (int i = 0; i < c.downs; ++i) app_->press(key('j'));
    app_->press(key('\r'));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app_->model().dialog)) << c.downs;
    EXPECT_EQ(log_text().find("Switching to account") != std::string::npos, c.switches)
        << c.downs << "\n"
        << log_text();
  }
  EXPECT_THAT(log_text(), HasSubstr("Switching to account A2"));
}

// Covers two ways in which a hotkey must send nothing: a known action without a link, and an
// unknown action with one. Both apps use the same handle, so one count of orders covers both.
TEST_F(AppLoop, NothingIsSentWhileDisconnectedOrForAnUnknownAction) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(activate_aapl());
  // The symbol is active and quoted by now, so the lost link is the one thing that stops the
  // order.
  app_->apply(LinkDown{"connection lost: the gateway closed the connection"});
  app_->press(key('!'));
  EXPECT_THAT(log_text(), HasSubstr("Not connected: hotkey ! sent nothing"));
  EXPECT_FALSE(app_->model().connected());

  // An action the terminal does not know: listed as unknown, and pressing it does nothing.
  AppSettings settings;
  settings.config.broker.broker_type = BrokerType::Ibkr;
  // make_hotkeys accepts an action name it does not know; the refusal comes only when the key is
  // pressed.
  auto hotkeys = make_hotkeys({{"b", "buy_everything", 100.0, std::nullopt}});
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  settings.hotkeys = std::move(*hotkeys);
  settings.audit_path = dir_.path() / "audit.jsonl";
  App other(std::move(settings), inbox_);
  AppState state;
  const Account account{.id = "A1", .paperMoney = true};
  state.apply(AccountsUpdated{{account}, account});
  // This app is linked and on a paper account, so neither a missing connection nor a waiting
  // ticket can explain why no order goes out.
  other.apply(LinkUp{std::move(state), handle_});
  other.press(key('b'));
  std::string log;
  for (const auto& line : other.model().log.lines()) log += line.text + "\n";
  EXPECT_THAT(log, HasSubstr("unknown action \"buy_everything\", nothing sent"));
  EXPECT_TRUE(handle_->orders().empty());
  // An order would be sent from another thread and could arrive after the check above, so the
  // handle is watched for another 200 ms. Success here means the wait ran out.
  EXPECT_FALSE(test::holds_within([&] { return !handle_->orders().empty(); }, 200ms))
      << "an order went out";
}

TEST_F(AppLoop, AfterAnIbSwitchEachPaneSaysLoadingUntilTheNewAccountAnswers) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const Account a1{.id = "A1", .currency = "USD", .paperMoney = true};
  const Account b2{.id = "B2", .paperMoney = true};
  app_->apply(BrokerEvent{AccountsUpdated{{a1, b2}, a1}});
  // Applies the answer to a switch without pressing keys; from here on B2 is the current account
  // and its data is awaited.
  app_->apply(AccountSwitchAnswered{"B2", {}});
  // A reference, so the checks below see the changes made by later apply() calls.
  Model& model = app_->model();
  ASSERT_EQ(model.state.current_account_id(), "B2");
  // Compares the whole set: positions and orders wait for the new account, while fills and
  // messages do not.
  EXPECT_EQ(model.loading, (std::set<PaneKind>{PaneKind::positions, PaneKind::orders}));
  EXPECT_TRUE(model.metrics_loading);
  // What the old account's stream still says answers nothing of the new one's.
  app_->apply(BrokerEvent{PositionsUpdated{"A1", {}}});
  // The updates for A1 are empty, just like those for B2 below, so the account id alone decides
  // whether a pane stops loading.
  app_->apply(BrokerEvent{MetricsUpdated{"A1", AccountMetrics{}}});
  EXPECT_TRUE(model.loading.contains(PaneKind::positions));
  EXPECT_TRUE(model.metrics_loading);
  // The three answers arrive separately and each accounts for its own part; the checks follow once
  // all are in.
  app_->apply(BrokerEvent{PositionsUpdated{"B2", {}}});
  app_->apply(BrokerEvent{OrdersUpdated{"B2", {}}});
  app_->apply(BrokerEvent{MetricsUpdated{"B2", AccountMetrics{}}});
  EXPECT_TRUE(model.loading.empty());
  EXPECT_FALSE(model.metrics_loading);
}

TEST_F(AppLoop, SearchAsksOffTheScreenAndEnterPicksTheSelectedSuggestion) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  app_->press(key('/'));
  for (const char c : std::string("MS")) app_->press(key(c));
  app_->press(key('\r'));
  // The dialog is fetched again on each try, because applying news may change it. The size of 2
  // matches what the scripted handle returns.
  ASSERT_TRUE(pump_until([&] {
    const auto* search = std::get_if<SearchDialog>(&app_->model().dialog);
    return search != nullptr && search->results.size() == 2;
  })) << "the suggestions never came";
  // The selection starts on the first suggestion, "MSX", so one step down reaches "MSY".
  app_->press(Key{key_codes::down, true, false});
  app_->press(key('\r'));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(app_->model().dialog));
  EXPECT_EQ(app_->model().active, "MSY");
}

TEST_F(AppLoop, TabCyclesThePanesAndTheSelectionStaysOnARow) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  Model& model = app_->model();
  ASSERT_EQ(model.focused(), PaneKind::positions);
  // Starts with the pane after positions, which has the focus at first, and ends with positions,
  // so the fourth Tab shows that the cycle wraps round.
  const std::vector<PaneKind> order{PaneKind::orders, PaneKind::fills, PaneKind::messages,
                                    PaneKind::positions};
  for (const PaneKind expected : order) {
    app_->press(key('\t'));
    EXPECT_EQ(model.focused(), expected);
  }
  // Going back from positions, the first pane, wraps to messages, the last; the Tab after it
  // returns to positions for the row checks.
  app_->press(Key{key_codes::back_tab, true, false});
  EXPECT_EQ(model.focused(), PaneKind::messages);
  app_->press(key('\t'));
  // One position: down stays on it, up never goes above the first.
  for (int i = 0; i < 3; ++i) app_->press(key('j'));
  // More steps up than down, so a selection that could pass the first row would end below 0.
  for (int i = 0; i < 5; ++i) app_->press(key('k'));
  EXPECT_EQ(model.cursors[PaneKind::positions].selected, 0);
  // Enter acts on the selected row, which shows that the selection still points at the AAPL
  // position and is not just a number in range.
  app_->press(key('\r'));
  EXPECT_EQ(model.active, "AAPL");
}

TEST_F(AppLoop, AConnectThatFailsForGoodEndsTheRunWithItsMessage) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  // Checked before the failure is applied, so the change to quitting can only come from it.
  EXPECT_FALSE(app_->quitting());
  app_->apply(LinkFailed{"Connection failed: login refused"});
  EXPECT_TRUE(app_->quitting());
  // Must hold before the next line reads the optional.
  ASSERT_TRUE(app_->failure().has_value());
  EXPECT_EQ(*app_->failure(), "Connection failed: login refused");
}

// Needs no link and no fixture: the name is reported while the app is being built, so the log has
// the line before any key or news.
TEST(AppTheme, AnUnknownThemeNameIsSaidInTheMessageLog) {
  AppSettings settings;
  settings.theme = choose_theme("solarized", false);
  App app(std::move(settings), std::make_shared<Inbox>());
  // An unknown name falls back to the dark theme, and the app starts all the same.
  EXPECT_EQ(app.model().theme, ThemeName::dark);
  std::string log;
  for (const auto& line : app.model().log.lines()) log += line.text + "\n";
  EXPECT_THAT(log, HasSubstr("Unknown theme \"solarized\""));
}

}  // namespace
}  // namespace velmo::tui
