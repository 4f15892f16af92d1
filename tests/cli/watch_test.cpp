// velmo-cli watch against both simulators, in process with short timings: the changes of the
// simulators' timelines appear, the order list never collapses to the one changed order, the
// gateway's link notices are told, and a lost connection is followed by a reconnect.

#include "watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>
#include <velmo/sim/sim_gateway.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "json_reports.h"
#include "memory_credential_store.h"
#include "reports.h"
#include "velmo/credentials.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/ibkr/connect.h"

namespace velmo::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// An upper bound for a failing run: the waits below return as soon as their condition holds.
constexpr auto kWait = 20s;

/// The output stream the watch thread writes and the test reads.
class SharedOutput : public std::stringbuf {
 public:
  // Returns a copy, so the test can search it while the watch goes on writing. The lock is held
  // per write and not per report, so a report written in several pieces may be there only in part.
  std::string text() {
    std::lock_guard lock(mutex_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mutex_;  // the base's xsputn calls overflow
};

/// run_watch on a thread of its own, stopped and joined at the end.
class WatchRun {
 public:
  // The options come in by value, so the two delays can be shortened here. The thread gets its own
  // copies of options and connector, because the caller's arguments are gone long before it ends.
  // It starts in the constructor body, when all members it uses have been initialised.
  WatchRun(WatchOptions options, Connector connect) {
    options.backoff_unit = 10ms;
    options.poll = 10ms;
    thread_ = std::thread([this, options, connect] {
      // status_ is a plain int, written by this thread alone. stop() reads it after the join,
      // which makes the value visible there.
      status_ = run_watch(options, connect, out_, stop_);
      finished_ = true;
    });
  }
  // Covers a test that returns early from a failed ASSERT: destroying a thread that is still
  // joinable would terminate the whole test program.
  ~WatchRun() { stop(); }

  /// Waits until the output satisfies `done`.
  bool wait_for(const std::function<bool(const std::string&)>& done) {
    return velmo::test::holds_within([&] { return done(buffer_.text()); }, kWait);
  }
  std::string output() { return buffer_.text(); }
  /// Waits until run_watch has returned by itself.
  bool wait_until_finished() {
    return velmo::test::holds_within([&] { return finished_.load(); }, kWait);
  }
  int stop() {
    stop_ = true;
    test::join_within(thread_, "run_watch to return after the stop request");
    return status_;
  }

 private:
  // Declared before out_, which takes its address, and so also destroyed after it.
  SharedOutput buffer_;
  std::ostream out_{&buffer_};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  int status_ = -1;
  std::thread thread_;
};

/// The symbols of each version of an orders or positions report printed after time lines,
/// versions that list the same symbols as the one before counted once.
std::vector<std::vector<std::string>> symbol_lists(const std::string& output) {
  // For example, versions listing A B, A B and B come out as two lists, A B and B. A version
  // without a table, such as the message for no orders, gives an empty list.
  std::vector<std::vector<std::string>> versions;
  std::istringstream lines(output);
  std::string line;
  bool rows = false;
  while (std::getline(lines, line)) {
    // A time of the form YYYY-MM-DDThh:mm:ssZ has exactly 20 characters. The previous version is
    // complete only when the next one begins, so this is the place to compare it with the one
    // before it.
    if (line.size() == 20 && line.ends_with('Z')) {  // the time line of a new version
      if (versions.size() > 1 && versions.back() == versions[versions.size() - 2]) {
        versions.pop_back();
      }
      versions.emplace_back();
      // Title and column headings come before the dashed rule, so nothing is taken as a row until
      // that rule has been seen.
      rows = false;
    } else if (line.starts_with("---")) {
      rows = true;
    } else if (rows && !versions.empty()) {
      // The symbol ends at the first blank. A line without one is taken whole, since find then
      // returns npos.
      versions.back().push_back(line.substr(0, line.find(' ')));
    }
  }
  // No time line follows the last version, so it needs its own comparison.
  if (versions.size() > 1 && versions.back() == versions[versions.size() - 2]) versions.pop_back();
  return versions;
}

sim::Scenario gateway_scenario() {
  auto scenario = sim::load_scenario(IBKR_TEST_DATA_DIR "/paper_accounts.json");
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a scenario. After a failure the test goes on with an empty one.
  EXPECT_TRUE(scenario) << scenario.error();
  return scenario.value_or(sim::Scenario{});
}

Config ibkr_config(std::uint16_t port) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = "127.0.0.1:" + std::to_string(port);
  return config;
}

Connector ibkr_connector(const Config& config) {
  // Holds its own copy of the config, since the watch calls the connector again on each reconnect,
  // from its own thread.
  return [config](const ConnectObserver& observer) {
    return ibkr::connect(config, ibkr::StreamTiming{5ms, 10, 5ms}, observer);
  };
}

TEST(WatchIbkr, OrdersFollowTheGatewayWithoutCollapsing) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();
  // The scenario starts with orders for AAPL, MSFT and TSLA. The steps add AMD, fill order 11
  // (which takes AAPL off the list), add NVDA and cancel that newest one again.
  sim::OrderSpec amd;
  amd.account = "DU1234567";
  amd.contract.symbol = "AMD";
  amd.quantity = "50";
  amd.lmt_price = 150;
  sim::OrderSpec nvda = amd;
  nvda.contract.symbol = "NVDA";
  // Each step changes one order of several; the next one is played once the watch shows it.
  const struct {
    sim::TimelineStep step;
    std::vector<std::string> shown;
  } steps[] = {
      {{"place", amd}, {"AAPL", "MSFT", "TSLA", "AMD"}},
      {{"fill", std::nullopt, "11"}, {"MSFT", "TSLA", "AMD"}},
      {{"place", nvda}, {"MSFT", "TSLA", "AMD", "NVDA"}},
      {{"cancel", std::nullopt, "newest"}, {"MSFT", "TSLA", "AMD"}},
  };

  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Orders}, ibkr_connector(ibkr_config((*gateway)->port())));
  std::vector<std::vector<std::string>> expected{{"AAPL", "MSFT", "TSLA"}};
  bool shown = watch.wait_for([&](const std::string& out) { return !symbol_lists(out).empty(); });
  for (const auto& [step, rows] : steps) {
    // Once an expected list has failed to appear, the later steps would just wait out their time
    // as well.
    if (!shown) break;
    (*gateway)->play(step);
    expected.push_back(rows);
    // The full history is compared and not the latest list. If the watch had shown only the
    // changed order for a moment, that list would stay in the history and the two could not become
    // equal.
    shown = watch.wait_for([&](const std::string& out) { return symbol_lists(out) == expected; });
  }
  // The watch is stopped before the capture of stderr ends, so its thread no longer writes there
  // when the stream is restored.
  EXPECT_EQ(watch.stop(), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shown) << watch.output();
  EXPECT_EQ(symbol_lists(watch.output()), expected) << watch.output();
  // Stopping disconnects: the gateway sees the socket close.
  EXPECT_TRUE((*gateway)->wait_for_open_connections(0, kWait));
}

// A fill is shown as it happens: on a terminal under the report (its commission joining it
// once reported), elsewhere as one line on standard error, told once.
TEST(WatchIbkr, FillsAreShownAsTheyHappen) {
  const std::string line = "fill BUY 10 AAPL @ 145.50, order 11";
  for (const bool terminal : {true, false}) {
    auto gateway = sim::SimGateway::start(gateway_scenario());
    ASSERT_TRUE(gateway) << gateway.error();
    ::testing::internal::CaptureStderr();
    WatchRun watch({.report = Report::Orders, .terminal = terminal},
                   ibkr_connector(ibkr_config((*gateway)->port())));
    bool shown =
        watch.wait_for([](const std::string& out) { return out.find("AAPL") != out.npos; });
    (*gateway)->play({"fill", std::nullopt, "11"});
    // Once order 11 has left the list, the watch has applied the fill.
    if (shown) {
      shown = watch.wait_for([](const std::string& out) {
        // The last version starts at the last screen clear or time line.
        std::size_t last = 0;
        for (const char* start : {"\x1b[H", "Z\n"}) {
          if (const auto at = out.rfind(start); at != out.npos) last = std::max(last, at);
        }
        return out.find("MSFT", last) != out.npos && out.find("\nAAPL ", last) == out.npos;
      });
    }
    if (terminal && shown) {
      shown = watch.wait_for([&](const std::string& out) {
        return out.find(line + ", commission 1.00 USD\n") != out.npos;
      });
    }
    EXPECT_EQ(watch.stop(), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shown) << "terminal: " << terminal << "\n" << watch.output();
    if (terminal) {
      EXPECT_EQ(errors.find("[watch] fill"), std::string::npos) << errors;
    } else {
      // The commission is in the line when it came in the same burst as the execution.
      const auto at = errors.find("[watch] " + line);
      ASSERT_NE(at, std::string::npos) << errors;
      const std::string told = errors.substr(at, errors.find('\n', at) - at);
      EXPECT_TRUE(told == "[watch] " + line || told == "[watch] " + line + ", commission 1.00 USD")
          << told;
      EXPECT_EQ(errors.find("[watch] fill", at + 1), std::string::npos) << "told twice: " << errors;
      EXPECT_EQ(watch.output().find("fill "), std::string::npos) << "the report changed";
    }
  }
}

TEST(WatchIbkr, ATerminalShowsTheGatewaysLinkNoticesOnTheStatusLine) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();
  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Accounts, .terminal = true},
                 ibkr_connector(ibkr_config((*gateway)->port())));
  // The first drawing proves that the watch is connected; a notice played earlier could go out
  // with nobody listening.
  ASSERT_TRUE(
      watch.wait_for([](const std::string& out) { return out.find("Last update") != out.npos; }));
  (*gateway)->play({"notice", std::nullopt, "", 1100, "Connectivity between IB and TWS lost."});
  const bool lost = watch.wait_for([](const std::string& out) {
    // The search includes the line feed, so it matches only when the notice is complete and ends
    // the status line.
    return out.find("| TWS 1100: Connectivity between IB and TWS lost.\n") != out.npos;
  });
  (*gateway)->play({"notice", std::nullopt, "", 1102, "Connectivity \x1b[2Jrestored."});
  // The second notice carries an escape character, which must reach the status line as U+FFFD,
  // just like texts in the reports.
  const bool back = watch.wait_for([](const std::string& out) {
    return out.find("| TWS 1102: Connectivity \uFFFD[2Jrestored.\n") != out.npos;
  });
  EXPECT_EQ(watch.stop(), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(lost && back) << watch.output();
  // Each drawing starts at the top of a cleared screen; the watch is still connected.
  EXPECT_TRUE(watch.output().starts_with("\x1b[H\x1b[J=== Accounts ===\n"));
}

TEST(WatchIbkr, ReconnectsAfterTheGatewayRestarts) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();
  const std::uint16_t port = (*gateway)->port();

  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Positions}, ibkr_connector(ibkr_config(port)));
  ASSERT_TRUE(watch.wait_for([](const std::string& out) { return out.find("TSLA") != out.npos; }));
  // The gateway goes away (as TWS does at its daily restart) and comes back with a new position.
  gateway->reset();
  auto scenario = gateway_scenario();
  scenario.positions[2].position = "7";  // MSFT, closed before
  auto restarted = sim::SimGateway::start(std::move(scenario), {.port = port});
  ASSERT_TRUE(restarted) << restarted.error();
  const bool shown =
      watch.wait_for([](const std::string& out) { return out.find("MSFT") != out.npos; });
  EXPECT_EQ(watch.stop(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shown) << watch.output() << err;
  EXPECT_THAT(err, HasSubstr("[watch] connection lost: "));
  EXPECT_THAT(err, HasSubstr("[watch] reconnecting in 0.01 s\n"));
  EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
  const auto lists = symbol_lists(watch.output());
  ASSERT_FALSE(lists.empty()) << watch.output();
  EXPECT_EQ(lists.back(), (std::vector<std::string>{"AAPL", "TSLA", "MSFT"}));
}

TEST(WatchIbkr, ReconnectsAfterAPositionPollGoesUnanswered) {
  // Every connection's first positions request (its snapshot) is answered, no later one (the
  // stream's poll): each session's stream fails with the poll's reason, and the watch
  // reports it and connects afresh.
  auto gateway =
      sim::SimGateway::start(gateway_scenario(), {.fault = sim::Fault::stall_later_positions});
  ASSERT_TRUE(gateway) << gateway.error();
  ibkr::SnapshotLimits limits;
  limits.answer_timeout = 100ms;
  const Config config = ibkr_config((*gateway)->port());
  Connector connect = [config, limits](const ConnectObserver& observer) {
    return ibkr::connect(config, ibkr::StreamTiming{5ms, 10, 5ms}, limits, observer);
  };
  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Positions}, connect);
  // A third connection comes after the second session has been followed and lost in turn.
  velmo::test::holds_within([&] { return (*gateway)->connections_accepted() >= 3; }, kWait);
  const std::size_t accepted = (*gateway)->connections_accepted();
  EXPECT_EQ(watch.stop(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(accepted, 3u) << err;
  EXPECT_THAT(err, HasSubstr("[watch] connection lost: the gateway did not answer the positions "
                             "request within 100 ms\n"));
  EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
}

// The gateway comes back from a restart misbehaving in ways that pass: a handshake that times
// out, no managed accounts, a socket closed in the handshake. Each is retried until the gateway
// behaves, and the watch then shows the account again.
TEST(WatchIbkr, TransientConnectFailuresAreRetried) {
  const struct {
    const char* name;
    sim::Fault fault;
    const char* told;
  } cases[] = {
      {"handshake timed out", sim::Fault::stall, "handshake timed out after 200 ms"},
      {"no managed accounts", sim::Fault::no_managed_accounts,
       "Failed to get managed accounts: the gateway did not answer"},
      {"closed in the handshake", sim::Fault::close_in_handshake, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = sim::SimGateway::start(gateway_scenario());
    ASSERT_TRUE(gateway) << gateway.error();
    const std::uint16_t port = (*gateway)->port();
    const Config config = ibkr_config(port);
    Connector connect = [config](const ConnectObserver& observer) {
      return ibkr::connect(config, ibkr::StreamTiming{5ms, 10, 5ms}, {200ms, 200ms}, observer);
    };
    ::testing::internal::CaptureStderr();
    WatchRun watch({.report = Report::Positions}, connect);
    ASSERT_TRUE(
        watch.wait_for([](const std::string& out) { return out.find("TSLA") != out.npos; }));
    gateway->reset();
    auto scenario = gateway_scenario();
    scenario.positions[2].position = "7";  // MSFT, closed before: the next version shows it
    auto restarted = sim::SimGateway::start(std::move(scenario), {.port = port, .fault = c.fault});
    ASSERT_TRUE(restarted) << restarted.error();
    // Two connects to the misbehaving gateway: the first failed and the watch tried again.
    const bool retried =
        velmo::test::holds_within([&] { return (*restarted)->connections_accepted() >= 2; }, kWait);
    (*restarted)->set_fault(sim::Fault::none);
    const bool back =
        watch.wait_for([](const std::string& out) { return out.find("MSFT") != out.npos; });
    const int status = watch.stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(retried && back) << watch.output() << err;
    EXPECT_EQ(status, 0);
    EXPECT_THAT(err, HasSubstr("[watch] reconnect failed: "));
    EXPECT_THAT(err, HasSubstr(c.told));
    EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
  }
}

// Uses the default options, unlike the other tests, which run with WatchRun's short unit. Attempts
// count from 0: the delay goes 1, 2, 4, 8, 16, and the sixth would be 32 but is held at 30.
TEST(Watch, BackoffDoublesUpToItsCap) {
  const WatchOptions options;
  std::vector<long> seconds;
  for (int attempt = 0; attempt < 8; ++attempt) {
    seconds.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(backoff_delay(options, attempt)).count());
  }
  EXPECT_EQ(seconds, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

namespace dx = velmo::sim::dxtrade;

dxtrade::Timings short_timings() {
  dxtrade::Timings t;
  // Long enough for the accounts of a healthy channel, short for one that never sends them.
  t.collection_window = 1500ms;
  t.settle_window = 100ms;
  t.stream_read_timeout = 50ms;
  t.switch_sleep = 10ms;
  t.switch_settle_window = 100ms;
  t.switch_settle_read_timeout = 50ms;
  t.route_write_sleep = 10ms;
  return t;
}

/// The login of the paper scenario's user.
std::shared_ptr<MemoryCredentialStore> paper_credentials() {
  auto store = std::make_shared<MemoryCredentialStore>();
  EXPECT_TRUE(store->set_secret("username", "velmo.paper@example.com"));
  EXPECT_TRUE(store->set_secret("password", "paper-Pa55word!"));
  return store;
}

TEST(WatchDxtrade, PushedOrdersAppearAsJsonLinesAndTheWatchReconnects) {
  auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  ASSERT_TRUE(scenario) << scenario.error();
  scenario->heartbeat_ms = 50;
  const nlohmann::ordered_json orders = scenario->accounts.at(0).orders;
  auto server = dx::SimDxtrade::start(*scenario);
  ASSERT_TRUE(server) << server.error();

  Config config;
  config.broker.base_url = (*server)->base_url();
  auto store = paper_credentials();
  // The phases of each connect, for a progress line.
  auto phases = std::make_shared<std::vector<std::string>>();
  auto phases_mutex = std::make_shared<std::mutex>();
  Connector connect = [=](const ConnectObserver& watching) {
    ConnectObserver observer = watching;
    observer.progress = [=](std::string_view phase) {
      std::lock_guard lock(*phases_mutex);
      phases->emplace_back(phase);
    };
    return dxtrade::connect(config, short_timings(), *store, observer);
  };

  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Orders, .json = true}, connect);
  auto lines = [](const std::string& out) {
    std::vector<nlohmann::json> documents;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      documents.push_back(nlohmann::json::parse(line));
    return documents;
  };
  ASSERT_TRUE(watch.wait_for([](const std::string& out) { return !out.empty(); }));
  // The platform pushes the account's order list without its first order (filled).
  nlohmann::ordered_json rest = orders;
  rest.erase(rest.begin());
  (*server)->push(nlohmann::ordered_json{
      {"type", "ORDERS"},
      {"accountId", "PAPER-1001"},
      {"body", rest}}.dump());
  ASSERT_TRUE(watch.wait_for([&](const std::string& out) { return lines(out).size() >= 2; }));
  // The platform restarts: the watch connects again and shows the platform's list again.
  const std::uint16_t port = (*server)->port();
  server->reset();
  auto restarted = dx::SimDxtrade::start(*scenario, {.port = port});
  ASSERT_TRUE(restarted) << restarted.error();
  const bool again = watch.wait_for([&](const std::string& out) { return lines(out).size() >= 3; });
  const auto logins = (*restarted)->requests("/api/auth/login").size();
  // The server goes first: a push channel that the stream thread closes after the watch has
  // stopped can crash the simulated server's close handling under ThreadSanitizer.
  restarted->reset();
  EXPECT_EQ(watch.stop(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << watch.output() << err;
  std::vector<std::size_t> counts;
  for (const auto& document : lines(watch.output())) counts.push_back(document.at("orders").size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 3}));
  EXPECT_EQ(lines(watch.output())[1]["orders"][0]["orderId"].get<std::string>(),
            rest[0]["orderId"].get<std::string>());
  EXPECT_THAT(err, HasSubstr("[watch] connection lost: push channel: "));
  EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
  EXPECT_EQ(logins, 1u);
  std::lock_guard lock(*phases_mutex);
  const std::vector<std::string> first{"logging in…", "opening the push channel…",
                                       "switching to account PAPER-1001…",
                                       "waiting for the server to settle (0.11 s)…"};
  ASSERT_GE(phases->size(), 2 * first.size());
  EXPECT_EQ(std::vector<std::string>(phases->begin(), phases->begin() + 4), first);
}

TEST(WatchDxtrade, ALoginRefusedOnReconnectIsNotRetried) {
  auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  ASSERT_TRUE(scenario) << scenario.error();
  scenario->heartbeat_ms = 50;
  auto server = dx::SimDxtrade::start(*scenario);
  ASSERT_TRUE(server) << server.error();
  Config config;
  config.broker.base_url = (*server)->base_url();
  // The password changes while the watch runs: repeated refused logins could lock the account.
  auto good = std::make_shared<MemoryCredentialStore>();
  auto changed = std::make_shared<MemoryCredentialStore>();
  // Both stores hold the same user name, so the password is the single difference between the
  // accepted and the refused login.
  for (const auto& store : {good, changed}) {
    ASSERT_TRUE(store->set_secret("username", "velmo.paper@example.com"));
  }
  ASSERT_TRUE(good->set_secret("password", "paper-Pa55word!"));
  ASSERT_TRUE(changed->set_secret("password", "the-old-one"));
  auto refused = std::make_shared<std::atomic<bool>>(false);
  Connector connect = [=](const ConnectObserver& observer) {
    // The store is chosen at each call, so one connector logs in at first and is refused later.
    // The flag is atomic because the test sets it while the watch thread reads it.
    return dxtrade::connect(config, short_timings(), refused->load() ? *changed : *good, observer);
  };

  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Status}, connect);
  ASSERT_TRUE(watch.wait_for([](const std::string& out) { return !out.empty(); }));
  // Set before the server goes away, so no reconnect can still use the good password.
  refused->store(true);
  const std::uint16_t port = (*server)->port();
  server->reset();
  auto restarted = dx::SimDxtrade::start(*scenario, {.port = port});
  ASSERT_TRUE(restarted) << restarted.error();
  // Must come before stop(): the point is that run_watch returns by itself, and a stop request
  // would end it in any case.
  const bool ended = watch.wait_until_finished();
  const int status = watch.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  // A watch ended by stop() returns 0, as the tests above check; giving up on a refused login
  // returns 1.
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, HasSubstr("Connection failed: HTTP error: HTTP 401 from "));
  EXPECT_EQ((*restarted)->requests("/api/auth/login").size(), 1u);
}

// The platform comes back from a restart misbehaving. A refused login (401, or an answer that
// says it failed) ends the watch with its error after one attempt; a failure that can pass
// (the login page answering 500, a push channel that fails before the accounts) is retried
// until it does.
TEST(WatchDxtrade, ARefusedLoginEndsTheWatchAndAPassingFailureIsRetried) {
  struct Case {
    const char* name;
    dx::Fault fault;
    bool final;
    const char* told;
  };
  const Case cases[] = {
      {"login 401", dx::Fault::login_401, true, "Connection failed: HTTP error: HTTP 401 from "},
      {"login unsuccessful", dx::Fault::login_unsuccessful, true,
       "Connection failed: login failed: Login failed: "},
      {"login page 500", dx::Fault::login_page_500, false,
       "[watch] reconnect failed: HTTP error: HTTP 500 from "},
      // The push channel ends, or says nothing, before the accounts: the platform's failure.
      {"push channel closed in the handshake", dx::Fault::close_in_handshake, false,
       "[watch] reconnect failed: "},
      {"silent push channel", dx::Fault::silent_push, false, "[watch] reconnect failed: "},
      {"upgrade refused", dx::Fault::upgrade_refused, false,
       "[watch] reconnect failed: WebSocket error: "},
  };
  auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  ASSERT_TRUE(scenario) << scenario.error();
  scenario->heartbeat_ms = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = dx::SimDxtrade::start(*scenario);
    ASSERT_TRUE(server) << server.error();
    Config config;
    config.broker.base_url = (*server)->base_url();
    auto store = paper_credentials();
    Connector connect = [=](const ConnectObserver& observer) {
      return dxtrade::connect(config, short_timings(), *store, observer);
    };

    ::testing::internal::CaptureStderr();
    WatchRun watch({.report = Report::Status}, connect);
    ASSERT_TRUE(watch.wait_for([](const std::string& out) { return !out.empty(); }));
    const std::uint16_t port = (*server)->port();
    server->reset();
    // The platform comes back with one order fewer, so a reconnect shows a new report.
    auto changed = *scenario;
    auto& orders = changed.accounts.at(0).orders;
    ASSERT_FALSE(orders.empty());
    orders.erase(orders.begin());
    auto restarted = dx::SimDxtrade::start(changed, {.port = port, .faults = {c.fault}});
    ASSERT_TRUE(restarted) << restarted.error();
    if (c.final) {
      const bool ended = watch.wait_until_finished();
      const int status = watch.stop();
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(ended) << err;
      EXPECT_EQ(status, 1);
      EXPECT_THAT(err, HasSubstr(c.told));
      EXPECT_EQ((*restarted)->requests("/api/auth/login").size(), 1u);
      continue;
    }
    // Two page loads: the first failed and the watch tried again.
    const bool retried = (*restarted)->wait_for_requests("/", 2, kWait);
    (*restarted)->set_faults({});
    const bool back = watch.wait_for([](const std::string& out) {
      const std::string title = "=== Account Status ===";
      const auto first = out.find(title);
      return first != out.npos && out.find(title, first + 1) != out.npos;
    });
    // The server goes first (see above): its push channel must not outlive it under TSan.
    restarted->reset();
    const int status = watch.stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(retried && back) << err;
    EXPECT_EQ(status, 0);
    EXPECT_THAT(err, HasSubstr(c.told));
    EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
  }
}

/// The status line of the watch's last drawing (terminal mode).
std::string last_status_line(const std::string& out) {
  const auto draw = out.rfind("\x1b[H\x1b[J");
  if (draw == std::string::npos || out.size() < 2) return {};
  const auto end = out.size() - 1;  // the status line's newline
  const auto start = out.rfind('\n', end - 1);
  if (start == std::string::npos || start < draw) return {};
  return out.substr(start + 1, end - start - 1);
}

TEST(WatchDxtrade, ADeadPushChannelIsPingedThenGivenUpAndTheWatchReconnects) {
  auto scenario = dx::load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  ASSERT_TRUE(scenario) << scenario.error();
  scenario->heartbeat_ms = 0;  // a quiet platform: only the pongs keep the channel alive
  auto server = dx::SimDxtrade::start(*scenario);
  ASSERT_TRUE(server) << server.error();
  Config config;
  config.broker.base_url = (*server)->base_url();
  auto store = paper_credentials();
  auto timings = short_timings();
  timings.ping_after = 150ms;
  timings.lost_after = 300ms;
  Connector connect = [=](const ConnectObserver& observer) {
    return dxtrade::connect(config, timings, *store, observer);
  };

  ::testing::internal::CaptureStderr();
  WatchRun watch({.report = Report::Status, .terminal = true}, connect);
  ASSERT_TRUE(watch.wait_for([](const std::string& out) { return !out.empty(); }));
  // The quiet channel is pinged and answers: the status line tells the silence, then clears
  // at the pong, and the channel is not given up.
  const bool answered = watch.wait_for([](const std::string& out) {
    return out.find("| no data since ") != out.npos && out.find("reconnect") == out.npos &&
           last_status_line(out).find("no data since") == std::string::npos;
  });
  // Now the platform is a dead peer: no frame, no pong.
  (*server)->silence_push_channels();
  const std::regex silent(
      "Last update \\d\\d:\\d\\d:\\d\\d \\| no data since \\d\\d:\\d\\d:\\d\\d");
  const bool shown = watch.wait_for(
      [&](const std::string& out) { return std::regex_match(last_status_line(out), silent); });
  // Given up: the status line says so, then the reconnect's drawing has no connection news.
  const bool lost = watch.wait_for([](const std::string& out) {
    return out.find("| connection lost, reconnecting in ") != out.npos;
  });
  const bool back = watch.wait_for([](const std::string& out) {
    return out.find("| reconnecting\n") != out.npos &&
           last_status_line(out).find("reconnect") == std::string::npos;
  });
  const auto logins = (*server)->requests("/api/auth/login").size();
  server->reset();  // the server goes first (see above)
  EXPECT_EQ(watch.stop(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered) << watch.output() << err;
  EXPECT_TRUE(shown && lost && back) << watch.output() << err;
  EXPECT_THAT(err,
              HasSubstr("[watch] connection lost: push channel: nothing received for 0.3 s\n"));
  EXPECT_EQ(logins, 2u);
}

/// The whole report of `state`, as a watch without the row cache would print it.
std::string whole_report(const WatchOptions& options, const AppState& state) {
  if (options.json) return report_json_line(options.report, state) + "\n";
  std::ostringstream out;
  print_report(options.report, state, out, options.layout);
  return out.str();
}

Order listed_order(std::string id, std::string status, double quantity) {
  return Order{.account = "A",
               .orderId = std::move(id),
               .type = "LIMIT",
               .instrument = "AAPL",
               .status = std::move(status),
               .side = "BUY",
               .quantity = quantity,
               .limitPrice = 150.25};
}

OrdersUpdated put_order(std::string account, std::size_t slot, Order order) {
  return OrdersUpdated{std::move(account), {std::move(order)}, OrderListChange::put, slot};
}

// Whatever the events, the report the watch keeps is the one the whole state prints, and it is
// given again only when an event may have changed it.
TEST(WatchReport, EqualsTheWholeReportAfterEachEvent) {
  AccountsUpdated accounts{{Account{.id = "A"}, Account{.id = "B"}}, Account{.id = "A"}};
  AccountsUpdated other_current{{Account{.id = "A"}, Account{.id = "B"}}, Account{.id = "B"}};
  const std::vector<std::pair<const char*, BrokerEvent>> events{
      {"the list",
       OrdersUpdated{"A", {listed_order("1", "WORKING", 1), listed_order("2", "PENDING", 2)}}},
      {"a put in place", put_order("A", 0, listed_order("1", "PARTIALLY_FILLED", 1))},
      {"a put at the end", put_order("A", 2, listed_order("3", "WORKING", 3))},
      {"a put past the end", put_order("A", 7, listed_order("4", "WORKING", 4))},
      {"an erase in the middle", OrdersUpdated{"A", {}, OrderListChange::erase, 1}},
      {"an erase past the end", OrdersUpdated{"A", {}, OrderListChange::erase, 9}},
      {"another account's change", put_order("B", 0, listed_order("x", "WORKING", 9))},
      {"metrics", MetricsUpdated{"A", AccountMetrics{.equity = 1000.0}}},
      {"positions", PositionsUpdated{"A", {Position{.quantity = 5.0, .symbol = "AAPL"}}}},
      {"a quote", QuoteUpdated{PriceQuote{.symbol = "AAPL", .bid = 1.0}}},
      {"an erase of the last", OrdersUpdated{"A", {}, OrderListChange::erase, 2}},
      {"another current account", other_current},
      {"a put into the empty list", put_order("B", 0, listed_order("5", "WORKING", 5))},
      {"the empty list", OrdersUpdated{"", {}}},
      {"an empty account's put", put_order("", 0, listed_order("6", "WORKING", 6))},
  };
  for (const Report kind : {Report::Status, Report::Positions, Report::Orders, Report::Accounts}) {
    for (const bool json : {false, true}) {
      for (const Layout layout : {Layout::Normal, Layout::Wide}) {
        WatchOptions options;
        options.report = kind;
        options.json = json;
        options.layout = layout;
        SCOPED_TRACE(testing::Message() << "report " << static_cast<int>(kind) << " json " << json
                                        << " wide " << (layout == Layout::Wide));
        AppState state;
        state.apply(accounts);
        WatchReport report(options);
        std::optional<std::string> shown = report.take(state);
        ASSERT_TRUE(shown.has_value()) << "the first report is always given";
        EXPECT_EQ(*shown, whole_report(options, state));
        EXPECT_EQ(report.take(state), std::nullopt) << "nothing changed";
        for (const auto& [name, event] : events) {
          SCOPED_TRACE(name);
          report.apply(state, event);
          if (auto text = report.take(state)) shown = std::move(text);
          EXPECT_EQ(*shown, whole_report(options, state));
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmo::cli
