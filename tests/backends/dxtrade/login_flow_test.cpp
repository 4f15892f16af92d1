// The DXtrade web login against an in-process server: the two requests on the wire, the CSRF
// scrape, the session it hands back and every way it fails.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/session/login.h"
#include "http_test_server.h"
#include "memory_credential_store.h"
#include "velmo/credentials.h"

namespace velmo::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using velmo::testing::HttpTestServer;
using velmo::testing::RecordedRequest;
using velmo::testing::ScriptedResponse;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The quotes are part of the header's value, hence the raw literal. Both the page request and the
// login call must carry exactly this text.
constexpr const char* kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
// Spelled out in the test, so the exact header comparison below fails as soon as the client sends
// any other agent text.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 "
    "Safari/537.36";
// Counts as a successful login because "successful" is the JSON boolean true inside the
// "loginInfoTO" object. The refused answers further down show that the string "true", a missing
// key or an enclosing array is not enough.
constexpr const char* kOkAnswer = R"({"loginInfoTO":{"successful":true,"userId":7}})";

std::string fixture(const std::string& name) {
  return velmo::testing::read_file(std::string(VELMO_DXTRADE_FIXTURES) + "/" + name);
}

// A DXtrade login server: the page at `prefix`, the login call at prefix + "/api/auth/login".
struct LoginServer {
  HttpTestServer server;
  std::string prefix;
  // A test may replace this answer, or just its headers or body, at any point before the request
  // arrives. With the default, the login call has to send back "JSESSIONID=page1" without the Path
  // and HttpOnly attributes, and the scrape yields "tok-123".
  ScriptedResponse page{200,
                        {{"Set-Cookie", "JSESSIONID=page1; Path=/; HttpOnly"}},
                        R"(<html><head><meta name="csrf" content="tok-123"></head></html>)"};
  ScriptedResponse answer{200, {{"Set-Cookie", "DXTFID=login2; Path=/; Secure"}}, kOkAnswer};

  // The handler captures `this` and reads `prefix`, `page` and `answer` when a request comes in,
  // so edits made after construction take effect. For the same reason the object must stay where
  // it was built: a copy's or a moved object's handler would still point at the old one.
  explicit LoginServer(std::string path_prefix = "") : prefix(std::move(path_prefix)) {
    server.set_handler([this](const RecordedRequest& r) {
      // With an empty prefix the page is at "/", which is what a client requests for a bare
      // origin. Otherwise the match is exact: with "/dx", a request for "/dx/" gets the 404 below,
      // so a trailing slash that was not stripped makes the login fail.
      if (r.method == "GET" && r.target == (prefix.empty() ? "/" : prefix)) return page;
      if (r.method == "POST" && r.target == prefix + "/api/auth/login") return answer;
      // The target is in the body, and a failed login quotes the body of an error status, so a
      // wrong path can be read from the failure text of the test.
      return ScriptedResponse{404, {}, "no route " + r.target};
    });
  }
};

// An absent optional leaves the entry out of the store, which is different from storing an empty
// string. The checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a
// value and so cannot be used in a function that returns one.
std::shared_ptr<MemoryCredentialStore> store_with(std::optional<std::string> user,
                                                  std::optional<std::string> password) {
  auto store = std::make_shared<MemoryCredentialStore>();
  if (user) {
    EXPECT_TRUE(store->set_secret("username", *user));
  }
  if (password) {
    EXPECT_TRUE(store->set_secret("password", *password));
  }
  return store;
}

// Two requests, exact headers in exact order (libcurl's Host, User-Agent and Content-Length
// around ours), trailing slashes of the configured URL gone, the page's cookie sent with the
// login call, the login's cookie kept.
TEST(LoginFlow, SendsTheBrowserRequestsAndKeepsTheSession) {
  LoginServer dx("/dx");
  // The quote and the space in the password are there for the body check below: the quote must
  // arrive escaped as \" and the space unchanged.
  auto store = store_with("trader@example.com", "p\"ss w0rd");
  auto session = login(dx.server.base_url() + "/dx//", *store);
  ASSERT_TRUE(session) << session.error().to_string();

  const std::string base = dx.server.base_url() + "/dx";
  const std::string host = fmt::format("127.0.0.1:{}", dx.server.port());
  auto requests = dx.server.requests();
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/dx");
  // Compares the whole list, so a missing, additional, reordered or differently capitalised header
  // fails the test. Host includes the port because the server does not listen on the default one.
  EXPECT_EQ(requests[0].headers,
            (HeaderPairs{
                {"Host", host},
                {"User-Agent", kUserAgent},
                {"Accept",
                 "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                 "image/apng,*/*;q=0.8"},
                {"Accept-Language", "en-US,en;q=0.9"},
                {"Accept-Encoding", "gzip, deflate, br, zstd"},
                {"Sec-CH-UA", kSecChUa},
                {"Sec-CH-UA-Mobile", "?0"},
                {"Sec-CH-UA-Platform", "\"Linux\""},
                {"Sec-Fetch-Dest", "document"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Site", "none"},
                {"Sec-Fetch-User", "?1"},
                {"Upgrade-Insecure-Requests", "1"},
            }));

  // The exact bytes expected on the wire: no spaces, and "password" before "username" because the
  // keys are sorted. Content-Length below is derived from this string.
  const std::string body = R"({"password":"p\"ss w0rd","username":"trader@example.com"})";
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/dx/api/auth/login");
  // Cookie holds only the page's cookie, since DXTFID arrives with the answer to this very
  // request. Referer is the stripped base URL plus one slash, so "/dx//" in the configuration
  // becomes "/dx/" here.
  EXPECT_EQ(requests[1].headers, (HeaderPairs{
                                     {"Host", host},
                                     {"User-Agent", kUserAgent},
                                     {"Content-Type", "application/json; charset=UTF-8"},
                                     {"Accept", "*/*"},
                                     {"Accept-Language", "en-US,en;q=0.9"},
                                     {"Accept-Encoding", "gzip, deflate, br, zstd"},
                                     {"X-Requested-With", "XMLHttpRequest"},
                                     {"Sec-CH-UA", kSecChUa},
                                     {"Sec-CH-UA-Mobile", "?0"},
                                     {"Sec-CH-UA-Platform", "\"Linux\""},
                                     {"Sec-Fetch-Dest", "empty"},
                                     {"Sec-Fetch-Mode", "cors"},
                                     {"Sec-Fetch-Site", "same-origin"},
                                     {"Origin", base},
                                     {"Referer", base + "/"},
                                     {"Cookie", "JSESSIONID=page1"},
                                     {"Content-Length", std::to_string(body.size())},
                                 }));
  EXPECT_EQ(requests[1].body, body);

  EXPECT_EQ(session->base_url, base);
  EXPECT_EQ(session->csrf_token, "tok-123");
  // The session merges the cookies of both answers, names and values only. The match ignores
  // order, so nothing may rely on the order in which they are kept.
  EXPECT_THAT(session->cookies.cookies,
              UnorderedElementsAre(Pair("JSESSIONID", "page1"), Pair("DXTFID", "login2")));
  EXPECT_NE(session->agent, nullptr);
}

TEST(LoginFlow, PageWithoutCookiesStillSendsAnEmptyCookieHeader) {
  LoginServer dx;
  // Removes the Set-Cookie header, the only one the default page has, so the client reaches the
  // login call with no cookie at all.
  dx.page.headers.clear();
  auto store = store_with("u", "p");
  ASSERT_TRUE(login(dx.server.base_url() + "/", *store));
  auto requests = dx.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  // Exactly one Cookie header with an empty value. If the header were left out, values() would
  // give an empty list and this would fail.
  EXPECT_THAT(requests[1].values("Cookie"), ElementsAre(""));
  EXPECT_THAT(requests[1].values("Referer"), ElementsAre(dx.server.base_url() + "/"));
}

TEST(LoginFlow, CsrfTokenIsScrapedFromThePage) {
  struct Case {
    std::string page;
    std::string token;
  };
  // The scrape looks for name="csrf" and takes the first content="..." after it. So "before" in
  // the second case is passed over, and "csrf-param" does not match because the closing quote
  // belongs to the search. The search does not stop at the end of the tag, which is why the fourth
  // case yields "next-element". A content attribute that comes only before the name, single quotes
  // or a missing closing quote all give an empty token.
  const std::vector<Case> cases = {
      {R"(<meta name="csrf" content="abc">)", "abc"},
      {R"(<meta content="before" name="csrf" data-x="1" content="after">)", "after"},
      {R"(<meta name="csrf-param" content="x"><meta name="csrf" content="second">)", "second"},
      {R"(<meta name="csrf"><meta name="other" content="next-element">)", "next-element"},
      {R"(<meta name="csrf" content="">)", ""},
      {R"(<html>no token here</html>)", ""},
      {R"(<meta content="abc" name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {R"(<meta name='csrf' content='single'>)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrape_csrf_token(c.page), c.token) << c.page;

  // Without a token the login still goes on and posts the credentials.
  LoginServer dx;
  // Only the body changes. The page keeps its status 200 and its cookie, so the missing token is
  // the one difference from a normal login.
  dx.page.body = "<html><body>maintenance banner</body></html>";
  auto store = store_with("u", "p");
  auto session = login(dx.server.base_url(), *store);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->csrf_token, "");
  EXPECT_EQ(dx.server.requests().size(), 2u);
}

TEST(LoginFlow, CompressedLoginPageIsDecodedBeforeScraping) {
  LoginServer dx;
  // The token can be found only after the body has been decompressed. Replacing the whole response
  // also drops the default cookie, which the login does not need in order to succeed.
  dx.page = ScriptedResponse{200, {{"Content-Encoding", "br"}}, fixture("login_page.html.br")};
  auto store = store_with("u", "p");
  auto session = login(dx.server.base_url(), *store);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->csrf_token, "f3a9c1d2-compressed-token");
}

// Credentials come first: a missing entry fails before any request goes out.
TEST(LoginFlow, MissingCredentialsFailBeforeAnyTraffic) {
  // The store loses its entries at a reboot: the error says how to give the login back.
  const std::string kPutBack =
      "; the credential store has no usable DXtrade login (the kernel keyring does not survive a "
      "reboot): put username and password back into [broker] of /home/t/velmo.toml once more, "
      "and the next run moves them into the store";
  struct Case {
    std::optional<std::string> user, password;
    std::string text;
  };
  // The username is loaded first, so with both entries missing the error names only the username.
  // In the last case the store accepts the value and the load refuses it: the byte 0xFF never
  // occurs in valid UTF-8.
  const std::vector<Case> cases = {
      {std::nullopt, "p",
       "config error: Failed to load username from keyring: no entry for username" + kPutBack},
      {"u", std::nullopt,
       "config error: Failed to load password from keyring: no entry for password" + kPutBack},
      {std::nullopt, std::nullopt,
       "config error: Failed to load username from keyring: no entry for username" + kPutBack},
      {"u", std::string("p\xFF"),
       "config error: Failed to load password from keyring: the stored value is not valid UTF-8" +
           kPutBack},
  };
  for (const auto& c : cases) {
    LoginServer dx;
    auto store = store_with(c.user, c.password);
    // The last argument is the configuration file's name. It serves here only to appear in the
    // error text, which must tell the user which file to edit.
    auto session = login(dx.server.base_url(), *store, nullptr, "/home/t/velmo.toml");
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().is<Error::Config>());
    EXPECT_EQ(session.error().to_string(), c.text);
    // Ours to mend, and the store is read again at the next connect.
    EXPECT_EQ(session.error().cause, Cause::configuration);
    EXPECT_TRUE(session.error().retryable);
    // Each case has its own server, so an empty list means that this login did not even fetch the
    // page.
    EXPECT_TRUE(dx.server.requests().empty());
  }
  // Without a file name (a configuration built in code) the text still says where to write.
  LoginServer dx;
  auto store = store_with(std::nullopt, std::nullopt);
  auto session = login(dx.server.base_url(), *store);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().to_string(),
              ::testing::HasSubstr("put username and password back into [broker] of the "
                                   "configuration file once more"));
}

TEST(LoginFlow, RefusedLoginShowsTheAnswerAsIndentedJson) {
  struct Case {
    std::string answer;
    std::string shown;
  };
  // Each answer is valid JSON with status 200, yet none has the boolean true at
  // loginInfoTO.successful. The text shown is rendered again from the parsed value, with two
  // spaces per level and sorted keys, so "message" comes before "successful" whatever the order in
  // the answer. In the last case the line break, the escape character, U+009B and U+007F each
  // become one U+FFFD, while the printable "[2J" stays.
  const std::vector<Case> cases = {
      {R"({"loginInfoTO":{"successful":false,"message":"Invalid credentials"}})",
       "{\n  \"loginInfoTO\": {\n    \"message\": \"Invalid credentials\",\n    \"successful\": "
       "false\n  }\n}"},
      {R"({"loginInfoTO":{"successful":"true"}})",
       "{\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
      {R"({"loginInfoTO":{}})", "{\n  \"loginInfoTO\": {}\n}"},
      {R"({"loginInfoTO":"successful"})", "{\n  \"loginInfoTO\": \"successful\"\n}"},
      {R"({"successful":true})", "{\n  \"successful\": true\n}"},
      {R"([{"loginInfoTO":{"successful":true}}])",
       "[\n  {\n    \"loginInfoTO\": {\n      \"successful\": true\n    }\n  }\n]"},
      {"null", "null"},
      // The server's texts are made printable, its line breaks included; the rendering's own
      // line breaks and indentation stay.
      {"{\"loginInfoTO\":{\"successful\":false,\"message\":\"no\\n\\u001b[2J\u009b\u007f\"},"
       "\"k\\r\":1}",
       "{\n  \"k\uFFFD\": 1,\n  \"loginInfoTO\": {\n    \"message\": "
       "\"no\uFFFD\uFFFD[2J\uFFFD\uFFFD\",\n"
       "    \"successful\": false\n  }\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    LoginServer dx;
    dx.answer.body = c.answer;
    auto store = store_with("u", "p");
    auto session = login(dx.server.base_url(), *store);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().is<Error::Login>());
    EXPECT_EQ(session.error().to_string(), "login failed: Login failed: " + c.shown);
    EXPECT_EQ(session.error().cause, Cause::peer);
    // A refusal is final, unlike the missing credentials above, which may be tried again once the
    // store has been filled.
    EXPECT_FALSE(session.error().retryable);
  }
}

// The user name and password never reach another origin either: a login call (or page)
// redirected there fails naming only that origin, and the other server sees nothing.
TEST(LoginFlow, HttpAndReadFailures) {
  // Declared before the cases because their lambdas hold a reference to it. It stays up for the
  // whole loop, so one check at the end covers both redirect cases.
  HttpTestServer other;
  // `script` alters a fresh LoginServer before the login runs. `text` is a function and not a
  // string because the expected error contains the server's port, which is known only once that
  // server exists.
  struct Case {
    std::string name;
    std::function<void(LoginServer&)> script;
    std::function<std::string(const LoginServer&)> text;
    std::optional<int> http_status;
    Cause cause;
    bool retryable;
  };
  // `http_status` is set only when the error status itself is the failure; a refused redirect
  // leaves it empty although the answer was a 302 or 307. Of the statuses here, 401 and 403 are
  // not retryable and 503 is.
  const std::vector<Case> cases = {
      {"login call 401", [](LoginServer& dx) { dx.answer = ScriptedResponse{401, {}, "denied"}; },
       [](const LoginServer& dx) {
         return fmt::format("HTTP error: HTTP 401 from {}/api/auth/login: denied",
                            dx.server.base_url());
       },
       401, Cause::peer, false},
      {"login call 403", [](LoginServer& dx) { dx.answer = ScriptedResponse{403, {}, ""}; },
       [](const LoginServer& dx) {
         return fmt::format("HTTP error: HTTP 403 from {}/api/auth/login: ", dx.server.base_url());
       },
       403, Cause::peer, false},
      {"login page 503",
       [](LoginServer& dx) { dx.page = ScriptedResponse{503, {}, "down for maintenance"}; },
       [](const LoginServer& dx) {
         // The URL as libcurl reports it, with the root path made explicit.
         return fmt::format("HTTP error: HTTP 503 from {}/: down for maintenance",
                            dx.server.base_url());
       },
       503, Cause::peer, true},
      {"login page not text",
       [](LoginServer& dx) { dx.page.body = "<meta name=\"csrf\" content=\"\xFF\xFE\">"; },
       [](const LoginServer&) {
         return std::string("IO error: stream did not contain valid UTF-8");
       },
       std::nullopt, Cause::answer, true},
      {"login call 307 to another port",
       [&](LoginServer& dx) {
         // A 307 asks the client to repeat the same method and body at the new address, so
         // following it would hand the credentials to the other server.
         dx.answer =
             ScriptedResponse{307, {{"Location", other.base_url() + "/api/auth/login"}}, ""};
       },
       [&](const LoginServer& dx) {
         return fmt::format(
             "HTTP error: POST {}/api/auth/login was redirected to another origin ({}): not "
             "followed",
             dx.server.base_url(), other.base_url());
       },
       std::nullopt, Cause::peer, false},
      {"login page 302 to another port",
       [&](LoginServer& dx) {
         // The query must not show up in the error. The text is compared in full, so a quoted
         // "t=secret" would fail the case.
         dx.page = ScriptedResponse{302, {{"Location", other.base_url() + "/?t=secret"}}, ""};
       },
       [&](const LoginServer& dx) {
         // No slash after the base URL here, unlike the 503 case: this text names the URL as it
         // was requested, not the one libcurl reports after the transfer.
         return fmt::format(
             "HTTP error: GET {} was redirected to another origin ({}): not followed",
             dx.server.base_url(), other.base_url());
       },
       std::nullopt, Cause::peer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginServer dx;
    c.script(dx);
    auto store = store_with("u", "p");
    auto session = login(dx.server.base_url(), *store);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().to_string(), c.text(dx));
    EXPECT_EQ(session.error().http_status, c.http_status);
    EXPECT_EQ(cause_name(session.error().cause), cause_name(c.cause));
    EXPECT_EQ(session.error().retryable, c.retryable);
  }
  EXPECT_TRUE(other.requests().empty()) << "a request reached the other origin";

  LoginServer html_answer;
  // The status is still 200, so the failure comes from parsing. It is reported as a read error and
  // not as a refused login.
  html_answer.answer.body = "<html>Service unavailable</html>";
  auto store = store_with("u", "p");
  auto session = login(html_answer.server.base_url(), *store);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().is<Error::Io>());
  EXPECT_THAT(session.error().to_string(), StartsWith("IO error: Failed to read JSON: "));
}

// A login call that gets no answer is not sent again: the password goes out once.
TEST(LoginFlow, UnansweredLoginCallIsSentOnce) {
  LoginServer silent;
  auto store = store_with("u", "hunter2");
  // The page is answered; the fault is set while the page is served, so it hits the login call.
  silent.server.set_handler([&](const RecordedRequest&) {
    silent.server.set_fault(velmo::testing::Fault::kCloseAfterRequest);
    return silent.page;
  });
  auto session = login(silent.server.base_url(), *store);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "the platform closed the connection before answering; the login may have been "
            "accepted: connect again");
  std::size_t login_calls = 0;
  // Counts by method, since the page's GET is in the list too. The server records a request before
  // the fault closes its connection, so a second attempt would make this 2.
  for (const auto& r : silent.server.requests()) login_calls += r.method == "POST" ? 1 : 0;
  EXPECT_EQ(login_calls, 1u);
}

// A hostile or broken server's large answer gives an error text of bounded size: the refused
// login shows the first 500 characters of the indented answer, an unreadable one says why,
// and an error status quotes the first 500 characters of its body.
TEST(LoginFlow, LargeAnswersGiveBoundedErrorTexts) {
  std::string wide_and_deep;  // 40 KB, 60 levels: indented it would be megabytes
  // 60 levels stay below the parser's limit of 64, so this answer is parsed and then refused as a
  // login. Indented by two spaces per level, each of the 13,000 numbers stands on its own line
  // behind 120 spaces, about 1.6 million characters in all.
  for (int i = 0; i < 60; ++i) wide_and_deep += "[";
  for (int i = 0; i < 13'000; ++i) wide_and_deep += i == 0 ? "1" : ",1";
  for (int i = 0; i < 60; ++i) wide_and_deep += "]";
  const std::string long_message =
      R"({"loginInfoTO":{"successful":false,"message":")" + std::string(40'000, 'm') + R"("}})";
  struct Case {
    std::string name;
    ScriptedResponse answer;
    std::string starts_with;
  };
  // The cases reach the error text by different routes: nesting past 64 levels and unterminated
  // text fail in parsing, the wide array and the long message are refused logins shown indented,
  // and the 401 quotes its body. Only the start is compared, because what follows depends on the
  // port, the parser's wording or the cut.
  const std::vector<Case> cases = {
      {"40 KB nested 20 000 deep",
       {200, {}, std::string(20'000, '[') + std::string(20'000, ']')},
       "IO error: Failed to read JSON: JSON nested deeper than 64 levels"},
      {"40 KB wide and 60 deep",
       {200, {}, wide_and_deep},
       "login failed: Login failed: [\n  [\n    [\n"},
      {"40 KB message",
       {200, {}, long_message},
       "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"message\": \"mmm"},
      {"40 KB unterminated text",
       {200, {}, R"({"a":")" + std::string(40'000, 'u')},
       "IO error: Failed to read JSON: "},
      {"401 with a 40 KB body", {401, {}, std::string(40'000, 'd')}, "HTTP error: HTTP 401 from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginServer dx;
    dx.answer = c.answer;
    auto store = store_with("u", "p");
    auto session = login(dx.server.base_url(), *store);
    ASSERT_FALSE(session);
    const std::string text = session.error().to_string();
    EXPECT_THAT(text, StartsWith(c.starts_with));
    // The words around the quote, the URL and at most 500 characters of the server's.
    EXPECT_LE(text.size(), 640u) << text.substr(0, 700);
  }
  // The refused login's cut is marked as such, on a line of its own.
  LoginServer dx;
  dx.answer.body = long_message;
  auto store = store_with("u", "p");
  auto session = login(dx.server.base_url(), *store);
  ASSERT_FALSE(session);
  // The opening counts towards the 500 characters. It is 37 long, so 463 of the 40,000 m's are
  // left before the marker. The cut falls inside the message because "message" sorts before
  // "successful".
  const std::string opening = "{\n  \"loginInfoTO\": {\n    \"message\": \"";
  EXPECT_EQ(session.error().to_string(), "login failed: Login failed: " + opening +
                                             std::string(500 - opening.size(), 'm') +
                                             "\n... (cut after 500 characters)");
}

// A Set-Cookie that carries control characters could smuggle a header into our next request;
// it is dropped, and the well-formed cookies around it are kept.
TEST(LoginFlow, CookieWithControlCharactersNeverReachesTheLoginCall) {
  LoginServer dx;
  // The carriage return and the bell character sit in the value before the first semicolon, the
  // part that would be sent back. Such a cookie has to go as a whole: the checks below look for
  // its name too, so just removing the bad character would not pass.
  dx.page.headers = {{"Set-Cookie", "good=1; Path=/"},
                     {"Set-Cookie", "evil=a\rX-Injected: yes; Path=/"},
                     {"Set-Cookie", "bell=\x07; Path=/"},
                     {"Set-Cookie", "also=2"}};
  auto store = store_with("u", "p");
  auto session = login(dx.server.base_url(), *store);
  ASSERT_TRUE(session) << session.error().to_string();
  auto requests = dx.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Searches the unparsed request head, so the text is found wherever it might have ended up, be
  // it in the Cookie value or as a header of its own.
  EXPECT_THAT(requests[1].raw_head, Not(HasSubstr("X-Injected")));
  EXPECT_THAT(requests[1].raw_head, Not(HasSubstr("evil")));
  EXPECT_THAT(requests[1].raw_head, Not(HasSubstr("bell")));
  const auto cookie = requests[1].values("Cookie");
  ASSERT_EQ(cookie.size(), 1u);
  // The order of the cookies in the header is not fixed, so both are accepted.
  EXPECT_TRUE(cookie[0] == "good=1; also=2" || cookie[0] == "also=2; good=1") << cookie[0];
}

TEST(LoginFlow, LoginBodyIsCompactWithSortedKeys) {
  EXPECT_EQ(login_body("u", "p"), R"({"password":"p","username":"u"})");
  // The password here is two characters, a backslash and a line break. Each is written as a
  // two-character JSON escape, so the body stays on one line.
  EXPECT_EQ(login_body("a\"b", "\\\n"), R"({"password":"\\\n","username":"a\"b"})");
  // Empty values are still written, so both keys are present in every body checked here.
  EXPECT_EQ(login_body("", ""), R"({"password":"","username":""})");
}

}  // namespace
}  // namespace velmo::dxtrade
