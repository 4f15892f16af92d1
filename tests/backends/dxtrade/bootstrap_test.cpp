// dxtrade::connect against an in-process platform: login, push channel, the account switch
// and its settle window, the re-opened channel, the live-account guard and the default stock
// route. This executable runs with VELMO_DEBUG set, so the "[connect]" lines are checked, and
// so is the absence of every secret from standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "bounded_wait.h"
#include "dxtrade/api/handle.h"
#include "dxtrade/push/channel.h"
#include "dxtrade_test_server.h"
#include "memory_credential_store.h"
#include "push_test_support.h"
#include "velmo/credentials.h"
#include "velmo/debug.h"
#include "velmo/dxtrade/connect.h"

namespace velmo::dxtrade {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using velmo::testing::DxTradeTestServer;
using velmo::testing::PushEnd;
using velmo::testing::PushPeer;
using velmo::testing::RecordedRequest;
using velmo::testing::ScriptedResponse;
using namespace velmo::dxtrade::testing;

// These values are distinctive on purpose: connect_to searches standard error for each of them,
// and none would turn up there by chance.
constexpr const char* kUser = "trader-7@example.com";
constexpr const char* kPassword = "pa55-Secret-word";
constexpr const char* kCsrf = "csrf-token-91f3";
constexpr const char* kPageCookie = "page-cookie-5ab1";
constexpr const char* kLoginCookie = "login-cookie-77c2";
constexpr const char* kSwitchCookie = "switch-cookie-0d9e";

// The table maps an account id to its routes by kind, such as {"A": {"STOCK": "ROUTE-A"}}. A row
// for another account does not count for the one in use.
std::string routes_message(const json& table) {
  return envelope("ZODU_DEFAULT_BROKERAGE_ROUTING", {{"defaultRoutes", table}});
}

// An empty object still counts as settings received, which differs from sending no such message at
// all; the route tests depend on that difference.
std::string settings_message(const json& settings) {
  return envelope("USER_SETTINGS", {{"settings", settings}});
}

std::string destinations_message(const std::vector<std::string>& codes) {
  return envelope("SHORT_LOCATE_DESTINATIONS", {{"destinationCodes", codes}});
}

// Only the id varies, because the tests tell requests apart by id alone.
std::string locate_message(const std::string& id) {
  return envelope("SHORT_LOCATE_UPDATE",
                  {{"id", id}, {"symbol", "XYZ"}, {"destination", "LOCA"}, {"quantity", 50}});
}

// The platform: the login page and call, the switch (which opens gate 1, so the first push
// connection can answer it), the user-settings call, and one push script per connection.
struct Platform {
  DxTradeTestServer server;
  // Held by the handlers while they read the fields below. The tests set those fields before they
  // connect, so they need no lock themselves.
  std::mutex mutex;
  int settings_status = 200;
  // Takes effect when the switch is called, so the first upgrade succeeds and only the re-opened
  // channel is refused.
  bool refuse_upgrade_after_switch = false;
  std::vector<std::function<void(PushPeer&)>> scripts;

  // Both callbacks keep this pointer, so a Platform has to stay where it was built; its mutex
  // already rules out copies and moves.
  Platform() {
    // The page, the login and the switch each set a cookie with a name of its own, so the Cookie
    // header of a later request shows which of these steps came before it.
    server.set_handler([this](const RecordedRequest& r) -> ScriptedResponse {
      if (r.method == "GET" && r.target == "/") {
        return {200,
                {{"Set-Cookie", std::string("JSESSIONID=") + kPageCookie + "; Path=/"}},
                fmt::format(R"(<html><meta name="csrf" content="{}"></html>)", kCsrf)};
      }
      if (r.method == "POST" && r.target == "/api/auth/login") {
        return {200,
                {{"Set-Cookie", std::string("DXTFID=") + kLoginCookie + "; HttpOnly"}},
                R"({"loginInfoTO":{"successful":true}})"};
      }
      if (r.method == "POST" && r.target.starts_with("/api/accounts/switch?accountId=")) {
        std::lock_guard lock(mutex);
        // Set before the gate opens and before the answer leaves, so the client cannot start its
        // second upgrade ahead of the refusal.
        if (refuse_upgrade_after_switch) server.refuse_upgrades(403);
        // Releases a push script that waits for gate 1. This happens before the 200 is returned,
        // so a push may reach the client before the answer to its call does.
        server.open_gate();
        return {200, {{"Set-Cookie", std::string("DXSWITCH=") + kSwitchCookie}}, "{}"};
      }
      if (r.method == "PUT" && r.target == "/api/userSettings") {
        std::lock_guard lock(mutex);
        return {settings_status, {}, "settings stored"};
      }
      // An unexpected request gets a 404 and still appears in request_lines, where the exact
      // comparisons catch it.
      return {404, {}, "no route " + r.target};
    });
    server.set_push_script([this](PushPeer& peer) {
      std::function<void(PushPeer&)> script;
      {
        std::lock_guard lock(mutex);
        if (scripts.empty()) return;
        // Connection n runs script n, and later connections repeat the last one: with two scripts,
        // index 2 gives min(2, 1) = 1. The script is copied so that it can run after the lock is
        // released.
        script = scripts[std::min<std::size_t>(static_cast<std::size_t>(peer.index()),
                                               scripts.size() - 1)];
      }
      // Must run without the lock: a script may wait for gate 1, and the switch handler needs the
      // same mutex to open it. Holding the lock here would block both.
      script(peer);
    });
  }

  Config config(std::optional<std::string> account_id, bool allow_live = false) const {
    Config c;
    c.broker.broker_type = BrokerType::Dxtrade;
    // The extra slashes check that the base URL is normalised; the handle is later expected to
    // report it without them.
    c.broker.base_url = server.base_url() + "//";
    c.account.id = std::move(account_id);
    c.account.allow_live = allow_live;
    return c;
  }

  // "METHOD target" of every request, in order (the push channel's query cut off).
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : server.requests()) {
      std::string target = r.target;
      // Only the push channel's query is cut. The accountId of a switch stays, so the tests can
      // see which account was asked for.
      if (const auto query = target.find("?X-Atmosphere"); query != std::string::npos) {
        target.resize(query);
      }
      lines.push_back(r.method + " " + target);
    }
    return lines;
  }
};

struct Connected {
  // Either the session or the reason connect failed. Tests check it before they use anything
  // inside.
  std::expected<BrokerSession, Error> session;
  std::string stderr_text;

  // Call only after session is known to hold a value. The cast relies on the session having been
  // made by the dxtrade connect.
  DxTradeHandle& handle() const { return static_cast<DxTradeHandle&>(*session->handle); }
};

// Every bootstrap test connects through here, so the search for leaked secrets also covers the
// runs that are meant to fail.
Connected connect_to(Platform& platform, const Config& config, Timings timings = short_timings(),
                     const ConnectObserver& observer = {}) {
  MemoryCredentialStore store;
  EXPECT_TRUE(store.set_secret("username", kUser));
  EXPECT_TRUE(store.set_secret("password", kPassword));
  ::testing::internal::CaptureStderr();
  // A connect that hangs is most likely blocked on the server. The second callback cuts the
  // server's connections, which ends such a wait.
  auto session = within(
      "connect", 60s, [&] { return connect(config, timings, store, observer); },
      [&] { platform.server.drop_connections(); });
  // The capture ends here, so stderr_text holds what connect wrote and nothing that the stream
  // writes later.
  Connected out{std::move(session), ::testing::internal::GetCapturedStderr()};
  for (const char* secret : {kUser, kPassword, kCsrf, kPageCookie, kLoginCookie, kSwitchCookie}) {
    EXPECT_THAT(out.stderr_text, Not(HasSubstr(secret)));
  }
  // Server text in the lines is escaped: nothing in them can steer the terminal.
  EXPECT_THAT(out.stderr_text, Not(HasSubstr("\x1b")));
  return out;
}

// ---- switching to the configured account ------------------------------------------------

// The configured account B is not the session's current A: switch, settle (the pushes the
// switch causes are read), close the first channel and open a second with the switch's
// cookies. Short-locate lists the second channel does not repeat are carried over.
TEST(Bootstrap, SwitchesToTheConfiguredAccountAndReopensTheChannel) {
  struct Case {
    const char* name;
    std::vector<std::string> second_locates;  // extra messages of the second channel
    std::vector<std::string> destinations;
    std::vector<std::string> requests;
    // Whether the log must report that the first channel's list was carried over; the two lists
    // are decided separately.
    bool merged_destinations;
    bool merged_requests;
  };
  // The first channel leaves destinations LOC1 and LOC2 and request R1. For each list, the second
  // channel's own data wins and the saved one fills in only where it sent none, so the third case
  // ends with NEW beside R1.
  const Case cases[] = {
      {"second channel without short-locate data: carried over",
       {},
       {"LOC1", "LOC2"},
       {"R1"},
       true,
       true},
      {"second channel with its own: kept",
       {destinations_message({"NEW"}), locate_message("R2")},
       {"NEW"},
       {"R2"},
       false,
       false},
      {"second channel with destinations only: the requests are carried over alone",
       {destinations_message({"NEW"})},
       {"NEW"},
       {"R1"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.scripts = {
        [](PushPeer& peer) {
          // The tracking id is a part of its own in front of the messages. The second channel
          // sends a different one, so the handle's value shows which channel it belongs to.
          peer.send(std::string(kTrackingId) + "|" +
                    frame({accounts_message(account("A"), {account("A"), account("B")}),
                           destinations_message({"LOC1", "LOC2"})}));
          // Holds the next pushes back until the client has asked for the switch, so they arrive
          // in the settle window and not with the first snapshot.
          ASSERT_TRUE(peer.wait_gate(1, 20s));  // the switch call
          // The confirmation empties the request list; this one comes after it.
          peer.send(
              frame({switched_message("B"), metrics_message("B", 777), locate_message("R1")}));
        },
        [&c](PushPeer& peer) {
          // The equity here is 888, against 777 on the first channel, so the final state shows
          // which channel it was read from.
          std::vector<std::string> burst = {
              accounts_message(account("B"), {account("A"), account("B")}),
              routes_message({{"A", {{"STOCK", "ROUTE-A"}}}, {"B", {{"STOCK", "ROUTE-B"}}}}),
              settings_message({{"THEME", "dark"}}), metrics_message("B", 888)};
          burst.insert(burst.end(), c.second_locates.begin(), c.second_locates.end());
          peer.send(std::string(kSecondTrackingId) + "|" + frame(burst));
          // Gate openings add up over the whole server: the switch made the first and the test
          // makes the second.
          ASSERT_TRUE(peer.wait_gate(2, 20s));  // the test, after starting the stream
          peer.send(frame({envelope("ORDERS", json::array(), "B")}));
        },
    };
    auto connected = connect_to(platform, platform.config("B"));
    ASSERT_TRUE(connected.session) << connected.session.error().to_string();
    const AppState& state = connected.session->state;

    // The second connector request must follow the switch, and no PUT may appear, since the route
    // goes out over the push channel.
    EXPECT_THAT(platform.request_lines(),
                ElementsAre("GET /", "POST /api/auth/login", "GET /client/connector",
                            "POST /api/accounts/switch?accountId=B", "GET /client/connector"));
    const auto upgrades = platform.server.upgrades();
    ASSERT_EQ(upgrades.size(), 2u);
    ASSERT_FALSE(upgrades[0].values("Cookie").empty());
    ASSERT_FALSE(upgrades[1].values("Cookie").empty());
    // The switch cookie separates the two upgrades: the first was made before that cookie existed,
    // and the second must carry it or it would not belong to the switched session.
    EXPECT_THAT(upgrades[0].values("Cookie")[0], Not(HasSubstr("DXSWITCH")));
    EXPECT_THAT(upgrades[1].values("Cookie")[0],
                HasSubstr(std::string("DXSWITCH=") + kSwitchCookie));
    // The client has to close the old channel itself; a connection that merely broke would be
    // reported as a different end.
    EXPECT_EQ(platform.server.wait_for_push_end(0, 10s), PushEnd::ClientClosed);

    ASSERT_TRUE(state.current_account);
    EXPECT_EQ(state.current_account->id, "B");
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 888);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.short_locate_destinations, c.destinations);
    std::vector<std::string> request_ids;
    for (const auto& r : state.short_locate_requests) request_ids.push_back(r.id);
    EXPECT_EQ(request_ids, c.requests);
    const std::string merge_destinations =
        "[connect] Merging 2 saved short locate destinations from pre-switch WS\n";
    const std::string merge_requests =
        "[connect] Merging 1 saved short locate requests from pre-switch WS\n";
    // Compares presence with the flag, so a merge line that should not be there fails just like a
    // missing one.
    EXPECT_EQ(connected.stderr_text.find(merge_destinations) != std::string::npos,
              c.merged_destinations)
        << connected.stderr_text;
    EXPECT_EQ(connected.stderr_text.find(merge_requests) != std::string::npos, c.merged_requests)
        << connected.stderr_text;
    // Also rules out a merge line with some other count, which the two exact texts would not find.
    if (!c.merged_destinations && !c.merged_requests) {
      EXPECT_THAT(connected.stderr_text, Not(HasSubstr("Merging")));
    }

    const DxTradeHandle& handle = connected.handle();
    EXPECT_EQ(handle.base_url(), platform.server.base_url());
    EXPECT_EQ(handle.csrf_token(), kCsrf);
    EXPECT_EQ(handle.tracking_id(), kSecondTrackingId);
    EXPECT_EQ(handle.account_id(), "B");
    // The table has rows for both accounts, so this fails if the route is looked up for the
    // account before the switch.
    EXPECT_EQ(handle.default_stock_route(), "ROUTE-B");
    EXPECT_EQ(handle.cookies().cookies.at("DXSWITCH"), kSwitchCookie);

    // The streamer carries on with the second channel.
    ASSERT_NE(connected.session->streamer, nullptr);
    // start is called on an rvalue: it uses up the streamer, and from here on the events come from
    // the returned receiver.
    auto started = std::move(*connected.session->streamer).start();
    ASSERT_TRUE(started);
    // Opened only after the stream has started, so the ORDERS message is read by the stream and
    // not during the bootstrap.
    platform.server.open_gate();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<BrokerEvent> event;
    // Heartbeats may come in between and are skipped. All rounds share one deadline, so they
    // cannot prolong the wait, and an empty event ends the loop as well.
    do {
      event = started->receiver.recv_until(deadline).first;
    } while (event && std::holds_alternative<Heartbeat>(*event));
    ASSERT_TRUE(event && std::holds_alternative<OrdersUpdated>(*event));
    EXPECT_EQ(std::get<OrdersUpdated>(*event).account_id, "B");

    // The route of B was missing from the user's settings: one SAVE_USER_SETTINGS on the push
    // channel (the server reads it once its script is done), nothing over REST.
    const std::string saved =
        R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_B STOCK":"ROUTE-B"}},"type":"SAVE_USER_SETTINGS"})";
    ASSERT_TRUE(platform.server.wait_for_pushes(1, 10s));
    // Exactly one push is expected, so a repeated or additional write fails too.
    EXPECT_THAT(platform.server.pushes(), ElementsAre(saved));
    // The settings sent above hold only THEME, so the user counts as having no stock route. The
    // key is made of the prefix, the account id and " STOCK".
    for (const char* line :
         {"[connect] default_stock_route=Some(\"ROUTE-B\") user_has_stock_route=false\n",
          "[connect] USER_SETTINGS missing STOCK route — setting DEFAULT_ORDER_ROUTE_B "
          "STOCK=ROUTE-B\n",
          "[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n"}) {
      EXPECT_THAT(connected.stderr_text, HasSubstr(line));
    }
    EXPECT_THAT(connected.stderr_text, HasSubstr("[ws] Writing user settings: " + saved + "\n"));

    {
      // Moving the receiver into this inner scope destroys it at the closing brace, before the
      // join below. With the receiver alive the thread would have no reason to end.
      auto gone = std::move(started->receiver);
    }
    // It ends at its next send.
    velmo::test::join_within(started->thread, "the stream thread to end once its receiver went");
  }
}

// Without a configured account the session's current account is the target: the switch and
// the settle still happen (and what they push is applied), the channel is not re-opened.
TEST(Bootstrap, NoConfiguredAccountSwitchesToTheCurrentOneWithoutReopening) {
  Platform platform;
  // One script is enough here; a second connection would show up in the request list below.
  platform.scripts = {[](PushPeer& peer) {
    peer.send(
        frame({accounts_message(account("A"), {account("A")}),
               routes_message({{"A", {{"STOCK", "ROUTE-A"}}}}), settings_message(json::object())}));
    ASSERT_TRUE(peer.wait_gate(1, 20s));
    // Sent only after the switch call, so the equity of 555 can reach the state only if the settle
    // window is read.
    peer.send(frame({switched_message("A"), metrics_message("A", 555)}));
  }};
  auto connected = connect_to(platform, platform.config(std::nullopt));
  ASSERT_TRUE(connected.session) << connected.session.error().to_string();
  // A single connector request shows that the first channel stays in use after the switch.
  EXPECT_THAT(platform.request_lines(),
              ElementsAre("GET /", "POST /api/auth/login", "GET /client/connector",
                          "POST /api/accounts/switch?accountId=A"));
  const AppState& state = connected.session->state;
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 555);
  EXPECT_EQ(connected.handle().account_id(), "A");
  EXPECT_EQ(connected.handle().default_stock_route(), "ROUTE-A");
  ASSERT_TRUE(platform.server.wait_for_pushes(1, 10s));
  // The settings were an empty object, which means the user has no route, so the one from the
  // table is written for account A.
  EXPECT_THAT(platform.server.pushes()[0], HasSubstr(R"("DEFAULT_ORDER_ROUTE_A STOCK":"ROUTE-A")"));
}

// A switch that the platform answers with 200 but does not carry out leaves the session on
// another account: the connect fails instead of showing that account's figures.
TEST(Bootstrap, ConfiguredAccountTheSessionDoesNotEndOnFailsTheConnect) {
  Platform platform;
  // Both channels send this same snapshot: A is current and B is merely listed, so B being known
  // to the login is not enough to succeed.
  const auto still_on_a = [](PushPeer& peer) {
    peer.send(std::string(kTrackingId) + "|" +
              frame({accounts_message(account("A"), {account("A"), account("B")})}));
  };
  platform.scripts = {[&](PushPeer& peer) {
                        still_on_a(peer);
                        // After the gate the script ends without a confirmation of the switch,
                        // although the HTTP call was answered with 200.
                        ASSERT_TRUE(peer.wait_gate(1, 20s));  // the switch call
                      },
                      still_on_a};
  auto connected = connect_to(platform, platform.config("B"));
  ASSERT_FALSE(connected.session);
  // The message lists both accounts, including B, because it is built from what the login
  // reported.
  EXPECT_EQ(connected.session.error().to_string(),
            "config error: account B is not managed by this login (available: A, B)");
  EXPECT_THAT(platform.server.pushes(), IsEmpty()) << "no route written for another account";
}

// ---- the live-account guard -------------------------------------------------------------

// Only an account that says it is paper money passes without allow_live; one that does not
// say (paperMoney absent or null) is refused like a live one.
TEST(Bootstrap, LiveAccountGuard) {
  struct Case {
    const char* name;
    // Covers four situations: true, false, JSON null for an account that does not say, and no
    // value when there is no account at all.
    std::optional<json> paper;  // none: no current account
    bool allow_live;
    std::optional<std::string> refusal;
  };
  const std::string tail = ". Set allow_live = true to trade on live accounts.";
  // The refusals show the difference: a live account is reported as Some(false), while an unknown
  // one and a missing account both give None.
  const Case cases[] = {
      {"paper account", json(true), false, std::nullopt},
      {"live account", json(false), false,
       "live account guard: account A is not a paper account (paperMoney=Some(false))" + tail},
      {"paperMoney absent", json(nullptr), false,
       "live account guard: account A is not a paper account (paperMoney=None)" + tail},
      {"live account allowed", json(false), true, std::nullopt},
      {"no current account", std::nullopt, false,
       "live account guard: account unknown is not a paper account (paperMoney=None)" + tail},
      {"no current account allowed", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    std::optional<json> current;
    // Stays empty when there is no account, and the snapshot then carries an empty account list as
    // well.
    if (c.paper) current = account("A", *c.paper);
    platform.scripts = {[&](PushPeer& peer) {
      peer.send(frame(
          {accounts_message(current, current ? std::vector<json>{*current} : std::vector<json>{}),
           routes_message({{"A", {{"STOCK", "ROUTE-A"}}}})}));
    }};
    auto connected = connect_to(platform, platform.config(std::nullopt, c.allow_live));
    if (c.refusal) {
      ASSERT_FALSE(connected.session);
      EXPECT_TRUE(connected.session.error().is<Error::LiveAccountGuard>());
      EXPECT_EQ(connected.session.error().to_string(), *c.refusal);
      // A refused connect must not have changed the user's settings, so the guard has to come
      // before the route is written.
      EXPECT_THAT(platform.server.pushes(), IsEmpty());
    } else {
      ASSERT_TRUE(connected.session) << connected.session.error().to_string();
    }
    const auto lines = platform.request_lines();
    // The page, the login and the push channel make three requests and the switch is the fourth.
    // The count holds for refused accounts too, so the guard acts after the switch.
    EXPECT_EQ(lines.size(), current ? 4u : 3u) << "a switch only when there is a target";
    // Without an account there is nothing to look up a route for, so the row for A in the table
    // must not be used and nothing may be written.
    if (!current && c.allow_live) {
      EXPECT_EQ(connected.handle().account_id(), std::nullopt);
      EXPECT_EQ(connected.handle().default_stock_route(), std::nullopt);
      EXPECT_THAT(platform.server.pushes(), IsEmpty());
    }
  }
}

// ---- the default stock route ------------------------------------------------------------

TEST(Bootstrap, DefaultStockRoute) {
  struct Case {
    const char* name;
    json routes;
    json settings;
    std::optional<std::string> written;  // the route written, if any
    std::optional<std::string> default_route;
  };
  // Two separate results are checked. The handle's default is the broker's route even if the user
  // has one: ROUTE-A, not MINE. SMART steps in only when neither side has a stock route; with MINE
  // set and no broker route the default stays empty.
  const Case cases[] = {
      {"the user has a route: nothing written",
       {{"A", {{"STOCK", "ROUTE-A"}}}},
       {{"DEFAULT_ORDER_ROUTE_A STOCK", "MINE"}},
       std::nullopt,
       "ROUTE-A"},
      {"the user has a route, the broker none",
       json::object(),
       {{"DEFAULT_ORDER_ROUTE_A STOCK", "MINE"}},
       std::nullopt,
       std::nullopt},
      {"no route anywhere: SMART",
       {{"B", {{"STOCK", "ROUTE-B"}}}},
       json::object(),
       "SMART",
       "SMART"},
      {"a route name that would steer the terminal",
       {{"A", {{"STOCK", "R\x1b]0;x\x07"}}}},
       json::object(),
       R"(R\u001b]0;x\u0007)",
       "R\x1b]0;x\x07"},
      {"a row without STOCK: SMART",
       {{"A", {{"OPTION", "OPT"}}}},
       json::object(),
       "SMART",
       "SMART"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.scripts = {[&](PushPeer& peer) {
      peer.send(frame({accounts_message(account("A"), {account("A")}), routes_message(c.routes),
                       settings_message(c.settings)}));
    }};
    // For the route name with an escape character, connect_to also checks that no raw ESC reached
    // standard error.
    auto connected = connect_to(platform, platform.config("A"));
    ASSERT_TRUE(connected.session) << connected.session.error().to_string();
    EXPECT_EQ(connected.handle().default_stock_route(), c.default_route);
    if (c.written) {
      ASSERT_TRUE(platform.server.wait_for_pushes(1, 10s));
      // The keys come in alphabetical order, body before type, and the text has no blanks; the
      // comparison is exact.
      EXPECT_THAT(platform.server.pushes(),
                  ElementsAre(R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_A STOCK":")" +
                              *c.written + R"("}},"type":"SAVE_USER_SETTINGS"})"));
    } else {
      EXPECT_THAT(platform.server.pushes(), IsEmpty());
      // The log states the reason, so an empty push list is tied to the user's own route and not
      // to some other cause.
      EXPECT_THAT(connected.stderr_text, HasSubstr("user_has_stock_route=true\n"));
    }
    // With the channel open the REST call must not be used, whether or not a route was written.
    for (const auto& line : platform.request_lines()) EXPECT_THAT(line, Not(StartsWith("PUT")));
  }
}

// The push channel is gone when the route is written (the platform drops it once every
// window has passed: the observer hears of the route just before it is written): the REST
// call takes over, with exactly its three headers (and the client's Host, User-Agent,
// Content-Length). Its failure is only a warning.
TEST(Bootstrap, RestFallbackForTheRoute) {
  struct Case {
    int status;
    std::string line;
  };
  // The second text stops after "from " because the URL that follows holds a port that changes
  // from run to run.
  const Case cases[] = {
      {200, "[connect] userSettings REST response: settings stored\n"},
      {403, "[connect] WARNING: Could not set default stock route via REST: HTTP 403 from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Platform platform;
    platform.settings_status = c.status;
    platform.scripts = {[](PushPeer& peer) {
      peer.send(frame({accounts_message(account("A"), {account("A")}),
                       routes_message({{"A", {{"STOCK", "ROUTE-A"}}}}),
                       settings_message(json::object())}));
      // Gate 1 was opened by the switch, so this waits for the second opening, which the observer
      // below makes.
      ASSERT_TRUE(peer.wait_gate(2, 20s));  // the route is about to be written
      // Ends the connection without a WebSocket close, which the server reports as Lost.
      peer.drop();
    }};
    ConnectObserver observer;
    observer.progress = [&](std::string_view phase) {
      // Compared with the exact phase text, including the ellipsis character. If that text
      // changes, gate 2 stays shut and the script's wait fails after 20 seconds.
      if (phase != "setting the default stock route…") return;
      platform.server.open_gate();
      // Waits until the channel is really gone, so the write that follows cannot still slip
      // through on it.
      EXPECT_EQ(platform.server.wait_for_push_end(0, 10s), PushEnd::Lost);
    };
    auto connected = connect_to(platform, platform.config("A"), short_timings(), observer);
    // Holds for both statuses: by now the session is usable, and a refused settings call must not
    // cost the user the connection.
    ASSERT_TRUE(connected.session) << connected.session.error().to_string();
    EXPECT_EQ(connected.handle().default_stock_route(), "ROUTE-A");
    EXPECT_THAT(connected.stderr_text, HasSubstr("[connect] WS settings write failed: WebSocket "
                                                 "error: write: the push channel failed: "));
    EXPECT_THAT(connected.stderr_text, HasSubstr(" — trying REST fallback\n"));
    EXPECT_THAT(connected.stderr_text, HasSubstr(c.line));

    const auto requests = platform.server.requests();
    ASSERT_FALSE(requests.empty());
    // The settings call is the last step that talks to the platform, so it is the last request
    // recorded.
    const auto& put = requests.back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/api/userSettings");
    // Only the inner settings object is sent here; the body and type wrapper belongs to the push
    // channel.
    const std::string body = R"({"settings":{"DEFAULT_ORDER_ROUTE_A STOCK":"ROUTE-A"}})";
    EXPECT_EQ(put.body, body);
    // Names and order are exact, so the long browser header set of the other API calls must not
    // appear.
    EXPECT_THAT(put.header_names(), ElementsAre("Host", "User-Agent", "Content-Type",
                                                "X-CSRF-Token", "Cookie", "Content-Length"));
    EXPECT_THAT(put.values("Content-Type"), ElementsAre("application/json; charset=UTF-8"));
    EXPECT_THAT(put.values("X-CSRF-Token"), ElementsAre(kCsrf));
    ASSERT_FALSE(put.values("Cookie").empty());
    // The jar is read at the time of the call, so the cookie set by the switch is already in it.
    EXPECT_THAT(put.values("Cookie")[0], HasSubstr(std::string("DXSWITCH=") + kSwitchCookie));
    EXPECT_THAT(put.values("Content-Length"), ElementsAre(std::to_string(body.size())));
  }
}

// Without the platform's user settings nothing says the user has no route of their own, so
// none is written, neither on the push channel nor over REST.
TEST(Bootstrap, NoRouteWrittenWithoutTheUserSettings) {
  Platform platform;
  // Leaves out USER_SETTINGS altogether, where the other tests send at least an empty object.
  platform.scripts = {[](PushPeer& peer) {
    peer.send(frame({accounts_message(account("A"), {account("A")}),
                     routes_message({{"A", {{"STOCK", "ROUTE-A"}}}})}));
  }};
  auto connected = connect_to(platform, platform.config("A"));
  ASSERT_TRUE(connected.session) << connected.session.error().to_string();
  // The route is still known to the handle and can be used for orders; only writing it to the
  // user's settings is skipped.
  EXPECT_EQ(connected.handle().default_stock_route(), "ROUTE-A");
  // The channel ends with the session: then every push the client sent is recorded.
  connected.session = std::unexpected(Error::io("dropped"));
  // Waiting for the end matters: checked earlier, an empty list could just mean that a push had
  // not been read yet.
  ASSERT_NE(platform.server.wait_for_push_end(0, 10s), PushEnd::Open);
  EXPECT_THAT(platform.server.pushes(), IsEmpty());
  for (const auto& line : platform.request_lines()) EXPECT_THAT(line, Not(StartsWith("PUT")));
  EXPECT_THAT(connected.stderr_text, HasSubstr("[connect] no USER_SETTINGS from the platform: "
                                               "the STOCK route is left as it is\n"));
}

// ---- failures ---------------------------------------------------------------------------

TEST(Bootstrap, Failures) {
  struct Case {
    const char* name;
    // Runs after the scripts are set and before connect, so it can change the server or the
    // platform's flags.
    std::function<void(Platform&)> setup;
    // The position of the error in its variant, which lets a table name the expected kind as plain
    // data.
    std::size_t error_index;
    std::string text;
  };
  // Both give the same error text. They differ in time: the first is refused before any channel
  // exists, the second only after the switch.
  const Case cases[] = {
      {"first upgrade refused", [](Platform& p) { p.server.refuse_upgrades(403); },
       Error(Error::WebSocket{}).index(), "WebSocket error: upgrade: "},
      {"second upgrade refused", [](Platform& p) { p.refuse_upgrade_after_switch = true; },
       Error(Error::WebSocket{}).index(), "WebSocket error: upgrade: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.scripts = {[](PushPeer& peer) {
      // A is current and B is wanted, so the client must open a second channel, which the second
      // case needs.
      peer.send(frame({accounts_message(account("A"), {account("A"), account("B")})}));
    }};
    c.setup(platform);
    auto connected = connect_to(platform, platform.config("B"));
    ASSERT_FALSE(connected.session);
    EXPECT_EQ(connected.session.error().index(), c.error_index);
    EXPECT_THAT(connected.session.error().to_string(), StartsWith(c.text));
    // The text has to name the HTTP status, so the user can tell a refusal from a broken
    // connection.
    EXPECT_THAT(connected.session.error().to_string(), HasSubstr("403"));
  }
}

// A push channel that ends during the bootstrap fails the connect with what ended it: the
// state would lack what the platform had still to send. Nothing is written to the platform
// (no route from a state that may lack the user's settings).
TEST(Bootstrap, ChannelThatEndsDuringTheBootstrapFailsTheConnect) {
  struct Case {
    const char* name;
    std::vector<std::function<void(PushPeer&)>> scripts;
    std::string text;
    std::vector<std::string> requests;
  };
  const std::vector<std::string> login = {"GET /", "POST /api/auth/login", "GET /client/connector"};
  // Each expected list starts with the three login requests, and a case adds only what follows
  // them.
  auto with = [&](std::vector<std::string> more) {
    auto all = login;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Declared before the cases because their scripts borrow it; it outlives every platform that
  // runs them.
  const std::string burst = frame({accounts_message(account("A"), {account("A"), account("B")}),
                                   settings_message(json::object())});
  // The texts name the phase in which the channel ended, so each close must be noticed in its own
  // step and not in the next. A close carries its code and reason; for the dropped connection the
  // text ends at "(" because what follows depends on the transport.
  const Case cases[] = {
      {"closed before the accounts",
       {[](PushPeer& peer) { peer.close_with(1008, "too many sessions"); }},
       "WebSocket error: the push channel closed before the platform sent the accounts "
       "(code 1008: too many sessions)",
       login},
      {"closed while the first snapshot comes",
       {[&](PushPeer& peer) {
         peer.send(burst);
         peer.close_with(1011, "internal error");
       }},
       "WebSocket error: the push channel closed while the platform was sending the account's "
       "first snapshot (code 1011: internal error)",
       login},
      {"closed after the switch",
       {[&](PushPeer& peer) {
         peer.send(burst);
         ASSERT_TRUE(peer.wait_gate(1, 20s));  // the switch call
         peer.close_with(1001, "going away");
       }},
       "WebSocket error: the push channel closed while the platform was switching to account B "
       "(code 1001: going away)",
       with({"POST /api/accounts/switch?accountId=B"})},
      {"lost after the switch",
       {[&](PushPeer& peer) {
         peer.send(burst);
         ASSERT_TRUE(peer.wait_gate(1, 20s));
         peer.drop();
       }},
       "WebSocket error: the push channel closed while the platform was switching to account B (",
       with({"POST /api/accounts/switch?accountId=B"})},
      {"the re-opened channel closed before the accounts",
       {[&](PushPeer& peer) {
          peer.send(burst);
          ASSERT_TRUE(peer.wait_gate(1, 20s));
        },
        [](PushPeer& peer) { peer.close(); }},
       "WebSocket error: the push channel closed before the platform sent the accounts "
       "(code 1000)",
       with({"POST /api/accounts/switch?accountId=B", "GET /client/connector"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.scripts = c.scripts;
    // With the usual short windows, a window could run out before the close arrived, and the error
    // would then name a later phase.
    auto timings = short_timings();
    timings.settle_window = 5s;  // the close comes well within it
    timings.switch_settle_window = 5s;
    auto connected = connect_to(platform, platform.config("B"), timings);
    ASSERT_FALSE(connected.session);
    EXPECT_TRUE(connected.session.error().is<Error::WebSocket>());
    EXPECT_THAT(connected.session.error().to_string(), StartsWith(c.text));
    // Shows how far the bootstrap got: a channel that ends before the switch must stop it from
    // being sent, and one that ends after it must not be re-opened.
    EXPECT_EQ(platform.request_lines(), c.requests);
    EXPECT_THAT(platform.server.pushes(), IsEmpty());
  }
}

}  // namespace
}  // namespace velmo::dxtrade
