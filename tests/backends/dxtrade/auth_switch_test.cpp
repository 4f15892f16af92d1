// The account switch and the shared session handle against an in-process server: the switch
// request on the wire, error statuses that still succeed, the API header set, and the two locks.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bounded_wait.h"
#include "dxtrade/api/handle.h"
#include "dxtrade/session/auth.h"
#include "handle_test_support.h"
#include "http_test_server.h"

namespace velmo::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using velmo::testing::closed_port;
using velmo::testing::HttpTestServer;
using velmo::testing::RecordedRequest;
using velmo::testing::ScriptedResponse;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// Written out here, so a changed value in the client makes the exact header comparison below fail.
constexpr const char* kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

// Returns null after a recorded failure, because ASSERT cannot be used in a function that returns
// a value; callers therefore check for null before they use the agent. The streamed error() is
// evaluated only when the expectation fails, so it is not called on a success.
std::shared_ptr<http::Agent> make_agent() {
  auto agent = http::Agent::create(http::TrustStore{});
  EXPECT_TRUE(agent.has_value()) << agent.error().to_string();
  return agent ? *agent : nullptr;
}

// Fills the map directly, so the starting cookies do not depend on the Set-Cookie parsing.
auth::CookieJar jar_of(std::initializer_list<std::pair<const std::string, std::string>> cookies) {
  auth::CookieJar jar;
  jar.cookies = cookies;
  return jar;
}

TEST(SwitchAccount, PostsTheBrowserRequestAndMergesTheAnswersCookies) {
  HttpTestServer server;
  // One cookie replaces a name the jar already has and the other is new, so the final jar shows
  // both effects of the merge.
  server.set_handler([](const RecordedRequest&) {
    return ScriptedResponse{
        200, {{"Set-Cookie", "sid=switched; Path=/"}, {"Set-Cookie", "acct=B"}}, "{}"};
  });
  auto agent = make_agent();
  ASSERT_NE(agent, nullptr);
  const std::string base = server.base_url();
  auto jar = jar_of({{"sid", "s1"}});
  // The account id holds a space, "&" and "=". Unless they are percent-encoded, the "&" would
  // start a second query parameter; the expected target ends in "ACC%201%26x%3D2".
  auto result = auth::switch_account(*agent, base, "csrf-9", "ACC 1&x=2", jar);
  ASSERT_TRUE(result) << result.error().to_string();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/accounts/switch?accountId=ACC%201%26x%3D2");
  EXPECT_EQ(requests[0].body, "");
  // Compares names, values, order and count at once, so an added or moved header fails too. The
  // Cookie line carries the jar as it was before the answer, and the empty POST still states a
  // length of 0.
  EXPECT_EQ(requests[0].headers, (HeaderPairs{
                                     {"Host", fmt::format("127.0.0.1:{}", server.port())},
                                     {"User-Agent", std::string(http::kUserAgent)},
                                     {"Content-Type", "application/json; charset=UTF-8"},
                                     {"Accept", "*/*"},
                                     {"Accept-Language", "en-US,en;q=0.9"},
                                     {"Accept-Encoding", "gzip, deflate, br, zstd"},
                                     {"X-Requested-With", "XMLHttpRequest"},
                                     {"X-CSRF-Token", "csrf-9"},
                                     {"Sec-CH-UA", kSecChUa},
                                     {"Sec-CH-UA-Mobile", "?0"},
                                     {"Sec-CH-UA-Platform", "\"Linux\""},
                                     {"Sec-Fetch-Dest", "empty"},
                                     {"Sec-Fetch-Mode", "cors"},
                                     {"Sec-Fetch-Site", "same-origin"},
                                     {"Origin", base},
                                     {"Referer", base + "/"},
                                     {"Cookie", "sid=s1"},
                                     {"Content-Length", "0"},
                                 }));
  EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("sid", "switched"), Pair("acct", "B")));
}

// An error status is reported on standard error and is not a failure; its cookies still count.
TEST(SwitchAccount, ErrorStatusPrintsTheAuthLineAndSucceeds) {
  struct Case {
    int status;
    std::string body;
    std::string line;
  };
  // The bytes FF FE are not valid UTF-8 and leave nothing after the colon. In the last body C2 9B
  // is the UTF-8 form of U+009B; the literal is split after it because the "1" that follows would
  // otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {403, "forbidden account",
       "[auth] switch_account got 403 for account ACC1: forbidden account\n"},
      {500, "", "[auth] switch_account got 500 for account ACC1: \n"},
      {404, "\xFF\xFE", "[auth] switch_account got 404 for account ACC1: \n"},
      // The body reaches the terminal only as escapes: no ESC, no C1 control, no line break.
      {403,
       "\x1b[2Jno\r\naccess\xC2\x9b"
       "1m",
       "[auth] switch_account got 403 for account ACC1: \\u{1b}[2Jno\\r\\naccess\\u{9b}1m\n"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    // The handler borrows c, which outlives the server made in the same round.
    server.set_handler([&](const RecordedRequest&) {
      return ScriptedResponse{c.status, {{"Set-Cookie", "sid=after-error"}}, c.body};
    });
    auto agent = make_agent();
    ASSERT_NE(agent, nullptr);
    auto jar = jar_of({{"sid", "before"}});
    ::testing::internal::CaptureStderr();
    auto result = auth::switch_account(*agent, server.base_url(), "t", "ACC1", jar);
    // Taken before the first ASSERT that could leave the test, because gtest allows one capture of
    // standard error at a time and an open one would break the next.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().to_string();
    // Equality, not a search: the line must be the only output.
    EXPECT_EQ(err, c.line);
    EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("sid", "after-error")));
  }
}

TEST(SwitchAccount, TransportFailureFails) {
  auto agent = make_agent();
  ASSERT_NE(agent, nullptr);
  auto jar = jar_of({{"sid", "s1"}});
  // Nothing listens on this port, so there is no HTTP answer at all. This is what separates a
  // failure from the error statuses above, which did get an answer.
  auto result = auth::switch_account(*agent, fmt::format("http://127.0.0.1:{}", closed_port()), "t",
                                     "ACC1", jar);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Http>());
  EXPECT_THAT(result.error().message(), HasSubstr("Couldn't connect to server"));
  // With no answer there are no cookies to merge, so the jar must be unchanged.
  EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("sid", "s1")));
}

class DxTradeHandleTest : public ::testing::Test {
 protected:
  HttpTestServer server;

  // Takes the base URL as a parameter, so a test can point the handle at the fixture's server, at
  // a closed port or at a name that is never contacted.
  std::shared_ptr<DxTradeHandle> make_handle(std::string base_url,
                                             std::optional<std::string> account) {
    return testing::handle_at(std::move(base_url), {.account = std::move(account)});
  }
};

// Both sides are ordered lists, so the order of the headers is checked as well as their content.
// The handle only builds them; no request is made.
TEST_F(DxTradeHandleTest, AuthHeadersAreTheSixteenPairsInOrder) {
  auto handle = make_handle("https://dx.example.com", "ACC1");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->auth_headers(), testing::api_headers("https://dx.example.com"));
  EXPECT_EQ(handle->broker_name(), "dxtrade");
}

TEST_F(DxTradeHandleTest, SwitchRecordsTheAccountUnlessTheExchangeFailed) {
  struct Case {
    int status;
    std::optional<std::string> account_after;
  };
  // 403 is expected to end like 200: the platform answered, so the new account is recorded.
  for (const Case& c : std::vector<Case>{{200, "ACC2"}, {403, "ACC2"}}) {
    server.set_handler([&](const RecordedRequest&) {
      return ScriptedResponse{c.status, {{"Set-Cookie", "JSESSIONID=j2"}}, ""};
    });
    auto handle = make_handle(server.base_url(), "ACC1");
    ASSERT_NE(handle, nullptr);
    ::testing::internal::CaptureStderr();
    auto result = handle->switch_account("ACC2");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(handle->account_id(), c.account_after);
    // The cookie header comes last, and its whole value is the cookie from the answer, so the
    // handle's own jar took it over.
    EXPECT_EQ(handle->auth_headers().back(), (http::Header{"Cookie", "JSESSIONID=j2"}));
  }

  // Without an answer the handle must keep the account it had, or it would name one the platform
  // never switched to.
  auto unreachable = make_handle(fmt::format("http://127.0.0.1:{}", closed_port()), "ACC1");
  ASSERT_NE(unreachable, nullptr);
  auto failed = unreachable->switch_account("ACC2");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<Error::Http>());
  EXPECT_EQ(unreachable->account_id(), std::optional<std::string>("ACC1"));
}

// While a switch is on the wire, API calls wait for its cookies before building their headers,
// but reading the account does not wait (the two locks are separate).
TEST_F(DxTradeHandleTest, HeadersWaitForARunningSwitchButTheAccountDoesNot) {
  std::promise<void> release;
  // The handler waits on this future, which keeps the switch in flight until the test sets the
  // promise.
  std::shared_future<void> released = release.get_future().share();
  server.set_handler([&](const RecordedRequest&) {
    if (released.wait_for(velmo::test::kJoinLimit) != std::future_status::ready) {
      velmo::test::end_stuck_wait("the test to release the held answer", velmo::test::kJoinLimit);
    }
    return ScriptedResponse{200, {{"Set-Cookie", "JSESSIONID=after-switch"}}, ""};
  });
  auto handle = make_handle(server.base_url(), "ACC1");
  ASSERT_NE(handle, nullptr);

  // A thread of its own is needed, because the call cannot return before the release further down.
  auto switching = std::async(std::launch::async, [&] { return handle->switch_account("ACC2"); });
  // The answer is held back until release: no ASSERT may leave before that, or the futures'
  // destructors would wait for it forever.
  const bool on_the_wire = server.wait_for_requests(1, 10s);
  // Declared outside the if, so they are still alive after the release. A future from std::async
  // waits in its destructor, and inside the block that would happen while the answer is still
  // held.
  std::future<std::optional<std::string>> account;
  std::future<http::Headers> headers;
  // Both start with the value that fails its check below, so a step that was not reached cannot
  // pass as a success.
  auto account_status = std::future_status::timeout;
  auto headers_status = std::future_status::ready;
  if (on_the_wire) {
    account = std::async(std::launch::async, [&] { return handle->account_id(); });
    // Reading the account must finish although the switch is still running; ten seconds is only an
    // upper limit.
    account_status = account.wait_for(10s);
    headers = std::async(std::launch::async, [&] { return handle->auth_headers(); });
    // Here the timeout is the expected result, so this wait always takes its full 100 ms when the
    // code is right. It is kept short for that reason.
    headers_status = headers.wait_for(100ms);
  }
  // Lets the handler answer. It comes before every ASSERT that follows, so leaving the test early
  // can no longer hang.
  release.set_value();

  ASSERT_TRUE(on_the_wire);
  ASSERT_EQ(account_status, std::future_status::ready) << "account_id waited for the switch";
  // Still the old account: the new one is recorded only after the platform has answered.
  EXPECT_EQ(velmo::test::get_within(account, "account_id"), std::optional<std::string>("ACC1"));
  EXPECT_EQ(headers_status, std::future_status::timeout)
      << "auth_headers did not wait for the switch in flight";
  ASSERT_TRUE(velmo::test::get_within(switching, "the switch to end"));
  const auto sent_headers = velmo::test::get_within(headers, "auth_headers after the switch");
  ASSERT_FALSE(sent_headers.empty());
  // The headers were asked for before the answer came, yet they carry its cookie, so they were
  // built after the merge and not from an earlier copy.
  EXPECT_EQ(sent_headers.back(), (http::Header{"Cookie", "JSESSIONID=after-switch"}));
  EXPECT_EQ(handle->account_id(), std::optional<std::string>("ACC2"));
}

}  // namespace
}  // namespace velmo::dxtrade
