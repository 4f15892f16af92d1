// The DXtrade short-locate calls against an in-process server: their paths and query members in
// order, the account, and their own failure texts.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handle_test_support.h"

namespace velmo::dxtrade {
namespace {

using namespace velmo::dxtrade::testing;
using ::testing::HasSubstr;

using Call = std::function<std::expected<void, Error>(DxTradeHandle&)>;

struct ShortLocateCall {
  std::string name;
  Call call;
  /// The target when the handle's account is "ACC 1".
  std::string target;
  /// The target when the handle has no account.
  std::string target_without_account;
};

const std::vector<ShortLocateCall>& short_locate_calls() {
  static const std::vector<ShortLocateCall> calls = {
      {"issue", [](DxTradeHandle& h) { return h.request_short_locate("ABC", 100); },
       "/api/shortlocate/issue?accountId=ACC%201&symbol=ABC&quantity=100",
       "/api/shortlocate/issue?accountId=&symbol=ABC&quantity=100"},
      {"accept", [](DxTradeHandle& h) { return h.accept_short_locate("SLO-9/1"); },
       "/api/shortlocate/accept?accountId=ACC%201&shortLocateOrderId=SLO-9%2F1",
       "/api/shortlocate/accept?accountId=&shortLocateOrderId=SLO-9%2F1"},
      {"decline", [](DxTradeHandle& h) { return h.decline_short_locate("L&7"); },
       "/api/shortlocate/decline?accountId=ACC%201&locateId=L%267",
       "/api/shortlocate/decline?accountId=&locateId=L%267"},
  };
  return calls;
}

TEST(ShortLocate, PostsTheQueryMembersInOrderWithAnEmptyBody) {
  for (const auto& c : short_locate_calls()) {
    SCOPED_TRACE(c.name);
    for (const auto& [account, target] :
         {std::pair{std::optional<std::string>("ACC 1"), c.target},
          std::pair{std::optional<std::string>(), c.target_without_account}}) {
      HttpTestServer server;
      // An issue answered 200 with an empty body succeeds like any other.
      server.set_handler([](const RecordedRequest&) { return ScriptedResponse{200, {}, ""}; });
      auto handle = handle_at(server.base_url(), {.account = account});
      ASSERT_NE(handle, nullptr);
      auto result = c.call(*handle);
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(the_only_call(server, "POST", target).body, "");
    }
  }
}

// Failures carry the call's own text with the client's description, never the usual
// "HTTP {} from {}: {}" (so the server's answer body is not in it).
TEST(ShortLocate, FailuresHaveTheirOwnText) {
  for (const auto& c : short_locate_calls()) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.set_handler(
        [](const RecordedRequest&) { return ScriptedResponse{404, {}, "no such offer \x1b[2J"}; });
    auto handle = handle_at(server.base_url(), {.account = "ACC 1"});
    ASSERT_NE(handle, nullptr);
    auto failed = c.call(*handle);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<Error::Http>());
    EXPECT_EQ(failed.error().to_string(),
              fmt::format("HTTP error: Short locate {} failed: {}{}: status code 404", c.name,
                          server.base_url(), c.target));
    // The call's own text, but the status of the answer it reports on.
    EXPECT_EQ(failed.error().http_status, 404);
    EXPECT_EQ(failed.error().cause, Cause::peer);

    auto unreachable_handle = handle_at(unreachable_base_url());
    ASSERT_NE(unreachable_handle, nullptr);
    auto unreachable = c.call(*unreachable_handle);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().is<Error::Http>());
    EXPECT_THAT(unreachable.error().to_string(),
                HasSubstr(fmt::format(
                    "HTTP error: Short locate {} failed: Couldn't connect to server", c.name)));
    EXPECT_EQ(unreachable.error().cause, Cause::transport);
    EXPECT_FALSE(unreachable.error().http_status);
  }
}

}  // namespace
}  // namespace velmo::dxtrade
