// The simulated DXtrade server in process, driven by a small Beast client: the login flow, the
// session cookies and CSRF checks, account switches, the push channel's framing and burst,
// settings written both ways, the recording and every fault knob.
#include <gtest/gtest.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <set>

#include "support/dx_client.h"

namespace velmo::sim::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::Cookies;
using testing::http_exchange;
using testing::HttpAnswer;
using testing::PushClient;
using testing::unframe;
using testing::utf16_length;
using testing::WebSession;

// kUser and kPassword have to match the credentials in the loaded scenario, because log_in sends
// them in every test that needs a session.
constexpr const char* kUser = "velmo.paper@example.com";
constexpr const char* kPassword = "paper-Pa55word!";
// The same token the login page hands out: the first test checks that the parsed token equals this
// one, so tests may send either kCsrf or the session's csrf_token.
constexpr const char* kCsrf = "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper";
// An order as the web client sends it.
constexpr const char* kOrder =
    R"({"accountId":"PAPER-1001","directExchange":false,"legs":[{"positionEffect":"OPENING",)"
    R"("ratioQuantity":1,"symbol":"NVDA"}],"limitPrice":120.5,"orderSide":"SELL",)"
    R"("orderType":"LIMIT","quantity":-5,"requestId":"gwt-uid-1234-t","timeInForce":"DAY"})";
// A settings key that the scenario's two initial settings do not contain. Saving it must therefore
// grow the settings from 2 to 3 entries, and a refused save must leave them at 2.
constexpr const char* kNewRoute = R"({"settings":{"DEFAULT_ORDER_ROUTE_PAPER-1001 STOCK":"X"}})";

// Loads the scenario file afresh and overrides its heartbeat. The long default of 5000 ms keeps
// heartbeats out of the way of tests that count raw messages one by one; tests about heartbeats or
// silence pass 20.
Scenario paper_scenario(int heartbeat_ms = 5000) {
  auto s = load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  // The error text is read only when the check fails, since gtest evaluates the streamed part on
  // failure alone. An expected that holds a value has no error to read.
  EXPECT_TRUE(s.has_value()) << s.error();
  // EXPECT does not stop the function, so after a failed load an empty Scenario stands in and the
  // failure is already on record.
  Scenario scenario = s.value_or(Scenario{});
  scenario.heartbeat_ms = heartbeat_ms;
  return scenario;
}

// Each test gets its own fixture and starts its own server through start, so accounts, books,
// settings and recordings begin from the scenario. Helpers take the WebSession explicitly, because
// some tests hold an old and a new one side by side.
class SimDxtradeTest : public ::testing::Test {
 protected:
  // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; without
  // that a test would go on with a null server_. Calling it again within one test replaces the
  // server. The default scenario is loaded anew on every call, as default arguments are evaluated
  // per call.
  void start(FaultSet faults = {}, Scenario scenario = paper_scenario()) {
    auto started = SimDxtrade::start(std::move(scenario), {.faults = faults});
    ASSERT_TRUE(started.has_value()) << started.error();
    // On a repeated start the new server is already running when this assignment destroys the old
    // one. Sessions and clients made before it belong to the old server and must not be carried
    // over.
    server_ = std::move(*started);
  }
  // Needs a successful start first, as it dereferences server_. It is asked again for each
  // request, so the helpers follow a server replaced in a loop.
  std::uint16_t port() const { return server_->port(); }
  WebSession log_in() { return testing::log_in(port(), kUser, kPassword); }

  HttpAnswer switch_to(const WebSession& s, const std::string& account) {
    // The session is const and is not updated here: the answer brings a new session cookie, which
    // the caller has to merge before using the session again.
    return http_exchange(port(), "POST", "/api/accounts/switch?accountId=" + account,
                         {{"X-CSRF-Token", s.csrf_token}, {"Cookie", s.cookies.header()}});
  }

  /// Reads framed messages until one of type `type`; their JSON in order (heartbeats and the
  /// tracking id skipped).
  std::vector<Json> read_until(PushClient& client, const std::string& type) {
    std::vector<Json> out;
    // The count bounds the loop when a channel keeps sending other things: with a 20 ms heartbeat,
    // fifty heartbeats end it after about a second instead of hanging the test.
    for (int i = 0; i < 50; ++i) {
      const auto read = client.read(5s);
      if (!read.text) {
        ADD_FAILURE() << "no " << type << (read.closed ? " (closed)" : " (timed out)");
        break;
      }
      const auto framed = unframe(*read.text);
      // A heartbeat unframes to "0" and the tracking id to 36 plain characters, so neither starts
      // with a brace. Text that cannot be unframed is passed over as well, and must be tested for
      // before the message is looked at.
      if (!framed || !framed->message.starts_with("{")) continue;
      out.push_back(Json::parse(framed->message));
      // The matching message is already in the list at this point, so callers find it with back(),
      // and everything before it is what the server sent first.
      if (out.back()["type"] == type) break;
    }
    return out;
  }

  /// The last message read_until read (the one of type `type` when it came); null JSON when
  /// nothing could be read (read_until has reported that).
  Json last_read_until(PushClient& client, const std::string& type) {
    // The vector is not const so that its last message can be moved out. A null result can still
    // be indexed by the caller: looking up a key on this non-const temporary yields null, and the
    // comparison fails instead of the test crashing.
    auto messages = read_until(client, type);
    return messages.empty() ? Json{} : std::move(messages.back());
  }

  /// One API call of a logged-in session (its cookies and CSRF token).
  HttpAnswer api(const WebSession& s, const std::string& method, const std::string& target,
                 const std::optional<std::string>& body = std::nullopt) {
    // The cookies are taken from the session as it stands at this call, so after an account switch
    // the answer's cookies must have been merged into it. Without a body argument the request is
    // sent with none.
    return http_exchange(port(), method, target,
                         {{"X-CSRF-Token", s.csrf_token}, {"Cookie", s.cookies.header()}}, body);
  }

  /// A push channel of the session, read past its burst (which ends with SHORT_LOCATE_ORDER
  /// in the paper scenario).
  void open_push_channel(PushClient& client, const WebSession& s) {
    // connect returns an error text, or nothing on success. As in start, the assertion leaves only
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
    // The burst has to be consumed here: it holds its own ORDERS and POSITIONS, and a later wait
    // for one of those types would otherwise return the burst's instead of the one a trading call
    // caused.
    read_until(client, "SHORT_LOCATE_ORDER");
  }

  // Null until start succeeds; the fixture owns the server and destroys it at the end of the test.
  std::unique_ptr<SimDxtrade> server_;
};

// Keeps the order of the messages, so one comparison checks both which types came and in which
// sequence. Each message must have a text "type": converting any other kind of value to a string
// throws.
std::vector<std::string> types(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const Json& m : messages) out.push_back(m["type"]);
  return out;
}

// Login takes two steps: the page gives a first session cookie and the CSRF token, then the JSON
// login gives a second session cookie plus dx-auth. The cookies in the WebSession are the merged
// result of both answers.
TEST_F(SimDxtradeTest, LoginPageCsrfTokenAndJsonLoginSetSessionCookies) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  EXPECT_EQ(s.page.status, 200);
  EXPECT_EQ(s.page.header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(s.csrf_token, kCsrf);
  // The count is asserted before element 0 is read, so a missing cookie ends the test cleanly
  // instead of indexing an empty list.
  ASSERT_EQ(s.page.set_cookies().size(), 1u);
  EXPECT_TRUE(s.page.set_cookies()[0].starts_with("JSESSIONID="));

  EXPECT_EQ(s.login.status, 200);
  // Both sides are parsed, so spacing and the like in the answer do not matter here.
  EXPECT_EQ(Json::parse(s.login.body), Json::parse(R"({"loginInfoTO":{"successful":true}})"));
  ASSERT_EQ(s.login.set_cookies().size(), 2u);
  EXPECT_TRUE(s.login.set_cookies()[1].starts_with("dx-auth="));
  // The login replaces the page's session cookie.
  Cookies page_only;
  page_only.merge(s.page);
  // The merged jar has one value per cookie name, so a value different from the page's shows that
  // the login's cookie took its place.
  EXPECT_NE(s.cookies.values.at("JSESSIONID"), page_only.values.at("JSESSIONID"));
  // Logging in already selects an account; no switch call is needed before the first push channel
  // or order.
  EXPECT_EQ(server_->current_account(), "PAPER-1001");
}

// Credentials that can be read but do not fit give 401; a missing member or a body that is not
// JSON gives 400. In both groups the answer must hold no cookie and no part of what was sent.
TEST_F(SimDxtradeTest, RefusedLoginsNeitherSetCookiesNorRepeatTheCredentials) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {R"({"password":"wrong","username":"velmo.paper@example.com"})", 401},
      {R"({"password":"paper-Pa55word!","username":"someone.else"})", 401},
      {R"({"username":"velmo.paper@example.com"})", 400},
      {"password=paper-Pa55word!", 400},
  };
  for (const Case& c : cases) {
    const auto answer = http_exchange(port(), "POST", "/api/auth/login", {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_TRUE(answer.set_cookies().empty()) << c.body;
    // Searching for fragments rather than the full values also catches an answer that repeats just
    // a piece of the user name or password.
    EXPECT_EQ(answer.body.find("velmo.paper"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("Pa55word"), std::string::npos) << answer.body;
  }
  // No account is current before a login has succeeded, so a value here would mean that one of the
  // refused calls had opened a session.
  EXPECT_FALSE(server_->current_account().has_value());
}

TEST_F(SimDxtradeTest, RoutesCheckSessionCookiesAndCsrfToken) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  const std::string cookies = s.cookies.header();
  // A Cookie header with the session cookie alone, built by hand, to show that dx-auth is required
  // too.
  const std::string without_auth = "JSESSIONID=" + s.cookies.values.at("JSESSIONID");
  struct Case {
    const char* what;
    std::string method, target;
    testing::Headers headers;
    int status;
  };
  // The statuses reveal the order of the checks. A good token without a session gives 401, a
  // session without a good token gives 403, and the settings call with a wrong token gives 403
  // although it has no body, so the token is checked before the body. An account that is not known
  // is 403, one that is not named is 400.
  const Case cases[] = {
      {"no cookie",
       "POST",
       "/api/accounts/switch?accountId=PAPER-1002",
       {{"X-CSRF-Token", kCsrf}},
       401},
      {"one of the two cookies",
       "POST",
       "/api/accounts/switch?accountId=PAPER-1002",
       {{"X-CSRF-Token", kCsrf}, {"Cookie", without_auth}},
       401},
      {"no CSRF token",
       "POST",
       "/api/accounts/switch?accountId=PAPER-1002",
       {{"Cookie", cookies}},
       403},
      {"wrong CSRF token",
       "PUT",
       "/api/userSettings",
       {{"X-CSRF-Token", "x"}, {"Cookie", cookies}},
       403},
      {"unknown account",
       "POST",
       "/api/accounts/switch?accountId=NOPE",
       {{"X-CSRF-Token", kCsrf}, {"Cookie", cookies}},
       403},
      {"missing account",
       "POST",
       "/api/accounts/switch",
       {{"X-CSRF-Token", kCsrf}, {"Cookie", cookies}},
       400},
      {"push channel without upgrade",
       "GET",
       testing::push_channel_target(),
       {{"Cookie", cookies}},
       400},
      {"unknown path", "GET", "/api/orders/nothing", {{"Cookie", cookies}}, 404},
      {"known path, other method", "GET", "/api/auth/login", {}, 405},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_exchange(port(), c.method, c.target, c.headers).status, c.status) << c.what;
  }
  // Several refused calls asked for PAPER-1002; the account chosen at login must still be the
  // current one.
  EXPECT_EQ(server_->current_account(), "PAPER-1001");
  PushClient anonymous;
  // An upgrade without cookies must fail in the handshake itself. connect reports that as text,
  // which is searched for the status.
  const auto refused = anonymous.connect(port(), "");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("status 401"), std::string::npos) << *refused;
}

// An account switch changes the session cookie, so the client has to carry the answer's cookie
// forward. The copy taken before the switch plays the client that did not.
TEST_F(SimDxtradeTest, SwitchGivesANewSessionCookieAndRetiresTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(start());
  WebSession s = log_in();
  // A copy, not a reference: merging the switch's answer into s below must leave these cookies as
  // they were.
  const WebSession before = s;
  const auto answer = switch_to(s, "PAPER-1002");
  EXPECT_EQ(answer.status, 200);
  ASSERT_EQ(answer.set_cookies().size(), 1u);
  s.cookies.merge(answer);
  EXPECT_NE(s.cookies.values.at("JSESSIONID"), before.cookies.values.at("JSESSIONID"));
  // Only the session cookie is renewed; dx-auth from the login stays valid across the switch.
  EXPECT_EQ(s.cookies.values.at("dx-auth"), before.cookies.values.at("dx-auth"));
  EXPECT_EQ(server_->current_account(), "PAPER-1002");

  // A client that did not keep the switch's cookie is not logged in any more.
  EXPECT_EQ(switch_to(before, "PAPER-1001").status, 401);
  // The same request that just failed with the old cookies succeeds with the merged ones, so the
  // 401 came from the cookie and not from the account.
  EXPECT_EQ(switch_to(s, "PAPER-1001").status, 200);
  EXPECT_EQ(server_->current_account(), "PAPER-1001");
}

// Reads the channel message by message without the skipping helpers, so that framing, count and
// order are all checked exactly.
TEST_F(SimDxtradeTest, PushChannelSendsTrackingIdThenTheFramedBurst) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);

  const auto first = client.read();
  ASSERT_TRUE(first.text.has_value());
  const auto id = unframe(*first.text);
  ASSERT_TRUE(id.has_value()) << *first.text;
  // length is the number written before the separator and message is the text after it. Checking
  // both shows that the marker is right for the tracking id as well.
  EXPECT_EQ(id->length, 36u);
  EXPECT_EQ(id->message.size(), 36u);

  std::vector<Json> burst;
  bool saw_non_ascii = false;
  // Nothing is skipped here, so a heartbeat among these eight reads would be taken for a burst
  // message. The scenario's default heartbeat of 5000 ms leaves time for the burst.
  for (int i = 0; i < 8; ++i) {
    const auto read = client.read();
    ASSERT_TRUE(read.text.has_value()) << i;
    const auto framed = unframe(*read.text);
    ASSERT_TRUE(framed.has_value()) << *read.text;
    // One message per WebSocket message, its length in UTF-16 code units.
    EXPECT_EQ(framed->length, utf16_length(framed->message));
    // Length and byte count differ only for non-ASCII text: "é" is one UTF-16 unit but two bytes
    // in UTF-8. Without at least one such message, a server that counted bytes would pass the
    // check above.
    saw_non_ascii = saw_non_ascii || framed->length != framed->message.size();
    burst.push_back(Json::parse(framed->message));
  }
  EXPECT_TRUE(saw_non_ascii) << "the scenario's account code has non-ASCII characters";
  // The order matters beyond this test: the helpers treat SHORT_LOCATE_ORDER as the end of the
  // burst, and later tests take the message before ORDERS to be POSITIONS.
  EXPECT_EQ(types(burst),
            (std::vector<std::string>{"ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS",
                                      "ZODU_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS",
                                      "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER"}));
  EXPECT_EQ(burst[0]["body"]["currentAccount"]["id"], "PAPER-1001");
  EXPECT_EQ(burst[0]["body"]["availableAccounts"].size(), 2u);
  EXPECT_EQ(burst[2]["accountId"], "PAPER-1001");
  EXPECT_EQ(burst[2]["body"].size(), 3u);
  EXPECT_EQ(burst[3]["body"].size(), 3u);
  EXPECT_EQ(burst[4]["body"]["defaultRoutes"],
            Json::parse(R"({"PAPER-1001":{"OPTION":"CBOE-PAPER","STOCK":"NSDQ-PAPER"}})"));

  // The recording holds the upgrade request with its headers in wire order, and the frames.
  ASSERT_TRUE(server_->wait_for_open_push_channels(1, 5s));
  // The filter compares the path without the query: the full target with its parameters is checked
  // separately below.
  const auto upgrades = server_->requests("/client/connector");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].status, 101);
  EXPECT_EQ(upgrades[0].target, testing::push_channel_target());
  EXPECT_EQ(upgrades[0].header("Cookie"), s.cookies.header());
  const auto pushes = server_->recording().pushes;
  // One tracking id and eight burst messages make 9. More is allowed, since a heartbeat may have
  // been sent by now.
  ASSERT_GE(pushes.size(), 9u);
  EXPECT_EQ(pushes[0].text, *first.text);
  EXPECT_EQ(server_->tracking_ids(), std::vector<std::string>{id->message});
  // The connection number ties a recorded frame to the upgrade request that opened its channel.
  EXPECT_EQ(pushes[0].connection, upgrades[0].connection);
}

// A channel opened before the switch stays open and is sent the new account's data, although the
// cookie it was opened with no longer opens a new one.
TEST_F(SimDxtradeTest, SwitchPushesAccountSwitchedAndTheNewAccountsData) {
  ASSERT_NO_FATAL_FAILURE(start());
  WebSession s = log_in();
  const std::string cookies_before_switch = s.cookies.header();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
  // Reads the first account's burst away, so that the list checked below starts with what the
  // switch caused.
  read_until(client, "SHORT_LOCATE_ORDER");

  const auto answer = switch_to(s, "PAPER-1002");
  ASSERT_EQ(answer.status, 200);
  s.cookies.merge(answer);
  // Reading stops at USER_SETTINGS, so anything the server sends after it is not covered by the
  // comparison.
  const auto after = read_until(client, "USER_SETTINGS");
  ASSERT_EQ(types(after), (std::vector<std::string>{
                              "ACCOUNT_SWITCHED", "ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS",
                              "ORDERS", "ZODU_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS"}));
  EXPECT_EQ(after[0]["body"]["accountId"], "PAPER-1002");
  EXPECT_EQ(after[1]["body"]["currentAccount"]["id"], "PAPER-1002");
  // Index 3 is POSITIONS. The second account holds 1 position where the first holds 3, so the body
  // cannot be the old account's.
  EXPECT_EQ(after[3]["body"].size(), 1u);

  // A new channel with the new cookies starts on the new account; one with the old cookies
  // is refused.
  PushClient stale;
  // A value from connect is an error, so this expects the refusal.
  EXPECT_TRUE(stale.connect(port(), cookies_before_switch).has_value());
  PushClient second;
  ASSERT_EQ(second.connect(port(), s.cookies.header()), std::nullopt);
  const auto burst = read_until(second, "USER_SETTINGS");
  ASSERT_FALSE(burst.empty());
  EXPECT_EQ(burst[0]["body"]["currentAccount"]["id"], "PAPER-1002");
}

// Both ways of saving end in the same place: the given keys are merged into the stored settings,
// and the whole result is pushed as USER_SETTINGS.
TEST_F(SimDxtradeTest, SettingsSavedOverThePushChannelOrRestComeBackAsUserSettings) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
  read_until(client, "SHORT_LOCATE_ORDER");

  // Wraps the settings object as the message's body. The client writes plain JSON, without the
  // length marker that the server puts before its own messages.
  const std::string save =
      std::string(R"({"body":)") + kNewRoute + R"(,"type":"SAVE_USER_SETTINGS"})";
  ASSERT_TRUE(client.write(save));
  const auto pushed = read_until(client, "USER_SETTINGS");
  ASSERT_FALSE(pushed.empty());
  // The message named one key, yet the push holds three: the scenario's two settings are kept and
  // the new one is added.
  EXPECT_EQ(pushed.back()["body"]["settings"],
            Json::parse(R"({"CHART_THEME":"dark","DEFAULT_ORDER_QUANTITY STOCK":"100",
                            "DEFAULT_ORDER_ROUTE_PAPER-1001 STOCK":"X"})"));
  // The recording keeps the client's text as it was sent, so it can be compared as a string rather
  // than as parsed JSON.
  EXPECT_EQ(server_->client_messages(), std::vector<std::string>{save});
  EXPECT_EQ(server_->user_settings().at("DEFAULT_ORDER_ROUTE_PAPER-1001 STOCK"), "X");

  const auto put = http_exchange(
      port(), "PUT", "/api/userSettings",
      {{"Content-Type", "application/json; charset=UTF-8"},
       {"X-CSRF-Token", kCsrf},
       {"Cookie", s.cookies.header()}},
      std::string(R"({"settings":{"DEFAULT_ORDER_ROUTE_PAPER-1002 STOCK":"SMART"}})"));
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(Json::parse(put.body)["settings"]["DEFAULT_ORDER_ROUTE_PAPER-1002 STOCK"], "SMART");
  // The REST save is announced on the open channel too, and not just in the answer to the PUT. One
  // more key brings the count from 3 to 4.
  const auto rest = read_until(client, "USER_SETTINGS");
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back()["body"]["settings"].size(), 4u);

  // A setting's value must be text. The number makes the whole call a 400, and the stored settings
  // stay at 4 entries.
  const auto bad = http_exchange(port(), "PUT", "/api/userSettings",
                                 {{"X-CSRF-Token", kCsrf}, {"Cookie", s.cookies.header()}},
                                 std::string(R"({"settings":{"A":1}})"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(server_->user_settings().size(), 4u);
}

// The 20 ms heartbeat runs all through this test, so each wait below has to tolerate heartbeats
// between the messages it looks for.
TEST_F(SimDxtradeTest, HeartbeatPartsAndPushesFromTheTest) {
  ASSERT_NO_FATAL_FAILURE(start({}, paper_scenario(20)));
  const WebSession s = log_in();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
  read_until(client, "SHORT_LOCATE_ORDER");
  bool heartbeat = false;
  for (int i = 0; i < 20 && !heartbeat; ++i) {
    const auto read = client.read(5s);
    ASSERT_TRUE(read.text.has_value());
    // A heartbeat is framed like any other message: length 1, the separator, then the text "0".
    heartbeat = *read.text == "1|0";
  }
  EXPECT_TRUE(heartbeat);

  // push adds the length marker to the JSON, while push_raw sends its text untouched. That is why
  // one is recognised by its ending and the other by its full text.
  server_->push(R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]})");
  server_->push_raw("not framed");
  // A set, so the same message seen twice cannot stand in for the missing one.
  std::set<std::string> seen;
  for (int i = 0; i < 50 && seen.size() < 2; ++i) {
    const auto read = client.read(5s);
    ASSERT_TRUE(read.text.has_value());
    if (*read.text == "not framed" || read.text->ends_with("1.5}]}")) seen.insert(*read.text);
  }
  EXPECT_EQ(seen.size(), 2u);
  server_->close_push_channels();
  // Messages already on their way may arrive before the close, so they are read off first. Running
  // into the timeout would mean that the close did not reach the client.
  for (int i = 0; i < 50; ++i) {
    const auto read = client.read(5s);
    ASSERT_FALSE(read.timed_out);
    if (read.closed) break;
  }
  EXPECT_TRUE(server_->wait_for_open_push_channels(0, 5s));
}

// Sends deliberately unusual input: mixed-case header names, an empty cookie, an escape in the
// query and a space in the JSON. Anything that normalised the request before recording it would
// show up as a difference.
TEST_F(SimDxtradeTest, RecordingKeepsHeadersInWireOrderAndSpellingWithTheBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  const testing::Headers sent = {{"x-odd-Case", "1"},
                                 {"Content-Type", "application/json; charset=UTF-8"},
                                 {"Accept", "*/*"},
                                 {"Cookie", ""}};
  // Both times come from the steady clock and enclose the exchange, so the recorded arrival has to
  // lie between them.
  const auto before = std::chrono::steady_clock::now();
  http_exchange(port(), "POST", "/api/auth/login?x=%41", sent, std::string("{\"a\": 1}"));
  const auto answered = std::chrono::steady_clock::now();
  const auto requests = server_->requests("/api/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/login?x=%41");
  EXPECT_EQ(r.body, "{\"a\": 1}");
  // The body has neither a user name nor a password, hence the 400. Refused requests are recorded
  // like the others, together with the status they got.
  EXPECT_EQ(r.status, 400);
  EXPECT_GE(r.received_at, before);
  EXPECT_LE(r.received_at, answered);
  // The test client puts Host first and Connection and Content-Length last.
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"Host", "x-odd-Case", "Content-Type", "Accept", "Cookie",
                                      "Connection", "Content-Length"}));
  // Names keep their spelling in the recording, but lookup ignores case. The empty cookie is found
  // as an empty value, which is not the same as a header that was not sent.
  EXPECT_EQ(r.header("X-ODD-CASE"), "1");
  EXPECT_EQ(r.header("cookie"), "");
}

// Each case makes a call that would otherwise be handled normally and checks that the fault alone
// decides the answer, without side effects.
TEST_F(SimDxtradeTest, HttpFaultKnobs) {
  struct Case {
    Fault fault;
    std::string method, target;
    // The login page and login calls go out without headers; the others need the session and its
    // token, or they would be refused before the fault is reached.
    bool with_session;
    std::optional<std::string> body;
    int status;
  };
  const std::string login_body =
      std::string(R"({"password":")") + kPassword + R"(","username":")" + kUser + R"("})";
  // Offer 7001 stands in the scenario, so the 404 for accepting it comes from the fault and not
  // from a wrong id. Two faults keep status 200 and are recognised by their body instead.
  const Case cases[] = {
      {Fault::login_page_500, "GET", "/", false, std::nullopt, 500},
      {Fault::login_401, "POST", "/api/auth/login", false, login_body, 401},
      {Fault::login_unsuccessful, "POST", "/api/auth/login", false, login_body, 200},
      {Fault::switch_refused, "POST", "/api/accounts/switch?accountId=PAPER-1002", true,
       std::nullopt, 403},
      {Fault::user_settings_refused, "PUT", "/api/userSettings", true, std::string(kNewRoute), 403},
      {Fault::precheck_500, "POST", "/api/prospectiveMetrics/orders/single", true, kOrder, 500},
      {Fault::accept_404, "POST",
       "/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=7001", true, std::nullopt,
       404},
      {Fault::search_not_json, "GET", "/api/suggest?text=A", true, std::nullopt, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fault_name(c.fault)));
    ASSERT_NO_FATAL_FAILURE(start());
    const WebSession s = log_in();
    // Set after the login on purpose: with the login faults active from the start, log_in could
    // not give the session that the other checks rest on.
    server_->set_faults({c.fault});
    EXPECT_EQ(server_->faults(), FaultSet{c.fault});
    testing::Headers headers;
    if (c.with_session) headers = {{"X-CSRF-Token", kCsrf}, {"Cookie", s.cookies.header()}};
    const auto answer = http_exchange(port(), c.method, c.target, headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    if (c.fault == Fault::search_not_json) {
      EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=UTF-8");
      // The third argument turns parse exceptions off, so text that is not JSON comes back as a
      // discarded value that can be tested.
      EXPECT_TRUE(Json::parse(answer.body, nullptr, false).is_discarded()) << answer.body;
    }
    if (c.fault == Fault::login_unsuccessful) {
      EXPECT_EQ(Json::parse(answer.body)["loginInfoTO"]["successful"], false);
      EXPECT_TRUE(answer.set_cookies().empty());
    }
    // Nothing changed on the platform.
    EXPECT_EQ(server_->current_account(), "PAPER-1001");
    // The refused settings call tried to add a key; 2 is the scenario's own count.
    EXPECT_EQ(server_->user_settings().size(), 2u);
  }
}

// The fault compresses only when the client offers gzip, so the first request without
// Accept-Encoding serves as the uncompressed reference.
TEST_F(SimDxtradeTest, GzipFaultCompressesAnswersForClientsThatAcceptIt) {
  ASSERT_NO_FATAL_FAILURE(start({Fault::gzip}));
  const auto plain = http_exchange(port(), "GET", "/");
  const auto compressed =
      http_exchange(port(), "GET", "/", {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
  EXPECT_FALSE(plain.header("Content-Encoding").has_value());
  ASSERT_EQ(compressed.header("Content-Encoding"), "gzip");
  // A gzip stream has a 10-byte header and an 8-byte trailer, so 18 bytes would hold no data at
  // all. The check also makes the reads from the end below valid.
  ASSERT_GT(compressed.body.size(), 18u);
  // The two identifying bytes of the gzip format followed by 8, its code for deflate.
  EXPECT_EQ(compressed.body.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  // The trailer ends with the length of the original body (the pages differ only in their
  // random session cookie, not in length).
  const auto* tail =
      reinterpret_cast<const unsigned char*>(compressed.body.data()) + compressed.body.size() - 4;
  // The length is stored lowest byte first. For a page of 1000 bytes the tail is 232, 3, 0, 0, and
  // 232 + 3 * 256 gives 1000. The bytes are read as unsigned, since a signed one above 127 would
  // turn negative and spoil the sum.
  EXPECT_EQ(tail[0] | (tail[1] << 8) | (tail[2] << 16) | (tail[3] << 24), plain.body.size());
}

TEST_F(SimDxtradeTest, UpgradeFaultsFailTheConnect) {
  // The second number is the status in the recording; 0 stands for a request whose connection was
  // closed without an answer.
  const std::pair<Fault, int> cases[] = {{Fault::upgrade_refused, 403},
                                         {Fault::close_in_upgrade, 0}};
  for (const auto& [fault, status] : cases) {
    SCOPED_TRACE(std::string(fault_name(fault)));
    ASSERT_NO_FATAL_FAILURE(start({fault}));
    const WebSession s = log_in();
    PushClient client;
    EXPECT_TRUE(client.connect(port(), s.cookies.header()).has_value());
    // The client may learn of the failure before the server has finished recording the request, so
    // the test waits for the entry before reading it.
    ASSERT_TRUE(server_->wait_for_requests("/client/connector", 1, 5s));
    EXPECT_EQ(server_->requests("/client/connector")[0].status, status);
  }
}

/// Everything one push channel sends until it closes or `count` messages came.
std::vector<std::string> read_all(PushClient& client, std::size_t count, bool& closed) {
  // Raw texts, with nothing skipped: the tracking id and heartbeats count towards `count` too,
  // which lets callers check exact totals.
  std::vector<std::string> out;
  closed = false;
  while (out.size() < count) {
    const auto read = client.read(5s);
    if (read.closed) {
      closed = true;
      break;
    }
    // A timeout ends the reading as well, but leaves closed false, so callers can tell a silent
    // channel from a closed one.
    if (!read.text) break;
    out.push_back(*read.text);
  }
  return out;
}

TEST_F(SimDxtradeTest, PushChannelFaultKnobs) {
  // With a 20 ms heartbeat, a channel that says nothing for 300 ms is silent.
  struct Case {
    Fault fault;
    std::size_t messages;  // before the close (or the silence)
    bool closes;
  };
  // The counts follow from the channel's normal start: 0 means not even the tracking id comes, 1
  // is the tracking id alone, and 9 is the tracking id plus the eight burst messages.
  const Case cases[] = {
      {Fault::silent_push, 0, false},
      {Fault::close_in_handshake, 1, true},
      {Fault::close_after_burst, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fault_name(c.fault)));
    ASSERT_NO_FATAL_FAILURE(start({c.fault}, paper_scenario(20)));
    const WebSession s = log_in();
    PushClient client;
    ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
    if (c.closes) {
      bool closed = false;
      // The limit of 100 lies far above any expected count, so the reading ends with the close and
      // surplus messages would be counted.
      const auto got = read_all(client, 100, closed);
      EXPECT_TRUE(closed);
      EXPECT_EQ(got.size(), c.messages);
      ASSERT_FALSE(got.empty());
      const auto last = unframe(got.back());
      ASSERT_TRUE(last) << got.back();
      // With a single message the last one is the tracking id, with its 36 characters; after the
      // burst it is a normal message whose marker must fit its text.
      EXPECT_EQ(last->length, c.messages == 1 ? 36u : utf16_length(last->message));
      // A client write after the close fails, as a settings write then must.
      EXPECT_FALSE(client.write(R"({"type":"SAVE_USER_SETTINGS","body":{"settings":{}}})"));
    } else {
      // At 20 ms per heartbeat, 300 ms leaves room for about fifteen, so a timeout shows that
      // heartbeats are held back as well.
      const auto read = client.read(300ms);
      EXPECT_TRUE(read.timed_out);
    }
  }
  // The silent channel still reads and records what the client says.
  ASSERT_NO_FATAL_FAILURE(start({Fault::silent_push}));
  const WebSession s = log_in();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
  ASSERT_TRUE(client.write("hello"));
  EXPECT_TRUE(server_->wait_for_client_messages(1, 5s));
}

// One fault puts the separator inside a message and the other cuts a message in two. A reader that
// splits at separators or takes each WebSocket message as complete would fail on these.
TEST_F(SimDxtradeTest, EnvelopeFaultsKeepTheLengthMarkersRight) {
  ASSERT_NO_FATAL_FAILURE(start({Fault::pipe_in_envelope, Fault::split_envelope}));
  const WebSession s = log_in();
  PushClient client;
  ASSERT_EQ(client.connect(port(), s.cookies.header()), std::nullopt);
  bool closed = false;
  // read_until is not used, because it unframes each WebSocket message on its own and could not
  // put the two pieces together.
  const auto got = read_all(client, 10, closed);
  ASSERT_EQ(got.size(), 10u);  // the tracking id, the burst, and POSITIONS in two pieces
  // A reader that follows the length markers gets every message whole.
  testing::AtmosphereReader reader;
  std::vector<Json> messages;
  for (const std::string& text : got) {
    // feed returns whatever messages are complete so far, which can be none after the first piece
    // of POSITIONS; the rest is held until the next text arrives.
    for (const std::string& message : reader.feed(text)) {
      if (message.starts_with("{")) messages.push_back(Json::parse(message));
    }
  }
  // Nothing may be left over: a length marker that was too large would keep the reader waiting for
  // more text.
  EXPECT_EQ(reader.pending(), "");
  ASSERT_EQ(types(messages).size(), 8u);
  // POSITIONS keeps its place in the burst and all 3 entries, so the cut lost nothing.
  EXPECT_EQ(messages[2]["type"], "POSITIONS");
  EXPECT_EQ(messages[2]["body"].size(), 3u);
  EXPECT_EQ(messages[3]["body"][0]["text"], "bracket|leg 2");
}

// ---- the trading side ----

// An order goes into the book and the whole book comes back as ORDERS; a cancel and a close
// change the book the same way, and a later push channel's burst shows the changed books.
TEST_F(SimDxtradeTest, TradingCallsChangeTheBooksAndPushThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));

  const auto placed = api(s, "POST", "/api/orders/single", kOrder);
  ASSERT_EQ(placed.status, 200) << placed.body;
  // 90001 is the first order id a fresh server gives out. Most trading tests rely on it, which
  // works because each starts its own server.
  EXPECT_EQ(Json::parse(placed.body),
            Json::parse(R"({"orderId":90001,"requestId":"gwt-uid-1234-t"})"));
  auto orders = last_read_until(client, "ORDERS");
  EXPECT_EQ(orders["accountId"], "PAPER-1001");
  // The scenario's book has 3 orders and new ones go to the end, so the placed order is at index
  // 3.
  ASSERT_EQ(orders["body"].size(), 4u);
  const Json order = orders["body"][3];
  EXPECT_EQ(order["orderChainId"], 90001);
  EXPECT_EQ(order["clientOrderId"], "gwt-uid-1234-t");
  EXPECT_EQ(order["status"], "WORKING");
  EXPECT_EQ(order["side"], "SELL");
  EXPECT_EQ(order["type"], "LIMIT");
  EXPECT_EQ(order["quantity"], -5);
  EXPECT_EQ(order["limitPrice"], 120.5);
  EXPECT_EQ(order["legs"][0]["instrument"], "NVDA");

  struct Step {
    std::string what, method, target;
    std::optional<std::string> body;
    int status;
  };
  // The steps build on each other and must stay in this order. An order that is known but finished
  // gives 409, one that is not in the book gives 404, and a closed position is gone, so closing it
  // again is a 404 too.
  const Step steps[] = {
      {"cancel the new order", "DELETE",
       "/api/orders/cancel?accountId=PAPER-1001&orderChainId=90001", std::nullopt, 200},
      {"cancel it again", "DELETE", "/api/orders/cancel?accountId=PAPER-1001&orderChainId=90001",
       std::nullopt, 409},
      // The scenario writes this chain id as text; the client names it the same either way.
      {"cancel a chain id written as text", "DELETE",
       "/api/orders/cancel?accountId=PAPER-1001&orderChainId=50002", std::nullopt, 200},
      {"cancel an unknown order", "DELETE",
       "/api/orders/cancel?accountId=PAPER-1001&orderChainId=1", std::nullopt, 404},
      {"close with the account", "POST", "/api/positions/close",
       R"({"positionKey":{"accountId":"PAPER-1001","positionCode":"TSLA-S1","symbol":"TSLA"},)"
       R"("requestId":"r1"})",
       200},
      // Without an account the session's current one is meant; this key is an array.
      {"close without the account", "POST", "/api/positions/close",
       R"({"positionKey":{"positionCode":"MSFT-L1","symbol":"MSFT"},"requestId":"r2"})", 200},
      {"close it again", "POST", "/api/positions/close",
       R"({"positionKey":{"positionCode":"MSFT-L1","symbol":"MSFT"},"requestId":"r3"})", 404},
  };
  for (const Step& step : steps) {
    // No pushes are read between the steps; they queue up on the channel. The reads below have to
    // take them in the order of the steps that succeeded.
    EXPECT_EQ(api(s, step.method, step.target, step.body).status, step.status) << step.what;
  }
  orders = last_read_until(client, "ORDERS");
  EXPECT_EQ(orders["body"][3]["status"], "CANCELED");
  EXPECT_EQ(orders["body"][3]["finalStatus"], true);
  // The version was raised by the cancel, which changed the same entry instead of adding another.
  EXPECT_EQ(orders["body"][3]["version"], 2);
  // The next book belongs to the cancel of 50002, so the refused second cancel in between pushed
  // none.
  orders = last_read_until(client, "ORDERS");
  EXPECT_EQ(orders["body"][1]["status"], "CANCELED");
  // A close is a market order for the whole position, filled at the quote: the book with it,
  // then the positions without the closed one.
  Json book = orders["body"];
  // Each call reads up to the next POSITIONS and so covers exactly one close, remembering in
  // `book` the last ORDERS that came before it.
  auto positions_after_close = [&] {
    const auto messages = read_until(client, "POSITIONS");
    for (const Json& m : messages) {
      if (m["type"] == "ORDERS") book = m["body"];
    }
    return messages.empty() ? Json() : messages.back()["body"];
  };
  // TSLA was closed first, taking the 3 positions to 2; the MSFT close then leaves 1.
  EXPECT_EQ(positions_after_close().size(), 2u);
  const Json positions = positions_after_close();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["symbol"], "AAPL");
  // The scenario's 3 orders, the one placed above and the two closes, in that order, make 6.
  ASSERT_EQ(book.size(), 6u);
  EXPECT_EQ(book[4]["clientOrderId"], "r1");
  // The TSLA position is short, so closing it buys.
  EXPECT_EQ(book[4]["side"], "BUY");
  EXPECT_EQ(book[4]["status"], "COMPLETED");
  EXPECT_EQ(book[5]["clientOrderId"], "r2");
  // The whole MSFT position is closed, including its fractional half share.
  EXPECT_EQ(book[5]["filledQuantity"], 25.5);

  PushClient later;
  ASSERT_EQ(later.connect(port(), s.cookies.header()), std::nullopt);
  const auto burst = read_until(later, "ORDERS");
  // The reading stopped at ORDERS, so that is the last message and POSITIONS is the one before it.
  EXPECT_EQ(burst[burst.size() - 2]["body"], positions);
  EXPECT_EQ(burst.back()["body"], book);
}

TEST_F(SimDxtradeTest, TradingCallsRefuseWhatTheyCannotRead) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  // The broken orders are copies of the valid kOrder with one change each, so the expected status
  // can be put down to that change alone.
  Json other_account = Json::parse(kOrder);
  other_account["accountId"] = "NOPE";
  Json no_legs = Json::parse(kOrder);
  no_legs.erase("legs");
  Json text_quantity = Json::parse(kOrder);
  text_quantity["quantity"] = "5";
  struct Case {
    std::string what, method, target;
    std::optional<std::string> body;
    int status;
  };
  // 400 is for calls that cannot be understood, 404 for an id or symbol that does not exist, and
  // 403 for an account the session may not use.
  const Case cases[] = {
      {"order not JSON", "POST", "/api/orders/single", "quantity=5", 400},
      {"order without legs", "POST", "/api/orders/single", no_legs.dump(), 400},
      {"quantity as text", "POST", "/api/prospectiveMetrics/orders/single", text_quantity.dump(),
       400},
      {"unknown account", "POST", "/api/orders/single", other_account.dump(), 403},
      {"cancel without chain id", "DELETE", "/api/orders/cancel?accountId=PAPER-1001", std::nullopt,
       400},
      {"close without symbol", "POST", "/api/positions/close",
       R"({"positionKey":{"positionCode":"TSLA-S1"},"requestId":"r"})", 400},
      {"search without text", "GET", "/api/suggest", std::nullopt, 400},
      {"details of an unknown symbol", "GET", "/api/instruments/info?symbol=NOPE", std::nullopt,
       404},
      {"subscription not a list", "PUT", "/api/instruments/subscribeInstrumentSymbols",
       R"({"instruments":"AAPL"})", 400},
      {"market data without removals", "PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL"]})",
       400},
      {"history from after to", "POST", "/api/orders/historyToOrders?from=2&to=1", std::nullopt,
       400},
      {"history without to", "POST", "/api/orders/historyToOrders?from=1", std::nullopt, 400},
      {"locate of no shares", "POST",
       "/api/shortlocate/issue?accountId=PAPER-1001&symbol=GME&quantity=0", std::nullopt, 400},
      {"locate without symbol", "POST", "/api/shortlocate/issue?accountId=&symbol=&quantity=5",
       std::nullopt, 400},
      {"accept an unknown offer", "POST",
       "/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=1", std::nullopt, 404},
      {"decline without id", "POST", "/api/shortlocate/decline?accountId=PAPER-1001", std::nullopt,
       400},
  };
  for (const Case& c : cases) {
    const auto answer = api(s, c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
  }
  // Every trading route wants the session and its CSRF token, like the others.
  EXPECT_EQ(http_exchange(port(), "POST", "/api/orders/single", {}, kOrder).status, 401);
  EXPECT_EQ(http_exchange(port(), "POST", "/api/orders/single",
                          {{"X-CSRF-Token", "x"}, {"Cookie", s.cookies.header()}}, kOrder)
                .status,
            403);
  // Three of the table's cases go to this path (not JSON, no legs, unknown account), and the two
  // calls just above make 5. The pre-check case has a path of its own and does not count.
  EXPECT_EQ(server_->requests("/api/orders/single").size(), 5u) << "refused calls are recorded";
}

TEST_F(SimDxtradeTest, LookupAnswersFromTheScenariosInstruments) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
  // The search ignores case and matches from the start: "a" finds AAPL and AMD, but not NVDA,
  // which merely ends in the letter. An id keeps the kind it has in the scenario, so one is a
  // number and another is text.
  const std::pair<const char*, const char*> searches[] = {
      {"a",
       R"({"suggests":[{"id":3001,"name":"AAPL","description":"Apple Inc.","type":"STOCK"},)"
       R"({"id":3004,"name":"AMD","description":"Advanced Micro Devices, Inc.","type":"STOCK"}]})"},
      {"SP", R"({"suggests":[{"id":"3010","name":"SPY","description":"SPDR S&P 500 ETF Trust",)"
             R"("type":"ETF"}]})"},
      // No match: no "suggests" member at all.
      {"zzz", "{}"},
  };
  for (const auto& [text, expected] : searches) {
    const auto answer = api(s, "GET", std::string("/api/suggest?text=") + text);
    EXPECT_EQ(answer.status, 200) << text;
    // Compared as text, not as parsed JSON, so the order of the members is checked as well.
    EXPECT_EQ(answer.body, expected) << text;
  }
  const auto info =
      api(s, "GET", "/api/instruments/info?symbol=SPY&timezoneOffset=-300&withExDividends=true");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(Json::parse(info.body)["description"], "SPDR S&P 500 ETF Trust");
  EXPECT_EQ(Json::parse(info.body)["id"], "3010");

  EXPECT_EQ(api(s, "PUT", "/api/instruments/subscribeInstrumentSymbols",
                R"({"instruments":["XYZ","AAPL"]})")
                .status,
            200);
  // The unknown symbol XYZ does not fail the call; it is simply left out of the pushed list.
  const Json instruments = last_read_until(client, "INSTRUMENTS")["body"];
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(instruments[0]["symbol"], "AAPL");
  EXPECT_EQ(
      api(s, "PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})").status,
      200);
}

// ---- the market: quotes, fills and refusals ----

/// An order of the paper account as the web client writes it.
struct OrderSpec {
  std::string symbol = "AAPL";
  std::string side = "BUY";
  std::string type = "MARKET";
  // Written without a sign for either side; order_body makes it negative for a sale.
  double quantity = 10;
  // When unset, the order has no "limitPrice" member at all, rather than a null or zero one.
  std::optional<double> limit;
  std::string tif = "DAY";
  // Comes back as the "clientOrderId" in the book, which is how order_in finds the test's order
  // among the scenario's.
  std::string request_id = "gwt-uid-2001-t";
};

std::string order_body(const OrderSpec& o) {
  // Builds the body from the spec, with the members in the same order as in kOrder. Json::array is
  // spelled out so that the single leg becomes a list with one object in it.
  Json body = {
      {"accountId", "PAPER-1001"},
      {"directExchange", false},
      {"legs", Json::array({Json{
                   {"positionEffect", "OPENING"}, {"ratioQuantity", 1}, {"symbol", o.symbol}}})}};
  if (o.limit) body["limitPrice"] = *o.limit;
  body["orderSide"] = o.side;
  body["orderType"] = o.type;
  // The platform's sign rule: a sale of 10 is sent as -10, a purchase as 10, in addition to the
  // side.
  body["quantity"] = o.side == "SELL" ? -o.quantity : o.quantity;
  body["requestId"] = o.request_id;
  body["timeInForce"] = o.tif;
  return body.dump();
}

/// The order of the book with this client order id (null JSON when there is none).
Json order_in(const Json& book, const std::string& client_order_id) {
  for (const Json& order : book) {
    // An entry without a client order id reads as empty text here and is passed over, where a
    // plain lookup of the missing member would not be allowed.
    if (order.value("clientOrderId", "") == client_order_id) return order;
  }
  return Json();
}

/// The quantity held in `symbol` (0 without a position).
double held(const Json& positions, const std::string& symbol) {
  for (const Json& p : positions) {
    // The sign is kept, so a short position comes back negative, such as -50 for 50 shares sold
    // short.
    if (p["symbol"] == symbol) return p["quantity"].get<double>();
  }
  return 0;
}

TEST_F(SimDxtradeTest, MarketDataSubscriptionPushesTheQuotesAtOnceAndPushesMoveThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
  ASSERT_EQ(api(s, "PUT", "/api/marketdata",
                R"({"symbolsToAdd":["XYZ","AMD","AAPL"],"symbolsToRemove":[]})")
                .status,
            200);
  const Json quote = last_read_until(client, "QUOTE");
  // Quotes are the same for all accounts, unlike ORDERS or POSITIONS, which name theirs.
  EXPECT_FALSE(quote.contains("accountId"));
  const Json& body = quote["body"];
  ASSERT_EQ(body.size(), 2u) << body.dump();  // no quote for an unknown symbol
  // The quotes come in the order of the request, AMD before AAPL, and not in the scenario's.
  EXPECT_EQ(body[0]["symbol"], "AMD");
  EXPECT_EQ(body[0]["bid"], 118.4);
  EXPECT_EQ(body[0]["ask"], 118.45);
  EXPECT_EQ(body[0]["askSize"], 30);
  EXPECT_TRUE(body[0]["date"].is_number_integer());
  EXPECT_EQ(body[1]["symbol"], "AAPL");

  // A quote pushed from outside (as a timeline does) is the market orders meet from then on.
  server_->push(R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":200.1,"ask":200.2}]})");
  EXPECT_EQ(last_read_until(client, "QUOTE")["body"][0]["ask"], 200.2);
  ASSERT_EQ(api(s, "POST", "/api/orders/single", order_body({})).status, 200);
  // The first ORDERS shows the order as WORKING; the filled state comes with the second one read
  // below.
  read_until(client, "ORDERS");
  const Json filled = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
  // The buy pays the pushed ask of 200.2, not the scenario's 189.55, so the push changed the
  // market itself and not just what clients see.
  EXPECT_EQ(filled["averagePrice"], 200.2);
  ASSERT_EQ(
      api(s, "PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})").status,
      200);
  // Subscribing again makes the server send its stored quote, which shows the pushed members
  // merged into the scenario's.
  const Json moved = last_read_until(client, "QUOTE")["body"][0];
  EXPECT_EQ(moved["bid"], 200.1);
  EXPECT_EQ(moved["markPrice"], 189.52) << "a member the push left out is kept";
}

// A working order fills once a pushed quote reaches it (the scenario's own orders too): the
// quote first, then the changed books.
TEST_F(SimDxtradeTest, WorkingOrdersFillWhenAPushedQuoteReachesThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
  ASSERT_EQ(
      api(s, "POST", "/api/orders/single", order_body({.type = "LIMIT", .limit = 189.4})).status,
      200);
  EXPECT_EQ(order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t")["status"],
            "WORKING");

  // An ask of 189.45 is still above the limit of 189.4, so the order has to keep waiting.
  server_->push(R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":189.3,"ask":189.45}]})");
  EXPECT_EQ(types(read_until(client, "QUOTE")), (std::vector<std::string>{"QUOTE"}));
  server_->push(R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":189.3,"ask":189.4},)"
                R"({"symbol":"TSLA","bid":246,"ask":246.1}]})");
  // The list starts with the second QUOTE. Had the first one filled anything, its ORDERS would
  // stand ahead of it here. The ask now equals the limit, which is enough for a fill.
  const auto after = read_until(client, "ACCOUNT_METRICS");
  ASSERT_EQ(types(after),
            (std::vector<std::string>{"QUOTE", "ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));
  const Json& book = after[1]["body"];
  const Json mine = order_in(book, "gwt-uid-2001-t");
  EXPECT_EQ(mine["status"], "COMPLETED");
  EXPECT_EQ(mine["averagePrice"], 189.4);
  // The scenario's sell of 40 TSLA at 245, 15 filled at 245.10: the other 25 at the bid.
  const Json tsla = order_in(book, "gwt-uid-7310-11c2");
  EXPECT_EQ(tsla["status"], "COMPLETED");
  EXPECT_EQ(tsla["filledQuantity"], 40);
  // The average is weighted by the shares of both fills: (3676.5 + 6150) / 40 = 245.6625.
  EXPECT_DOUBLE_EQ(tsla["averagePrice"].get<double>(), (245.1 * 15 + 246 * 25) / 40);
  EXPECT_EQ(order_in(book, "gwt-uid-4821-0a7d")["status"], "WORKING") << "a buy at 180.25 waits";
  EXPECT_EQ(held(after[2]["body"], "AAPL"), 110);
  // The short position was -50 with the first 15 shares already in it, so the remaining 25 sold
  // take it to -75.
  EXPECT_EQ(held(after[2]["body"], "TSLA"), -75);
}

// A marketable order (MARKET, or a LIMIT at or through the quote) fills at the ask (buy) or
// the bid (sell): the book shows it WORKING, then COMPLETED, and the position and the metrics
// follow. Any other order rests WORKING; an IOC one that cannot fill is cancelled.
TEST_F(SimDxtradeTest, MarketableOrdersFillAtTheQuoteOthersRest) {
  struct Case {
    std::string what;
    OrderSpec order;
    std::string status;  // in the last book pushed
    double filled;
    double average;
    double aapl_after;  // 100 held before
  };
  const Case cases[] = {
      {"market buy", {}, "COMPLETED", 10, 189.55, 110},
      {"market sell", {.side = "SELL"}, "COMPLETED", 10, 189.5, 90},
      {"buy limit at the ask", {.type = "LIMIT", .limit = 189.55}, "COMPLETED", 10, 189.55, 110},
      {"buy limit through the ask", {.type = "LIMIT", .limit = 190}, "COMPLETED", 10, 189.55, 110},
      {"sell limit at the bid",
       {.side = "SELL", .type = "LIMIT", .limit = 189.5},
       "COMPLETED",
       10,
       189.5,
       90},
      {"sell more than held turns the position over",
       {.side = "SELL", .quantity = 150},
       "COMPLETED",
       150,
       189.5,
       -50},
      {"buy limit below the ask", {.type = "LIMIT", .limit = 189.54}, "WORKING", 0, 0, 100},
      {"sell limit above the bid",
       {.side = "SELL", .type = "LIMIT", .limit = 189.51},
       "WORKING",
       0,
       0,
       100},
      {"stop-limit never triggers here",
       {.type = "STOP_LIMIT", .limit = 190},
       "WORKING",
       0,
       0,
       100},
      {"IOC limit below the ask",
       {.type = "LIMIT", .limit = 180, .tif = "IOC"},
       "CANCELED",
       0,
       0,
       100},
      {"FOK above the size at the ask",
       {.symbol = "AMD", .quantity = 40, .tif = "FOK"},
       "CANCELED",
       0,
       0,
       100},
  };
  // A fresh server for each case, so the position of 100 AAPL, the funds and the first order id
  // are the same every time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start());
    const WebSession s = log_in();
    PushClient client;
    ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
    const auto answer = api(s, "POST", "/api/orders/single", order_body(c.order));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["orderId"], 90001);

    // Every order taken here is first shown as WORKING, even one that is filled or cancelled right
    // away, so this book must be read before the final one.
    const Json working = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
    EXPECT_EQ(working["status"], "WORKING");
    EXPECT_EQ(working["orderChainId"], 90001);
    EXPECT_EQ(working["remainingQuantity"], c.order.quantity);
    if (c.status == "WORKING") {
      // Nothing more comes about it; a later burst still shows it working.
      PushClient later;
      // Waiting for another ORDERS on the first channel would just time out. A new channel's burst
      // shows the current books instead.
      ASSERT_EQ(later.connect(port(), s.cookies.header()), std::nullopt);
      const auto burst = read_until(later, "ORDERS");  // ... POSITIONS, ORDERS
      ASSERT_GE(burst.size(), 2u);
      EXPECT_EQ(order_in(burst.back()["body"], "gwt-uid-2001-t")["status"], "WORKING");
      EXPECT_EQ(held(burst[burst.size() - 2]["body"], "AAPL"), 100);
      continue;
    }
    const Json done = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
    EXPECT_EQ(done["status"], c.status);
    EXPECT_EQ(done["finalStatus"], true);
    EXPECT_EQ(done["filledQuantity"].get<double>(), c.filled);
    // Holds for filled and cancelled orders alike: once an order is over, nothing remains to be
    // filled.
    EXPECT_EQ(done["remainingQuantity"], 0);
    // A cancelled order without a fill leaves positions and metrics alone, so waiting for those
    // pushes would time out.
    if (c.filled == 0) continue;
    EXPECT_EQ(done["averagePrice"].get<double>(), c.average);
    EXPECT_EQ(done["legs"][0]["filledQuantity"], done["filledQuantity"]);
    const auto after = read_until(client, "ACCOUNT_METRICS");
    ASSERT_EQ(types(after), (std::vector<std::string>{"POSITIONS", "ACCOUNT_METRICS"}));
    EXPECT_EQ(held(after[0]["body"], "AAPL"), c.aapl_after);
    // A purchase takes from the funds and a sale adds to them: buying 10 at 189.55 gives (110 -
    // 100) * 189.55 = 1895.50 spent, and selling 10 at 189.5 gives -1895. This works because the
    // cases that fill all trade AAPL.
    const double spent = (c.aapl_after - 100) * c.average;
    EXPECT_NEAR(after[1]["body"]["allMetrics"]["availableFunds"].get<double>(), 84210.55 - spent,
                1e-6);
  }
}

// An order the platform cannot take is answered 400 with the reason (by the pre-check as
// well) and is never in the book; one its risk check turns down gets an id and is pushed
// REJECTED with the reason, and the pre-check says so without placing anything.
TEST_F(SimDxtradeTest, RefusedAndRejectedOrdersSayWhy) {
  struct Case {
    std::string what;
    OrderSpec order;
    FaultSet faults;
    int status;
    std::string reason;  // the answer's "error", or the pushed "rejectReason"
  };
  // The needed amount is quantity times price: 1000 * 189.55 = 189550.00 for the market order at
  // the ask, and 900 * 100 = 90000.00 for the limit order at its own limit. On increments, 117.83
  // / 0.05 is 2356.6, not a whole number. The last case could be paid easily and is turned down by
  // the fault alone.
  const Case cases[] = {
      {"unknown symbol", {.symbol = "ZZZZ"}, {}, 400, "unknown symbol ZZZZ"},
      {"limit off the price increment",
       {.type = "LIMIT", .limit = 150.255},
       {},
       400,
       "limit price 150.255 is not a multiple of the price increment 0.01 of AAPL"},
      {"limit off a coarser increment",
       {.symbol = "NVDA", .type = "LIMIT", .limit = 117.83},
       {},
       400,
       "limit price 117.83 is not a multiple of the price increment 0.05 of NVDA"},
      {"market buy above the available funds",
       {.quantity = 1000},
       {},
       200,
       "Insufficient funds: the order needs 189550.00, 84210.55 available"},
      {"limit buy above the available funds",
       {.type = "LIMIT", .quantity = 900, .limit = 100},
       {},
       200,
       "Insufficient funds: the order needs 90000.00, 84210.55 available"},
      {"every order under the knob",
       {.quantity = 1},
       {Fault::insufficient_funds},
       200,
       "Insufficient funds: the order needs 189.55, 84210.55 available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start(c.faults));
    const WebSession s = log_in();
    PushClient client;
    ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
    const std::string body = order_body(c.order);

    const auto check = api(s, "POST", "/api/prospectiveMetrics/orders/single", body);
    const auto answer = api(s, "POST", "/api/orders/single", body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    // No push follows a 400, so the untouched book of 3 orders is checked through the burst of a
    // new channel.
    if (c.status == 400) {
      EXPECT_EQ(check.status, 400);
      EXPECT_EQ(Json::parse(check.body)["error"], c.reason);
      EXPECT_EQ(Json::parse(answer.body)["error"], c.reason);
      PushClient later;
      ASSERT_EQ(later.connect(port(), s.cookies.header()), std::nullopt);
      EXPECT_EQ(last_read_until(later, "ORDERS")["body"].size(), 3u) << "nothing was taken";
      continue;
    }
    ASSERT_EQ(check.status, 200);
    EXPECT_EQ(
        Json::parse(check.body),
        (Json{{"allowed", false}, {"requestId", "gwt-uid-2001-t"}, {"rejectReason", c.reason}}));
    // Still the first id, although the pre-check ran before the order: a pre-check uses up no
    // order id.
    EXPECT_EQ(Json::parse(answer.body)["orderId"], 90001);
    // The first ORDERS already shows REJECTED, so unlike an accepted order it is not shown as
    // WORKING beforehand.
    const Json rejected = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
    EXPECT_EQ(rejected["orderId"], 90001);
    EXPECT_EQ(rejected["status"], "REJECTED");
    EXPECT_EQ(rejected["finalStatus"], true);
    EXPECT_EQ(rejected["rejectReason"], c.reason);
    EXPECT_EQ(rejected["filledQuantity"], 0);
    // A rejected order is over: it cannot be cancelled.
    const auto cancel =
        api(s, "DELETE", "/api/orders/cancel?accountId=PAPER-1001&orderChainId=90001");
    EXPECT_EQ(cancel.status, 409);
    EXPECT_EQ(Json::parse(cancel.body)["error"], "order 90001 is not working: REJECTED");
  }
  // An order the pre-check allows says so.
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  const auto allowed = api(s, "POST", "/api/prospectiveMetrics/orders/single", order_body({}));
  // The whole object is compared, so an allowed order must not have a "rejectReason", not even an
  // empty one.
  EXPECT_EQ(Json::parse(allowed.body), (Json{{"allowed", true}, {"requestId", "gwt-uid-2001-t"}}));
}

// The quote shows how much stands at it: a buy of more fills that much, shows
// PARTIALLY_FILLED and keeps working until cancelled, keeping what it filled.
TEST_F(SimDxtradeTest, AnOrderAboveTheSizeAtTheQuoteFillsInPartAndKeepsWorking) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
  ASSERT_EQ(
      api(s, "POST", "/api/orders/single", order_body({.symbol = "AMD", .quantity = 50})).status,
      200);
  // Passes over the book that shows the order as WORKING, before the partial fill.
  read_until(client, "ORDERS");
  const Json partial = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
  EXPECT_EQ(partial["status"], "PARTIALLY_FILLED");
  EXPECT_EQ(partial["finalStatus"], false);
  // 30 shares stand at the AMD ask, so of the 50 ordered 30 are filled and 20 keep working.
  EXPECT_EQ(partial["filledQuantity"], 30);
  EXPECT_EQ(partial["remainingQuantity"], 20);
  EXPECT_EQ(partial["averagePrice"], 118.45);
  const Json positions = last_read_until(client, "POSITIONS")["body"];
  EXPECT_EQ(held(positions, "AMD"), 30);
  // Points into `positions`, which outlives it, so the entry's key and cost can be checked without
  // a copy.
  const Json* amd = nullptr;
  for (const Json& p : positions) {
    if (p["symbol"] == "AMD") amd = &p;
  }
  ASSERT_NE(amd, nullptr);
  // A position opened by an order is named after its symbol and the order's id. The instrument id
  // is the one the symbol search gives for AMD.
  EXPECT_EQ((*amd)["positionKey"], (Json{{"instrumentId", 3004}, {"positionCode", "AMD-90001"}}));
  EXPECT_EQ((*amd)["costBasis"], 118.45);

  ASSERT_EQ(api(s, "DELETE", "/api/orders/cancel?accountId=PAPER-1001&orderChainId=90001").status,
            200);
  const Json cancelled = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-2001-t");
  EXPECT_EQ(cancelled["status"], "CANCELED");
  EXPECT_EQ(cancelled["filledQuantity"], 30);
  // Cancelling sets the remaining 20 to 0 and leaves the 30 filled shares in place, so filled and
  // remaining no longer add up to the 50 ordered.
  EXPECT_EQ(cancelled["remainingQuantity"], 0);
}

// Under the knob an order is taken and nothing is ever pushed about it: the next push the
// session gets is the one a later call causes.
TEST_F(SimDxtradeTest, SilentOrdersAreTakenAndNeverPushed) {
  ASSERT_NO_FATAL_FAILURE(start({Fault::silent_orders}));
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
  const auto answer = api(s, "POST", "/api/orders/single", order_body({}));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["orderId"], 90001);
  // This call is made for its QUOTE. Any push about the order would be queued ahead of it and
  // appear in the list below.
  ASSERT_EQ(
      api(s, "PUT", "/api/marketdata", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})").status,
      200);
  EXPECT_EQ(types(read_until(client, "QUOTE")), (std::vector<std::string>{"QUOTE"}));
  // It rests in the book, working: a later burst shows it.
  PushClient later;
  ASSERT_EQ(later.connect(port(), s.cookies.header()), std::nullopt);
  // Even a market order, which would normally be filled at once, stays WORKING under this fault.
  EXPECT_EQ(order_in(last_read_until(later, "ORDERS")["body"], "gwt-uid-2001-t")["status"],
            "WORKING");
}

TEST_F(SimDxtradeTest, CancelOfAFilledOrUnknownOrderIsRefusedWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  // The default order is a market buy, so it is filled by the time the cancels below are sent.
  ASSERT_EQ(api(s, "POST", "/api/orders/single", order_body({})).status, 200);
  // A finished order is still in the book and gives 409 with its status; an id that is not in the
  // book gives 404.
  const std::pair<std::string, std::pair<int, std::string>> cases[] = {
      {"90001", {409, "order 90001 is not working: COMPLETED"}},
      {"40001", {404, "order 40001 not found"}},  // in the history only
      {"777", {404, "order 777 not found"}},
  };
  for (const auto& [chain, expected] : cases) {
    const auto answer =
        api(s, "DELETE", "/api/orders/cancel?accountId=PAPER-1001&orderChainId=" + chain);
    EXPECT_EQ(answer.status, expected.first) << chain;
    EXPECT_EQ(Json::parse(answer.body), (Json{{"error", expected.second}})) << chain;
  }
}

// The platform's close is a market order for the whole position, carrying the close's
// request id as its client order id; it fills at the quote and the position leaves.
TEST_F(SimDxtradeTest, CloseIsAMarketOrderForTheWholePositionFilledAtTheQuote) {
  struct Case {
    std::string code, symbol, side;
    double quantity, price;
  };
  // Closing a long position sells at the bid and has a negative quantity; closing a short one buys
  // at the ask.
  const Case cases[] = {
      {"AAPL-L1", "AAPL", "SELL", -100, 189.5},
      {"TSLA-S1", "TSLA", "BUY", 50, 248.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_NO_FATAL_FAILURE(start());
    const WebSession s = log_in();
    PushClient client;
    ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
    const auto answer = api(s, "POST", "/api/positions/close",
                            Json{{"positionKey", {{"positionCode", c.code}, {"symbol", c.symbol}}},
                                 {"requestId", "gwt-uid-3003-close"}}
                                .dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The answer to a close is empty; the order it creates can be seen only in the pushes.
    EXPECT_EQ(answer.body, "");
    const Json working = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-3003-close");
    EXPECT_EQ(working["status"], "WORKING");
    EXPECT_EQ(working["type"], "MARKET");
    EXPECT_EQ(working["side"], c.side);
    EXPECT_EQ(working["quantity"], c.quantity);
    EXPECT_EQ(working["legs"][0]["positionEffect"], "CLOSING");
    const Json filled = order_in(last_read_until(client, "ORDERS")["body"], "gwt-uid-3003-close");
    EXPECT_EQ(filled["status"], "COMPLETED");
    EXPECT_EQ(filled["averagePrice"], c.price);
    const Json positions = last_read_until(client, "POSITIONS")["body"];
    EXPECT_EQ(positions.size(), 2u);
    EXPECT_EQ(held(positions, c.symbol), 0);
    const Json metrics = last_read_until(client, "ACCOUNT_METRICS")["body"]["allMetrics"];
    // The signed quantity covers both directions: selling 100 at 189.5 raises the funds by 18950
    // to 103160.55, while buying back 50 at 248.4 lowers them by 12420 to 71790.55.
    EXPECT_NEAR(metrics["availableFunds"].get<double>(), 84210.55 - c.quantity * c.price, 1e-6);
  }
}

// Issue: the inquiry, then the offer. Accept and decline answer a standing offer only; a
// declined offer leaves the list, and its status update says so.
TEST_F(SimDxtradeTest, ShortLocateIssueOfferAcceptAndDecline) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebSession s = log_in();
  PushClient client;
  ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));

  // Returns the id as text, ready to be put into a URL and to be compared with the pushed id in
  // the same form. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  auto issue = [&](const char* symbol, int quantity) {
    const auto answer = api(s, "POST",
                            std::string("/api/shortlocate/issue?accountId=PAPER-1001&symbol=") +
                                symbol + "&quantity=" + std::to_string(quantity));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body, nullptr, false).value("orderId", Json(0)).dump();
  };
  const std::string first = issue("AMC", 300);
  // Two pushes answer one issue call: the inquiry, with nothing offered yet, and then the offer.
  // They must be read in this order.
  const Json inquiry = last_read_until(client, "SHORT_LOCATE_ORDER")["body"][0];
  const Json offer = last_read_until(client, "SHORT_LOCATE_ORDER")["body"][0];
  EXPECT_EQ(inquiry["orderId"].dump(), first);
  EXPECT_EQ(inquiry["state"], "PRICE_INQUIRED");
  EXPECT_EQ(inquiry["offerQuantity"], 0);
  EXPECT_EQ(offer["state"], "LOCATE_OFFER_RECEIVED");
  EXPECT_EQ(offer["symbol"], "AMC");
  EXPECT_EQ(offer["requestedQuantity"], 300);
  EXPECT_EQ(offer["offerQuantity"], 300);
  EXPECT_EQ(offer["provider"], "LOCATE-A");
  // 300 shares for 15.0 come to 0.05 a share.
  EXPECT_DOUBLE_EQ(offer["totalPrice"].get<double>(), 15.0);
  // Despite its name, expiresIn is compared as a point in time on the same scale as createdTime,
  // not as a duration.
  EXPECT_GT(offer["expiresIn"].get<std::int64_t>(), offer["createdTime"].get<std::int64_t>());

  const std::string accept = "/api/shortlocate/accept?accountId=PAPER-1001&shortLocateOrderId=";
  EXPECT_EQ(api(s, "POST", accept + first).status, 200);
  const Json accepted = last_read_until(client, "SHORT_LOCATE_ORDER")["body"][0];
  EXPECT_EQ(accepted["orderId"].dump(), first);
  EXPECT_EQ(accepted["state"], "LOCATE_OFFER_ACCEPTED");
  EXPECT_EQ(api(s, "POST", accept + first).status, 409) << "no offer stands any more";

  // The scenario's own offer, declined by its id.
  const std::string decline = "/api/shortlocate/decline?accountId=PAPER-1001&locateId=7001";
  EXPECT_EQ(api(s, "POST", decline).status, 200);
  const Json status = last_read_until(client, "SHORT_LOCATE_STATUS");
  EXPECT_EQ(status["accountId"], "PAPER-1001");
  EXPECT_EQ(status["body"], Json::parse(R"({"id":"7001","symbol":"GME","destination":"LOCATE-A",)"
                                        R"("requestedQuantity":200,"status":"DECLINED"})"));
  // A declined offer has left the list, so a second decline finds nothing and gets 404. An
  // accepted one stays in the list, which is why accepting it twice gave 409.
  EXPECT_EQ(api(s, "POST", decline).status, 404);

  PushClient later;
  ASSERT_EQ(later.connect(port(), s.cookies.header()), std::nullopt);
  const Json locates = last_read_until(later, "SHORT_LOCATE_ORDER")["body"];
  // Just the accepted AMC locate is left; the scenario's GME offer went with the decline.
  ASSERT_EQ(locates.size(), 1u);
  EXPECT_EQ(locates[0]["state"], "LOCATE_OFFER_ACCEPTED");
}

// The history request answers with the current account's history, one ORDERS per element of
// the scenario's list; the knobs add a QUOTE, replace the history by an empty ORDERS, or close
// the push channel afterwards.
TEST_F(SimDxtradeTest, HistoryRequestPushesTheHistoryAndItsKnobs) {
  struct Case {
    FaultSet faults;
    std::vector<std::pair<std::string, std::size_t>> pushes;  // type, body size
    bool closed;
  };
  // The scenario's history has two elements, with 3 and 2 orders, pushed one after the other.
  // history_quote puts its message in front of them, and history_close leaves the pushes as they
  // are and closes the channel after them.
  const Case cases[] = {
      {{}, {{"ORDERS", 3}, {"ORDERS", 2}}, false},
      {{Fault::history_quote}, {{"QUOTE", 1}, {"ORDERS", 3}, {"ORDERS", 2}}, false},
      {{Fault::history_empty}, {{"ORDERS", 0}}, false},
      {{Fault::history_close}, {{"ORDERS", 3}, {"ORDERS", 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushes.size());
    ASSERT_NO_FATAL_FAILURE(start(c.faults));
    const WebSession s = log_in();
    PushClient client;
    ASSERT_NO_FATAL_FAILURE(open_push_channel(client, s));
    const auto answer =
        api(s, "POST", "/api/orders/historyToOrders?from=1735880400000&to=1735920000000");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    std::vector<std::pair<std::string, std::size_t>> got;
    // read_until would stop at the first ORDERS, but the history may come in several. This loop
    // collects the expected number of messages, and a timeout or an early close ends it with a
    // shorter list that fails the comparison.
    while (got.size() < c.pushes.size()) {
      const auto read = client.read(5s);
      if (!read.text) break;
      const auto framed = unframe(*read.text);
      if (!framed || !framed->message.starts_with("{")) continue;  // a heartbeat
      const Json message = Json::parse(framed->message);
      got.emplace_back(message["type"], message["body"].size());
      if (message["type"] == "ORDERS") {
        EXPECT_EQ(message["accountId"], "PAPER-1001");
      }
    }
    EXPECT_EQ(got, c.pushes);
    if (c.closed) {
      // The expected pushes have all been read by now, so the close has to be the next thing the
      // client sees.
      EXPECT_TRUE(client.read(5s).closed);
      EXPECT_TRUE(server_->wait_for_open_push_channels(0, 5s));
    }
  }
}

}  // namespace
}  // namespace velmo::sim::dxtrade
