#pragma once
// Helpers for the tests of the DXtrade handle's API calls: a handle logged in to the in-process
// server, with fixed session values, and a scripted answer per request path.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dxtrade/api/handle.h"
#include "http_test_server.h"

namespace velmo::dxtrade::testing {

using velmo::testing::closed_port;
using velmo::testing::HttpTestServer;
using velmo::testing::RecordedRequest;
using velmo::testing::ScriptedResponse;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kTrackingId = "track-7";

struct HandleSetup {
  std::optional<std::string> account = "ACC1";
  std::optional<std::string> route;
};

/// A handle on `base_url`, or null (with the reason as a failure) when no HTTP agent could be
/// made: callers ASSERT it before use.
inline std::shared_ptr<DxTradeHandle> handle_at(std::string base_url, HandleSetup setup = {}) {
  auto agent = http::Agent::create(http::TrustStore{});
  EXPECT_TRUE(agent.has_value()) << agent.error().to_string();
  if (!agent) return nullptr;
  auth::CookieJar jar;
  jar.cookies = {{"JSESSIONID", "j1"}};
  return std::make_shared<DxTradeHandle>(
      DxTradeSessionParts{std::move(*agent), std::move(base_url), "csrf-1", kTrackingId,
                          std::move(setup.route), std::move(jar), std::move(setup.account)});
}

/// A base URL nobody answers at.
inline std::string unreachable_base_url() {
  return fmt::format("http://127.0.0.1:{}", closed_port());
}

/// Answers by request path (the target without its query); other paths get 200 with "{}".
inline void answer_by_path(HttpTestServer& server,
                           std::map<std::string, ScriptedResponse> answers) {
  server.set_handler([answers = std::move(answers)](const RecordedRequest& r) {
    auto it = answers.find(r.target.substr(0, r.target.find('?')));
    return it == answers.end() ? ScriptedResponse{200, {}, "{}"} : it->second;
  });
}

/// The 16 API headers of a handle from `handle_at` (session values csrf-1, track-7 and the
/// cookie JSESSIONID=j1), in order.
inline HeaderPairs api_headers(const std::string& base_url) {
  return {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", "csrf-1"},
      {"X-Atmosphere-tracking-id", kTrackingId},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", base_url},
      {"Referer", base_url + "/"},
      {"Cookie", "JSESSIONID=j1"},
  };
}

/// Every header of an API call from such a handle to `server`, in wire order: the client's
/// Host and User-Agent, the 16 API headers, and Content-Length when there is a body.
inline HeaderPairs api_call_headers(const HttpTestServer& server,
                                    std::optional<std::size_t> content_length) {
  HeaderPairs headers = {{"Host", fmt::format("127.0.0.1:{}", server.port())},
                         {"User-Agent", std::string(http::kUserAgent)}};
  for (auto& header : api_headers(server.base_url())) headers.push_back(std::move(header));
  if (content_length) headers.emplace_back("Content-Length", std::to_string(*content_length));
  return headers;
}

/// Checks that `server` received exactly one request, an API call with `method`, `target` and
/// the handle's headers (and no body for GET and DELETE); returns it (an empty request when
/// there was not exactly one).
inline RecordedRequest the_only_call(const HttpTestServer& server, std::string_view method,
                                     std::string_view target) {
  const auto requests = server.requests();
  if (requests.size() != 1) {
    ADD_FAILURE() << requests.size() << " requests instead of one " << method << " " << target;
    return {};
  }
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, method);
  EXPECT_EQ(r.target, target);
  const bool has_body = method == "POST" || method == "PUT";
  if (!has_body) {
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(r.headers,
            api_call_headers(server, has_body ? std::optional(r.body.size()) : std::nullopt));
  return r;
}

/// Runs `call` and returns what it wrote to standard error.
template <class F>
std::string stderr_of(F&& call) {
  ::testing::internal::CaptureStderr();
  std::forward<F>(call)();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace velmo::dxtrade::testing
