// The simulated DXtrade server checked against independent clients, so it is not only a mirror
// of our own reading: its HTTP side with the curl program (cookie jar, gzip, TLS) and its push
// channel with the npm WebSocket client `ws` (tests/sim/node/dxtrade_push.js decodes the
// framing on its own). A missing peer fails the test in CI and skips it elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "support/dx_client.h"

namespace velmo::sim::dxtrade {
namespace {

using namespace std::chrono_literals;

// These two must be the login that the paper scenario accepts: curl_log_in sends them and expects
// a successful answer.
constexpr const char* kUser = "velmo.paper@example.com";
constexpr const char* kPassword = "paper-Pa55word!";
// The key holds a space, so run_ws passes it with its value as a single argument. The same
// constant is the key looked up in the server's settings afterwards, which keeps both sides on one
// spelling.
constexpr const char* kRouteSetting = "DEFAULT_ORDER_ROUTE_PAPER-1001 STOCK";

// The environment wins over the folder chosen at build time. A variable that is set but empty
// still counts as set, and the lookup of ws then becomes relative to the working directory.
std::string node_modules() {
  const char* from_env = std::getenv("VELMO_NODE_MODULES");
  return from_env != nullptr ? from_env : VELMO_NODE_MODULES_DEFAULT;
}

/// Why a peer cannot run, or "" when it can.
std::string missing_curl() {
  return std::filesystem::exists(VELMO_CURL) ? "" : "the curl program was not found";
}
// Looks in the same folder that run_ws later hands to node as NODE_PATH, so a peer found here is
// the one the script loads.
std::string missing_ws() {
  if (!std::filesystem::exists(VELMO_NODE)) return "node was not found";
  if (!std::filesystem::exists(std::filesystem::path(node_modules()) / "ws/package.json")) {
    return "ws is not in " + node_modules() + "; run scripts/install-node-peer <build dir>";
  }
  return "";
}

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, and from a
// helper they would leave the test running. It therefore fits only functions returning void. The
// scope of `why` ends with the if, so one test can use the macro twice. Only the presence of CI
// counts, not its value.
#define REQUIRE_PEER(missing)                            \
  if (const std::string why = (missing); !why.empty()) { \
    if (std::getenv("CI") != nullptr) FAIL() << why;     \
    GTEST_SKIP() << why;                                 \
  }

// The status is also empty when the child never started, so comparing it with 0 catches a failed
// start, a timeout and a bad exit alike.
struct Finished {
  std::optional<int> status;  // nothing: did not finish in time
  std::string out;
  std::string err;
};

// The entries in `env` come on top of the inherited environment. A child that did not start is not
// waited for, and its output is collected either way so that a failing check can print it.
Finished run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  velmo::test::ChildProcess child(std::move(argv),
                                  velmo::test::inherited_environment(std::move(env)));
  Finished f;
  if (child.started()) f.status = child.wait(60s);
  f.out = child.out();
  f.err = child.err();
  return f;
}

// Without --fail curl exits with 0 even for a 401 or 404, so tests of HTTP statuses read
// %{http_code} instead of the exit status. The limit of 10 seconds lies below the 60 of run(), so
// a stuck transfer ends with curl's own error text in `err`. Progress output is off, errors are
// still shown.
Finished curl(std::vector<std::string> args) {
  args.insert(args.begin(), {VELMO_CURL, "--silent", "--show-error", "--max-time", "10"});
  return run(std::move(args));
}

/// A folder for cookie jars and certificates, removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
  // pointer to a literal. If no folder can be made, files go straight into /tmp.
  TempDir() {
    char name[] = "/tmp/velmo-dxpeer-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "/tmp";
  }
  // The check keeps the fallback from deleting /tmp itself. The error_code form reports a failed
  // removal without throwing, which would end the program from a destructor.
  ~TempDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
  }
  // Only builds the path; the file appears when curl or an ofstream writes it.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ASSERT macros cannot be used in a function that returns a value, so a failed load is recorded
// with EXPECT and an empty scenario is returned.
Scenario paper_scenario() {
  auto s = load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or(Scenario{});
}

// Returns null after recording the failure, so each test checks the pointer with ASSERT_NE before
// using it.
std::unique_ptr<SimDxtrade> start(DxtradeOptions options = {}) {
  auto server = SimDxtrade::start(paper_scenario(), options);
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// The constants are pasted in without JSON escaping, so neither may contain a quote or a
// backslash.
std::string login_body() {
  return std::string(R"({"password":")") + kPassword + R"(","username":")" + kUser + R"("})";
}

/// The cookies in a curl cookie jar as a Cookie header ("name=value; ...").
std::string cookie_header_of_jar(const std::string& jar) {
  // A jar that cannot be opened gives no lines and so an empty header.
  std::ifstream in(jar);
  std::string line;
  std::string header;
  while (std::getline(in, line)) {
    // curl marks HttpOnly cookies by putting this ten-character prefix before the domain. It must
    // go before the next check, which would otherwise drop the cookie as a comment line.
    if (line.starts_with("#HttpOnly_")) line = line.substr(10);
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // A jar line has seven tab-separated fields, with the name in field 5 and the value in field
    // 6, counted from 0. A line ending in "JSESSIONID<tab>abc" adds "JSESSIONID=abc". With an
    // empty value getline yields only six fields, so that cookie is left out.
    if (fields.size() < 7) continue;
    header += (header.empty() ? "" : "; ") + fields[5] + "=" + fields[6];
  }
  return header;
}

/// The login page and the login call through curl, keeping cookies in `jar`; the CSRF token.
std::string curl_log_in(const std::string& base_url, const std::string& jar,
                        std::vector<std::string> extra = {}) {
  // `extra` goes into both calls, since over TLS each curl process needs --cacert again. The page
  // comes first: its answer sets the session cookie that the login sends back, and its HTML
  // carries the token.
  std::vector<std::string> page_args = extra;
  page_args.insert(page_args.end(), {"-c", jar, "-b", jar, base_url + "/"});
  const auto page = curl(page_args);
  EXPECT_EQ(page.status, 0) << page.err;
  std::vector<std::string> login_args = extra;
  // -b reads the jar and -c writes it back when curl exits, which is how the session passes from
  // one process to the next. --data-binary makes the request a POST.
  login_args.insert(login_args.end(),
                    {"-c", jar, "-b", jar, "-H", "Content-Type: application/json; charset=UTF-8",
                     "--data-binary", login_body(), base_url + "/api/auth/login"});
  const auto login = curl(login_args);
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, R"({"loginInfoTO":{"successful":true}})");
  return testing::csrf_token_of(page.out);
}

TEST(DxtradeCurl, LoginSwitchAndSettingsWithCurlsCookieJar) {
  REQUIRE_PEER(missing_curl());
  auto server = start();
  ASSERT_NE(server, nullptr);
  TempDir dir;
  const std::string jar = dir.file("jar");
  const std::string token = curl_log_in(server->base_url(), jar);
  EXPECT_EQ(token, "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper");

  // The body goes to /dev/null, so the output is the status code alone and can be compared as a
  // whole.
  const auto switched = curl({"-c", jar, "-b", jar, "-X", "POST", "-H", "X-CSRF-Token: " + token,
                              "-o", "/dev/null", "-w", "%{http_code}",
                              server->base_url() + "/api/accounts/switch?accountId=PAPER-1002"});
  EXPECT_EQ(switched.out, "200") << switched.err;
  // The settings call goes out with the cookie the switch set: curl took it from our answer.
  const auto put = curl({"-c", jar, "-b", jar, "-X", "PUT", "-H", "X-CSRF-Token: " + token, "-H",
                         "Content-Type: application/json; charset=UTF-8", "--data-binary",
                         R"({"settings":{"CHART_THEME":"light"}})", "-o", "/dev/null", "-w",
                         "%{http_code}", server->base_url() + "/api/userSettings"});
  EXPECT_EQ(put.out, "200") << put.err;
  EXPECT_EQ(server->current_account(), "PAPER-1002");
  EXPECT_EQ(server->user_settings().at("CHART_THEME"), "light");

  const auto requests = server->requests();
  // One request per curl run, in order: 0 the page, 1 the login, 2 the switch, 3 the settings. The
  // indexes below rely on this.
  ASSERT_EQ(requests.size(), 4u);
  // This is the cookie that the login call sent, which curl had stored from the answer to the
  // page.
  const std::string page_cookie = requests[1].header("Cookie").value_or("");
  EXPECT_TRUE(page_cookie.starts_with("JSESSIONID=")) << page_cookie;
  const std::string switch_cookies = requests[2].header("Cookie").value_or("");
  const std::string put_cookies = requests[3].header("Cookie").value_or("");
  EXPECT_NE(switch_cookies.find("dx-auth="), std::string::npos) << switch_cookies;
  EXPECT_NE(put_cookies, switch_cookies);
  EXPECT_EQ(requests[3].body, R"({"settings":{"CHART_THEME":"light"}})");
}

TEST(DxtradeCurl, StatusesGzipAndKeptAliveConnections) {
  REQUIRE_PEER(missing_curl());
  auto server = start({.faults = {Fault::gzip}});
  ASSERT_NE(server, nullptr);
  const std::string base = server->base_url();

  const auto wrong = curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                           R"({"password":"nope","username":"x"})", base + "/api/auth/login"});
  EXPECT_EQ(wrong.out, "401");
  const auto unknown = curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/api/nothing"});
  EXPECT_EQ(unknown.out, "404");

  // curl decodes the gzip answers itself.
  const auto page = curl({"--compressed", "-D", "-", base + "/"});
  // "-D -" writes the answer's headers to standard output along with the body, so one string shows
  // both the gzip header and the decoded HTML.
  EXPECT_NE(page.out.find("Content-Encoding: gzip"), std::string::npos) << page.out;
  EXPECT_NE(page.out.find(R"(<meta name="csrf" content="5b0d7c1e-9a41-4f3e-8c2a-csrf-paper">)"),
            std::string::npos)
      << page.out;
  const auto login =
      curl({"--compressed", "--data-binary", login_body(), base + "/api/auth/login"});
  EXPECT_EQ(login.out, R"({"loginInfoTO":{"successful":true}})") << login.err;

  // Two URLs in one run share the kept-alive connection.
  server->set_faults({});
  // The log already holds the requests made above, so the two new ones are found at `before` and
  // `before + 1`.
  const std::size_t before = server->requests().size();
  // Each URL needs its own -o; with a single one the second page would go to standard output.
  const auto twice = curl({"-o", "/dev/null", "-o", "/dev/null", base + "/", base + "/"});
  EXPECT_EQ(twice.status, 0) << twice.err;
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), before + 2);
  // Two successful answers alone would not show reuse; equal connection numbers do.
  EXPECT_EQ(requests[before].connection, requests[before + 1].connection);
}

// The trading calls as curl sends them: query values percent-encoded by curl itself (an "&"
// inside the search text stays part of it: no instrument matches "a&b", two match "a"), bodies
// as given, and the methods the web client uses.
TEST(DxtradeCurl, TradingCallsWithCurlsOwnEncoding) {
  REQUIRE_PEER(missing_curl());
  auto server = start();
  ASSERT_NE(server, nullptr);
  TempDir dir;
  const std::string jar = dir.file("jar");
  const std::string base = server->base_url();
  const std::string token = curl_log_in(base, jar);
  // The jar is only read here, without -c, so every step sends the cookies left by the login.
  const std::vector<std::string> session = {"-b", jar, "-H", "X-CSRF-Token: " + token};
  const std::string order =
      R"({"accountId":"","directExchange":false,"legs":[{"positionEffect":"OPENING",)"
      R"("ratioQuantity":1,"symbol":"NVDA"}],"limitPrice":100.0,"orderSide":"BUY",)"
      R"("orderType":"LIMIT",)"
      R"("quantity":1,"requestId":"gwt-uid-1000-x","timeInForce":"DAY"})";
  struct Step {
    std::vector<std::string> args;
    std::string answer;  // "%{http_code} body"
  };
  // The steps share one server and depend on their order: the order gets id 90001, which the
  // cancel names, and the locate gets 90002, which the accept names. Another order placed in
  // between would shift these ids. -G moves the encoded values into the query and -X then sets the
  // method, since -G alone sends a GET.
  const Step steps[] = {
      {{"-G", "--data-urlencode", "text=a", base + "/api/suggest"},
       "200 {\"suggests\":[{\"id\":3001"},
      {{"-G", "--data-urlencode", "text=a&b", base + "/api/suggest"}, "200 {}"},
      {{"-G", "--data-urlencode", "symbol=SPY", base + "/api/instruments/info"},
       "200 {\"id\":\"3010\",\"symbol\":\"SPY\""},
      {{"-H", "Content-Type: application/json", "--data-binary", order,
        base + "/api/orders/single"},
       "200 {\"orderId\":90001,"},
      {{"-G", "-X", "DELETE", "--data-urlencode", "accountId=PAPER-1001", "--data-urlencode",
        "orderChainId=90001", base + "/api/orders/cancel"},
       "200 "},
      {{"-G", "-X", "POST", "--data-urlencode", "accountId=", "--data-urlencode", "symbol=GME",
        "--data-urlencode", "quantity=100", base + "/api/shortlocate/issue"},
       "200 {\"orderId\":90002}"},
      {{"-G", "-X", "POST", "--data-urlencode", "accountId=PAPER-1001", "--data-urlencode",
        "shortLocateOrderId=90002", base + "/api/shortlocate/accept"},
       "200 "},
      {{"-X", "POST", base + "/api/orders/historyToOrders?from=1&to=2"}, "200 "},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = session;
    args.insert(args.end(), {"-w", " %{http_code}"});
    args.insert(args.end(), step.args.begin(), step.args.end());
    const auto done = curl(args);
    ASSERT_EQ(done.status, 0) << done.err;
    // curl writes the body, then " <code>": put the code first to compare.
    const auto space = done.out.rfind(' ');
    // The last space is the one -w added, so spaces inside the body do no harm: "{} 200" becomes
    // "200 {}", and an empty body gives "200 ".
    const std::string answer = done.out.substr(space + 1) + " " + done.out.substr(0, space);
    // Only the beginning is compared, so an expected "200 " accepts any body.
    EXPECT_TRUE(answer.starts_with(step.answer)) << step.args.back() << ": " << answer;
  }
  // The second suggest call is the one with "a&b". The recorded target keeps the escape as it was
  // sent, which shows the "&" did not split the query.
  EXPECT_EQ(server->requests("/api/suggest")[1].target, "/api/suggest?text=a%26b");
}

TEST(DxtradeCurl, TlsWithTheThrowAwayAuthority) {
  REQUIRE_PEER(missing_curl());
  auto server = start({.tls = true});
  ASSERT_NE(server, nullptr);
  TempDir dir;
  const std::string ca = dir.file("ca.pem");
  // The temporary stream closes at the end of this statement, so the file is complete before curl
  // reads it.
  std::ofstream(ca) << server->ca_certificate_pem();
  const std::string port = std::to_string(server->port());
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + port);
  struct Case {
    std::vector<std::string> args;
    int status;  // curl's exit status: 60 is "peer certificate cannot be authenticated"
  };
  // The certificate must hold for the address as well as for localhost. The last case trusts only
  // the system's authorities, which shows that the first two pass because of the server's own one.
  const Case cases[] = {
      {{"--cacert", ca, "https://127.0.0.1:" + port + "/"}, 0},
      {{"--cacert", ca, "https://localhost:" + port + "/"}, 0},
      {{"--cacert", "/etc/ssl/certs/ca-certificates.crt", "https://127.0.0.1:" + port + "/"}, 60},
  };
  for (const Case& c : cases) {
    const auto answer = curl(c.args);
    EXPECT_EQ(answer.status, c.status) << c.args.back() << ": " << answer.err;
    if (c.status == 0) {
      EXPECT_NE(answer.out.find(R"(name="csrf")"), std::string::npos);
    }
  }
}

/// Runs the ws script against the server's push channel after a curl login.
struct WsRun {
  Finished finished;
  std::vector<nlohmann::json> lines;
};

// An empty `ca_file` means a plain server. Otherwise the same authority is given to curl for the
// login and to node for the push channel.
WsRun run_ws(SimDxtrade& server, const std::string& ca_file = "") {
  TempDir dir;
  const std::string jar = dir.file("jar");
  std::vector<std::string> tls;
  if (!ca_file.empty()) tls = {"--cacert", ca_file};
  curl_log_in(server.base_url(), jar, tls);
  std::string url = server.base_url() + testing::push_channel_target();
  url.replace(0, 4, "ws");  // http -> ws, https -> wss
  std::vector<std::string> argv{VELMO_NODE,  VELMO_WS_DRIVER,
                                "--url",     url,
                                "--cookie",  cookie_header_of_jar(jar),
                                "--until",   "SHORT_LOCATE_ORDER",
                                "--setting", std::string(kRouteSetting) + "=NSDQ-PAPER"};
  if (!ca_file.empty()) argv.insert(argv.end(), {"--ca", ca_file});
  WsRun r;
  // NODE_PATH lets the script load ws from a folder that is not beside it.
  r.finished = run(argv, {"NODE_PATH=" + node_modules()});
  std::istringstream lines(r.finished.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON becomes a discarded value in the list instead
    // of ending the test with a throw.
    r.lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return r;
}

TEST(DxtradeWs, DecodesTheBurstAndSavesASetting) {
  REQUIRE_PEER(missing_curl());
  REQUIRE_PEER(missing_ws());
  struct Case {
    const char* what;
    DxtradeOptions options;
  };
  const Case cases[] = {
      {"plain", {}},
      // A reader that follows the length markers loses nothing to either fault.
      {"split and pipe", {.faults = {Fault::split_envelope, Fault::pipe_in_envelope}}},
      {"TLS", {.tls = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start(c.options);
    ASSERT_NE(server, nullptr);
    TempDir dir;
    std::string ca;
    if (c.options.tls) {
      ca = dir.file("ca.pem");
      std::ofstream(ca) << server->ca_certificate_pem();
    }
    const WsRun r = run_ws(*server, ca);
    ASSERT_EQ(r.finished.status, 0) << r.finished.out << r.finished.err;
    // Guards the front() and back() calls below, which need a list that is not empty.
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_EQ(r.lines.front()["kind"], "id");
    EXPECT_EQ(r.lines.front()["id"].get<std::string>().size(), 36u);

    std::vector<std::string> types;
    for (const auto& line : r.lines) {
      if (line["kind"] == "message") types.push_back(line["message"]["type"]);
      if (line["kind"] == "message" && line["message"]["type"] == "ORDERS") {
        EXPECT_EQ(line["message"]["body"].size(), 3u);
        // The first order has a "text" member exactly when the pipe fault is on, so the other
        // cases also check that it is absent.
        EXPECT_EQ(line["message"]["body"][0].contains("text"),
                  c.options.faults.contains(Fault::pipe_in_envelope));
      }
      if (line["kind"] == "message" && line["message"]["type"] == "POSITIONS") {
        EXPECT_EQ(line["message"]["body"].size(), 3u);
      }
    }
    // The whole sequence is compared, so a lost, extra or reordered message fails. USER_SETTINGS
    // is expected twice, the second time at the very end, after the SHORT_LOCATE_ORDER named with
    // --until.
    EXPECT_EQ(types, (std::vector<std::string>{"ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS",
                                               "ZODU_DEFAULT_BROKERAGE_ROUTING", "USER_SETTINGS",
                                               "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER",
                                               "USER_SETTINGS"}));
    const auto& done = r.lines.back();
    ASSERT_EQ(done["kind"], "done");
    // The server must have received exactly one message, equal to the text the script reports as
    // sent.
    EXPECT_EQ(server->client_messages(), std::vector<std::string>{done["sent"]});
    EXPECT_EQ(server->user_settings().at(kRouteSetting), "NSDQ-PAPER");
  }
}

}  // namespace
}  // namespace velmo::sim::dxtrade
