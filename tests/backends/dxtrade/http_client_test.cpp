// The DXtrade HTTP client against an in-process server: what goes on the wire, how answers and
// failures come back.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bounded_wait.h"
#include "dxtrade/http/client.h"
#include "http_test_server.h"

namespace velmo::dxtrade::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using velmo::testing::closed_port;
using velmo::testing::HttpTestServer;
using velmo::testing::RecordedRequest;
using velmo::testing::ScriptedResponse;

std::string fixture(const std::string& name) {
  return velmo::testing::read_file(std::string(VELMO_DXTRADE_FIXTURES) + "/" + name);
}

std::shared_ptr<Agent> make_agent() {
  auto agent = Agent::create(TrustStore{});
  EXPECT_TRUE(agent.has_value()) << agent.error().to_string();
  return agent ? *agent : nullptr;
}

class HttpAgentTest : public ::testing::Test {
 protected:
  HttpTestServer server;
  std::shared_ptr<Agent> agent = make_agent();

  void SetUp() override { ASSERT_NE(agent, nullptr); }

  RecordedRequest only_request() {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }
};

// The caller's headers go out in the caller's order; libcurl adds Host and User-Agent before
// them and Content-Length after them, and nothing else (no Accept, Content-Type or Expect of
// its own).
TEST_F(HttpAgentTest, HeadersGoOutInCallerOrderWithOnlyHostUserAgentAndLengthAdded) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::vector<std::string> expected_names;
  };
  const Headers headers = {
      {"X-Second", "b"}, {"Sec-CH-UA-Platform", "\"Linux\""}, {"X-First", "a"}};
  const std::vector<Case> cases = {
      {"GET", std::nullopt, {"Host", "User-Agent", "X-Second", "Sec-CH-UA-Platform", "X-First"}},
      {"DELETE", std::nullopt, {"Host", "User-Agent", "X-Second", "Sec-CH-UA-Platform", "X-First"}},
      // A body large enough that libcurl would otherwise ask "Expect: 100-continue".
      {"POST",
       std::string(200'000, 'p'),
       {"Host", "User-Agent", "X-Second", "Sec-CH-UA-Platform", "X-First", "Content-Length"}},
      {"PUT",
       std::string("{\"a\":1}"),
       {"Host", "User-Agent", "X-Second", "Sec-CH-UA-Platform", "X-First", "Content-Length"}},
      {"POST",
       std::nullopt,
       {"Host", "User-Agent", "X-Second", "Sec-CH-UA-Platform", "X-First", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpTestServer local;
    auto response = agent->send({c.method, local.base_url() + "/p?q=1", headers, c.body});
    ASSERT_TRUE(response) << response.error().to_string();
    auto requests = local.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& got = requests.front();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/p?q=1");
    EXPECT_EQ(got.header_names(), c.expected_names);
    EXPECT_THAT(got.values("User-Agent"), ElementsAre(std::string(kUserAgent)));
    EXPECT_THAT(got.values("Sec-CH-UA-Platform"), ElementsAre("\"Linux\""));
    // Not EXPECT_EQ: a mismatch would print 200 kB.
    EXPECT_TRUE(got.body == c.body.value_or(""))
        << "body of " << got.body.size() << " bytes differs";
    if (c.method == "POST" || c.method == "PUT") {
      EXPECT_THAT(got.values("Content-Length"), ElementsAre(std::to_string(got.body.size())));
    }
  }
}

TEST_F(HttpAgentTest, EmptyValueSendsTheHeaderWithAnEmptyValue) {
  ASSERT_TRUE(agent->send({"POST",
                           server.base_url() + "/login",
                           {{"Content-Type", "application/json"}, {"Cookie", ""}, {"X-Last", "z"}},
                           "{}"}));
  auto got = only_request();
  EXPECT_THAT(got.header_names(), ElementsAre("Host", "User-Agent", "Content-Type", "Cookie",
                                              "X-Last", "Content-Length"));
  EXPECT_THAT(got.values("Cookie"), ElementsAre(""));
}

TEST_F(HttpAgentTest, EncodedBodiesAreDecoded) {
  const std::string plain = fixture("login_page.html");
  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"gzip", "login_page.html.gz"},
      {"br", "login_page.html.br"},
      {"zstd", "login_page.html.zst"},
      {"deflate", "login_page.html.zlib"},
  };
  for (const auto& [encoding, file] : encodings) {
    SCOPED_TRACE(encoding);
    const std::string encoded = fixture(file);
    ASSERT_FALSE(encoded.empty());
    ASSERT_NE(encoded, plain);
    server.set_handler([&](const RecordedRequest&) {
      return ScriptedResponse{200, {{"Content-Encoding", encoding}}, encoded};
    });
    auto response = agent->send({"GET",
                                 server.base_url() + "/",
                                 {{"Accept-Encoding", "gzip, deflate, br, zstd"}},
                                 std::nullopt});
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->body, plain);
  }
  // The caller's Accept-Encoding is the only one on the wire.
  for (const auto& request : server.requests()) {
    EXPECT_THAT(request.values("Accept-Encoding"), ElementsAre("gzip, deflate, br, zstd"));
  }
}

TEST_F(HttpAgentTest, ErrorStatusesKeepTheAnswerAndBecomeHttpErrorsWhenChecked) {
  struct Case {
    int status;
    std::string body;
  };
  // 400 is the first error status; 399 (below) is still an answer to use.
  for (const Case& c : std::vector<Case>{
           {400, "bad request"}, {401, "denied"}, {404, ""}, {500, "{\"error\":\"x\"}\nline 2"}}) {
    SCOPED_TRACE(c.status);
    server.set_handler(
        [&](const RecordedRequest&) { return ScriptedResponse{c.status, {}, c.body}; });
    const std::string url = server.base_url() + "/api/x?a=1";
    auto plain = agent->send({"GET", url, {}, std::nullopt});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, c.status);
    EXPECT_EQ(plain->body, c.body);

    auto checked = agent->send_checked({"GET", url, {}, std::nullopt});
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().is<Error::Http>());
    EXPECT_EQ(checked.error().to_string(),
              fmt::format("HTTP error: HTTP {} from {}: {}", c.status, url, c.body));
  }
  server.set_handler([](const RecordedRequest&) { return ScriptedResponse{399, {}, "fine"}; });
  EXPECT_TRUE(agent->send_checked({"GET", server.base_url() + "/", {}, std::nullopt}));
}

TEST_F(HttpAgentTest, EveryValueOfARepeatedHeaderIsKeptInOrderWhateverItsCase) {
  server.set_handler([](const RecordedRequest&) {
    return ScriptedResponse{200,
                            {{"Set-Cookie", "a=1; Path=/"},
                             {"X-Other", "x"},
                             {"set-cookie", "b=2"},
                             {"SET-COOKIE", "a=3; HttpOnly"}},
                            ""};
  });
  auto response = agent->send({"GET", server.base_url() + "/", {}, std::nullopt});
  ASSERT_TRUE(response);
  EXPECT_THAT(response->header_values("set-cookie"),
              ElementsAre("a=1; Path=/", "b=2", "a=3; HttpOnly"));
  EXPECT_THAT(response->header_values("Set-Cookie"),
              ElementsAre("a=1; Path=/", "b=2", "a=3; HttpOnly"));
  EXPECT_THAT(response->header_values("X-Missing"), ElementsAre());
}

TEST_F(HttpAgentTest, RedirectsAreFollowedUpToFiveAndOnlyTheFinalAnswerIsReported) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  server.set_handler([&](const RecordedRequest& r) {
    int n = std::atoi(r.target.substr(r.target.rfind('/') + 1).c_str());
    if (n == 0) return ScriptedResponse{200, {{"Set-Cookie", "final=1"}}, "arrived"};
    return ScriptedResponse{
        302, {{"Location", fmt::format("/hop/{}", n - 1)}, {"Set-Cookie", "hop=1"}}, ""};
  });
  auto five = agent->send({"GET", server.base_url() + "/hop/5", {}, std::nullopt});
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");
  EXPECT_EQ(five->url, server.base_url() + "/hop/0");
  EXPECT_THAT(five->header_values("Set-Cookie"), ElementsAre("final=1"));

  auto six = agent->send({"GET", server.base_url() + "/hop/6", {}, std::nullopt});
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().is<Error::Http>());
  EXPECT_THAT(six.error().message(), HasSubstr("redirect"));
}

TEST(HttpAgentTransport, ConnectionFailureCarriesLibcurlsDescription) {
  auto agent = make_agent();
  ASSERT_NE(agent, nullptr);
  const std::string url = fmt::format("http://127.0.0.1:{}/api/auth/login", closed_port());
  auto response = agent->send({"GET", url, {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is<Error::Http>());
  EXPECT_THAT(response.error().message(), HasSubstr("Couldn't connect to server"));
  EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1"));
  EXPECT_EQ(response.error().cause, Cause::transport);
  EXPECT_FALSE(response.error().http_status);
  EXPECT_TRUE(response.error().retryable);
}

// A server that accepts and then stops sending (before the status line, or in the middle of
// the body) would hold a request forever: the stall bound (1 s here) ends it with an error.
TEST(HttpAgentTransport, StalledTransferIsAbortedAfterTheStallBound) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing after the request", ""},
      {"3 of 100 body bytes", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"},
  };
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Reads the request, sends `sent`, then holds the connection until the client gives up
    // (a generous bound, so a broken client cannot hang the test).
    std::thread server([listener, &sent] {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char buffer[4096];
      (void)::recv(fd, buffer, sizeof buffer, 0);
      (void)::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
      pollfd c{fd, POLLIN, 0};
      while (::poll(&c, 1, 30'000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    });
    Limits limits;
    limits.stall_time = std::chrono::milliseconds(1000);
    auto agent = Agent::create(TrustStore{}, limits);
    ASSERT_TRUE(agent);
    const std::string url = fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port));
    auto response = (*agent)->send({"GET", url, {}, std::nullopt});
    velmo::test::join_within(server, "the scripted server to end its connection");
    ::close(listener);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is<Error::Http>());
    EXPECT_THAT(response.error().message(), HasSubstr("too slow"));
  }
}

// The request notes for the cases below.
const std::string kOrderNote = "the order may have been placed: check the orders";

Request order_post(const std::string& base_url) {
  Request r{
      "POST", base_url + "/api/orders/single", {{"Content-Type", "application/json"}}, "{\"q\":1}"};
  r.changes_state = kOrderNote;
  return r;
}

std::size_t count_targets(const HttpTestServer& server, std::string_view target) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.target == target ? 1 : 0;
  return n;
}

// A server that keeps sending, a byte at a time and fast enough for the stall bound, still
// cannot hold an exchange past the total bound (1 s here); neither in its header block nor in
// its body.
TEST(HttpAgentTransport, TricklingAnswerEndsAtTheTotalBound) {
  HttpTestServer server;
  server.set_handler(
      [](const RecordedRequest&) { return ScriptedResponse{200, {}, std::string(400, 'x')}; });
  server.set_fault(velmo::testing::Fault::kTrickle, std::chrono::milliseconds(50));
  Limits limits;
  limits.total_time = std::chrono::milliseconds(1000);
  auto agent = Agent::create(TrustStore{}, limits);
  ASSERT_TRUE(agent);
  auto response = (*agent)->send({"GET", server.base_url() + "/slow", {}, std::nullopt});
  ASSERT_FALSE(response) << "the trickled answer was accepted whole";
  EXPECT_TRUE(response.error().is<Error::Http>());
  EXPECT_THAT(response.error().message(), HasSubstr("Operation timed out after"));
  // An order that timed out after it went out may have been placed, and says so.
  auto order = (*agent)->send(order_post(server.base_url()));
  ASSERT_FALSE(order) << "the trickled answer was accepted whole";
  EXPECT_THAT(order.error().message(), HasSubstr("Operation timed out after"));
  EXPECT_THAT(order.error().message(), ::testing::EndsWith("; " + kOrderNote));
  EXPECT_EQ(count_targets(server, "/api/orders/single"), 1u);
}

// A connection that ends before the answer is complete is a failure, never an answer: with no
// byte of it, or after part of the header block (libcurl itself would report the status line
// it had read, with an empty body). A request that changes something says what may have
// happened; it went out once.
TEST(HttpAgentTransport, ConnectionClosedBeforeTheAnswerEndsIsAFailure) {
  using velmo::testing::Fault;
  struct Case {
    const char* name;
    Fault fault;
    bool changes_state;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no answer, read-only", Fault::kCloseAfterRequest, false,
       "the platform closed the connection before answering"},
      {"no answer, order", Fault::kCloseAfterRequest, true,
       "the platform closed the connection before answering; " + kOrderNote},
      {"cut headers, read-only", Fault::kCutHeaders, false,
       "the platform closed the connection in the middle of the answer's headers"},
      {"cut headers, order", Fault::kCutHeaders, true,
       "the platform closed the connection in the middle of the answer's headers; " + kOrderNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.set_fault(c.fault);
    auto agent = make_agent();
    ASSERT_NE(agent, nullptr);
    Request request = order_post(server.base_url());
    if (!c.changes_state) request.changes_state.reset();
    auto response = agent->send(request);
    ASSERT_FALSE(response) << "status " << response->status << ", body " << response->body;
    EXPECT_TRUE(response.error().is<Error::Http>());
    EXPECT_EQ(response.error().message(), c.expected);
    if (c.changes_state) {
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// A pooled connection that the server closes after reading the next request: libcurl would
// send that request again on a fresh connection. An order never takes a pooled connection, so
// the platform sees it once (and answers it, on its own connection).
TEST(HttpAgentTransport, StateChangingRequestNeverGoesOutTwiceOnADeadPooledConnection) {
  HttpTestServer server;
  server.set_handler([](const RecordedRequest&) { return ScriptedResponse{200, {}, "done"}; });
  server.set_fault(velmo::testing::Fault::kCloseSecondRequestOfConnection);
  auto agent = make_agent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->send({"GET", server.base_url() + "/warm", {}, std::nullopt}));
  auto placed = agent->send(order_post(server.base_url()));
  EXPECT_EQ(count_targets(server, "/api/orders/single"), 1u);
  if (placed) {
    EXPECT_EQ(placed->body, "done");
  } else {
    EXPECT_THAT(placed.error().message(), HasSubstr(kOrderNote));
  }
}

// Redirects stay within the request's origin and never repeat a request that sends a body; a
// 303 after a POST is read with a GET. The error names the other origin, never the target's
// path or query (which may carry tokens).
TEST(HttpAgentTransport, RedirectsStayInTheOriginAndNeverRepeatABody) {
  HttpTestServer other;
  const std::string other_origin = other.base_url();
  struct Case {
    const char* name;
    std::string method;
    int status;
    std::string location;
    std::string expected_error;  // empty: the redirect is followed
  };
  HttpTestServer server;
  const std::string origin = server.base_url();
  const std::vector<Case> cases = {
      {"GET to another port", "GET", 302, other_origin + "/steal?token=secret",
       "GET " + origin + "/start was redirected to another origin (" + other_origin +
           "): not followed"},
      {"login POST 307 to another port", "POST", 307, other_origin + "/api/auth/login?k=secret",
       "POST " + origin + "/start was redirected to another origin (" + other_origin +
           "): not followed"},
      {"GET to https on the same host and port", "GET", 301,
       fmt::format("https://127.0.0.1:{}/x?k=secret", server.port()),
       fmt::format("GET {}/start was redirected to another origin (https://127.0.0.1:{}): not "
                   "followed",
                   origin, server.port())},
      {"GET to another scheme", "GET", 302, "file:///etc/passwd",
       "GET " + origin +
           "/start was redirected to another origin (not an http or https address): not "
           "followed"},
      {"POST 307 in the origin", "POST", 307, "/landing",
       "POST " + origin +
           "/start was answered with a redirect (307): a POST is never sent "
           "again"},
      {"POST 302 in the origin", "POST", 302, "/landing",
       "POST " + origin +
           "/start was answered with a redirect (302): a POST is never sent "
           "again"},
      {"POST 303 in the origin", "POST", 303, "/landing", ""},
      {"GET 308 in the origin", "GET", 308, origin + "/landing", ""},
  };
  auto agent = make_agent();
  ASSERT_NE(agent, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_handler([&](const RecordedRequest& r) {
      if (r.target == "/start") return ScriptedResponse{c.status, {{"Location", c.location}}, ""};
      return ScriptedResponse{200, {}, "landed"};
    });
    const std::size_t before = server.requests().size();
    std::optional<std::string> body;
    if (c.method == "POST") body = R"({"password":"pw","username":"u"})";
    auto response = agent->send({c.method,
                                 origin + "/start",
                                 {{"Content-Type", "application/json"}, {"Cookie", "sid=1"}},
                                 body});
    auto seen = server.requests();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().target, "/start");
    if (c.expected_error.empty()) {
      ASSERT_TRUE(response) << response.error().to_string();
      EXPECT_EQ(response->body, "landed");
      EXPECT_EQ(response->url, origin + "/landing");
      ASSERT_EQ(seen.size(), 2u);
      // Never the body again: a 303 is read with a bodiless GET.
      EXPECT_EQ(seen[1].method, "GET");
      EXPECT_EQ(seen[1].body, "");
      if (c.method == "POST") {
        EXPECT_TRUE(seen[1].values("Content-Type").empty());
      }
      EXPECT_THAT(seen[1].values("Cookie"), ElementsAre("sid=1"));
    } else {
      ASSERT_FALSE(response) << "followed to " << response->url;
      EXPECT_TRUE(response.error().is<Error::Http>());
      EXPECT_EQ(response.error().message(), c.expected_error);
      EXPECT_EQ(seen.size(), 1u);
    }
  }
  EXPECT_TRUE(other.requests().empty()) << "a request reached the other origin";
}

TEST(HttpUrl, OriginIsSchemeHostAndPort) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://Trade.Example.com/api?x=1", "https://trade.example.com:443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"HTTP://h:80/p", "http://h:80"},
      {"ftp://h/p", std::nullopt},
      {"/relative", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

// Answer bodies are capped (after decoding): one byte past the limit is an error naming the
// limit, the limit itself still passes.
TEST_F(HttpAgentTest, AnswerBodyPastTheLimitIsAnError) {
  Limits limits;
  limits.max_body_bytes = 64 * 1024;
  auto capped = Agent::create(TrustStore{}, limits);
  ASSERT_TRUE(capped);
  for (const std::size_t size : {limits.max_body_bytes, limits.max_body_bytes + 1}) {
    SCOPED_TRACE(size);
    server.set_handler([size](const RecordedRequest&) {
      return ScriptedResponse{200, {}, std::string(size, 'x')};
    });
    auto response = (*capped)->send({"GET", server.base_url() + "/big", {}, std::nullopt});
    if (size <= limits.max_body_bytes) {
      ASSERT_TRUE(response) << response.error().to_string();
      EXPECT_EQ(response->body.size(), size);
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().is<Error::Http>());
      EXPECT_EQ(response.error().message(),
                "The answer from " + server.base_url() + "/big is larger than 65536 bytes");
    }
  }
}

// A header value with a line break would become a second header on the wire: nothing is sent,
// and the refused value is not repeated in the error (it may be a cookie).
TEST_F(HttpAgentTest, HeaderWithLineBreakOrNulIsRefusedBeforeSending) {
  const std::vector<Header> bad = {
      {"Cookie", "sid=1\r\nX-Injected: yes"},
      {"X-CSRF-Token", "tok\nsecret"},
      {"X-CSRF-Token", std::string("tok\0secret", 10)},
      {"Bad\r\nName", "v"},
  };
  for (const auto& header : bad) {
    auto response = agent->send({"GET", server.base_url() + "/", {header}, std::nullopt});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is<Error::Http>());
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret")));
    EXPECT_THAT(response.error().message(), Not(HasSubstr("Injected")));
  }
  // A harmless request afterwards is the first and only one the server sees.
  ASSERT_TRUE(agent->send({"GET", server.base_url() + "/ok", {}, std::nullopt}));
  EXPECT_EQ(only_request().target, "/ok");
}

TEST_F(HttpAgentTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  const std::string dead_proxy = fmt::format("http://127.0.0.1:{}", closed_port());
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(var, dead_proxy.c_str(), 1);
  }
  auto response = agent->send({"GET", server.base_url() + "/direct", {}, std::nullopt});
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(only_request().target, "/direct");
}

TEST_F(HttpAgentTest, ConcurrentRequestsShareTheAgentAndReuseConnections) {
  server.set_handler([](const RecordedRequest& r) { return ScriptedResponse{200, {}, r.target}; });
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string path = fmt::format("/t{}/{}", t, i);
        auto r = agent->send({"GET", server.base_url() + path, {}, std::nullopt});
        if (!r || r->body != path) ++failures[t];
      }
    });
  }
  for (auto& t : threads) velmo::test::join_within(t, "a thread's requests to finish");
  EXPECT_THAT(failures, ::testing::Each(0));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size_t(kThreads * kEach));
  int highest_connection = 0;
  for (const auto& r : requests) highest_connection = std::max(highest_connection, r.connection);
  // Pooled: far fewer connections than requests.
  EXPECT_LT(highest_connection, kThreads * kEach / 2);
}

TEST(HttpText, BodyTextAndJson) {
  Response ok{200, "u", {}, "{\"b\":1,\"a\":[true]}"};
  const auto text = ok.text();
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, ok.body);
  const auto json = ok.json();
  ASSERT_TRUE(json) << json.error().to_string();
  EXPECT_EQ(*json, nlohmann::json::parse("{\"a\":[true],\"b\":1}"));

  Response not_utf8{200, "u", {}, "caf\xC3"};
  ASSERT_FALSE(not_utf8.text());
  EXPECT_TRUE(not_utf8.text().error().is<Error::Io>());
  EXPECT_EQ(not_utf8.text_or_empty(), "");
  EXPECT_EQ(status_error(Response{502, "http://h/x", {}, "\xFF"}).message(),
            "HTTP 502 from http://h/x: ");

  Response not_json{200, "u", {}, "<html>"};
  ASSERT_FALSE(not_json.json());
  EXPECT_TRUE(not_json.json().error().is<Error::Io>());
  EXPECT_THAT(not_json.json().error().to_string(),
              ::testing::StartsWith("IO error: Failed to read JSON: "));
}

// A refusal's own words travel apart from the display text, for a front end to show as the
// reason; only a JSON object's "error" or "message" text counts.
TEST(HttpText, StatusErrorKeepsThePlatformsMessage) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"error":"unknown symbol ZZZZ"})", "unknown symbol ZZZZ"},
      {R"({"message":"order 9 is not working: COMPLETED","code":409})",
       "order 9 is not working: COMPLETED"},
      {R"({"error":"first","message":"second"})", "first"},
      {R"({"error":42})", std::nullopt},
      {R"({"error":""})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"<html>Bad Gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    const Error e = status_error(Response{400, "http://h/x", {}, body});
    EXPECT_EQ(e.server_message, expected) << body;
    EXPECT_EQ(e.http_status, 400) << body;
  }
}

TEST(HttpUrl, PercentEncodingAndTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> encoded = {
      {"ACC-123_x.y~z", "ACC-123_x.y~z"},
      {"a b", "a%20b"},
      {"a&accountId=evil", "a%26accountId%3Devil"},
      {"x/y?z#w", "x%2Fy%3Fz%23w"},
      {"100%", "100%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& [in, out] : encoded) EXPECT_EQ(percent_encode(in), out) << in;
  // An empty view into a longer text encodes to nothing, not to the text after it.
  EXPECT_EQ(percent_encode(std::string_view("abc def").substr(3, 0)), "");

  const std::vector<std::pair<std::string, std::string>> stripped = {
      {"https://demo.example.com", "https://demo.example.com"},
      {"https://demo.example.com/", "https://demo.example.com"},
      {"https://demo.example.com//", "https://demo.example.com"},
      {"https://demo.example.com/dx/", "https://demo.example.com/dx"},
      {"///", ""},
  };
  for (const auto& [in, out] : stripped) EXPECT_EQ(strip_trailing_slashes(in), out) << in;
}

}  // namespace
}  // namespace velmo::dxtrade::http

namespace velmo::dxtrade::http {
namespace {

// A throw-away CA and a server certificate for 127.0.0.1, made with the openssl command.
class HttpAgentTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = velmo::testing::TestCa::make();
    if (!ca_) GTEST_SKIP() << "openssl could not make a test CA";
    server_ = std::make_unique<HttpTestServer>(ca_->server());
    server_->set_handler(
        [](const RecordedRequest&) { return ScriptedResponse{200, {}, "secure"}; });
  }
  void TearDown() override { server_.reset(); }

  std::string ca_file() const { return ca_->ca_file(); }
  std::expected<Response, Error> get_with(TrustStore trust, const std::string& url) {
    auto agent = Agent::create(std::move(trust));
    if (!agent) return std::unexpected(agent.error());
    return (*agent)->send({"GET", url, {}, std::nullopt});
  }

  std::unique_ptr<velmo::testing::TestCa> ca_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(HttpAgentTlsTest, TrustedLocalCaIsAccepted) {
  auto response = get_with(TrustStore{ca_file(), std::nullopt}, server_->base_url() + "/");
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->body, "secure");
}

TEST_F(HttpAgentTlsTest, SslCertFileOfTheEnvironmentIsHonoured) {
  ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1);
  const TrustStore trust = TrustStore::from_environment();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(trust.ca_file, ca_file());
  auto response = get_with(trust, server_->base_url() + "/");
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->body, "secure");
}

// Verification is never switched off: an unknown CA or a name the certificate does not cover
// fails before any request is sent.
TEST_F(HttpAgentTlsTest, UntrustedOrMismatchedCertificateFails) {
  struct Case {
    std::string name;
    TrustStore trust;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"system CAs only", TrustStore{}, server_->base_url() + "/"},
      {"name not in certificate", TrustStore{ca_file(), std::nullopt},
       fmt::format("https://localhost:{}/", server_->port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = get_with(c.trust, c.url);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is<Error::Http>());
    EXPECT_THAT(response.error().message(), HasSubstr("SSL"));
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace velmo::dxtrade::http
