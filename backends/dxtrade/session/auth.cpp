// Session cookies, the browser header profile and the account switch of the DXtrade web API.
#include "dxtrade/session/auth.h"

#include <fmt/format.h>

#include "text/trim.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::auth {

namespace {

using http::Headers;

bool has_control_character(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

struct HeaderRow {
  std::string_view name;
  std::string_view value;
};

Headers headers_from(std::initializer_list<HeaderRow> rows) {
  Headers out;
  out.reserve(rows.size());
  for (const auto& [name, value] : rows) out.emplace_back(std::string(name), std::string(value));
  return out;
}

/// The API calls by what they may send: the login call comes before the CSRF token is known,
/// the account switch before the push channel has given a tracking id, and every later call
/// has both. Each call sends the headers of the calls before it, in the one order below.
enum class ApiCall { kLogin, kSwitch, kAny };

Headers api_call_headers(ApiCall call, std::string_view base_url, std::string_view csrf_token,
                         std::string_view tracking_id, std::string_view cookie_header) {
  const std::string referer = std::string(base_url) + "/";
  const struct {
    std::string_view name;
    std::string_view value;
    ApiCall from;  // the first call that sends it
  } rows[] = {
      {"Content-Type", profile::kContentTypeJson, ApiCall::kLogin},
      {"Accept", profile::kAcceptApi, ApiCall::kLogin},
      {"Accept-Language", profile::kAcceptLanguage, ApiCall::kLogin},
      {"Accept-Encoding", profile::kAcceptEncoding, ApiCall::kLogin},
      {"X-Requested-With", profile::kXRequestedWith, ApiCall::kLogin},
      {"X-CSRF-Token", csrf_token, ApiCall::kSwitch},
      {"X-Atmosphere-tracking-id", tracking_id, ApiCall::kAny},
      {"Sec-CH-UA", profile::kSecChUa, ApiCall::kLogin},
      {"Sec-CH-UA-Mobile", profile::kSecChUaMobile, ApiCall::kLogin},
      {"Sec-CH-UA-Platform", profile::kSecChUaPlatform, ApiCall::kLogin},
      {"Sec-Fetch-Dest", "empty", ApiCall::kLogin},
      {"Sec-Fetch-Mode", "cors", ApiCall::kLogin},
      {"Sec-Fetch-Site", "same-origin", ApiCall::kLogin},
      {"Origin", base_url, ApiCall::kLogin},
      {"Referer", referer, ApiCall::kLogin},
      {"Cookie", cookie_header, ApiCall::kLogin},
  };
  Headers out;
  for (const auto& [name, value, from] : rows) {
    if (from <= call) out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

}  // namespace

Headers page_load_headers() {
  return headers_from({{"Accept", profile::kAcceptPage},
                       {"Accept-Language", profile::kAcceptLanguage},
                       {"Accept-Encoding", profile::kAcceptEncoding},
                       {"Sec-CH-UA", profile::kSecChUa},
                       {"Sec-CH-UA-Mobile", profile::kSecChUaMobile},
                       {"Sec-CH-UA-Platform", profile::kSecChUaPlatform},
                       {"Sec-Fetch-Dest", "document"},
                       {"Sec-Fetch-Mode", "navigate"},
                       {"Sec-Fetch-Site", "none"},
                       {"Sec-Fetch-User", "?1"},
                       {"Upgrade-Insecure-Requests", "1"}});
}

Headers login_headers(std::string_view base_url, std::string_view cookie_header) {
  return api_call_headers(ApiCall::kLogin, base_url, {}, {}, cookie_header);
}

Headers switch_headers(std::string_view base_url, std::string_view csrf_token,
                       std::string_view cookie_header) {
  return api_call_headers(ApiCall::kSwitch, base_url, csrf_token, {}, cookie_header);
}

Headers api_headers(std::string_view base_url, std::string_view csrf_token,
                    std::string_view tracking_id, std::string_view cookie_header) {
  return api_call_headers(ApiCall::kAny, base_url, csrf_token, tracking_id, cookie_header);
}

void CookieJar::merge_from_response(const http::Response& response, std::string_view platform_url) {
  const auto platform = http::origin_of(platform_url);
  if (!platform || http::origin_of(response.url) != platform) return;
  for (const auto& value : response.header_values("set-cookie")) merge_set_cookie(value);
}

void CookieJar::merge_set_cookie(std::string_view header_value) {
  std::string_view pair = header_value.substr(0, header_value.find(';'));
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = text::trim(pair.substr(0, eq));
  const std::string_view value = text::trim(pair.substr(eq + 1));
  if (has_control_character(name) || has_control_character(value)) return;
  cookies.insert_or_assign(std::string(name), std::string(value));
}

std::string CookieJar::to_header_string() const {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::expected<int, Error> switch_account(const http::Agent& agent, std::string_view base_url,
                                         std::string_view csrf_token, std::string_view account_id,
                                         CookieJar& jar) {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                            http::percent_encode(account_id));
  request.headers = switch_headers(base_url, csrf_token, jar.to_header_string());
  request.changes_state = "the session's account may have been switched: check the current account";
  auto response = agent.send(request);
  if (!response) return std::unexpected(response.error());
  jar.merge_from_response(*response, base_url);
  if (response->is_error_status()) {
    diag("[auth] switch_account got {} for account {}: {}", response->status, account_id,
         printable(response->text_or_empty(), Unsafe::kEscape));
  }
  return response->status;
}

}  // namespace velmo::dxtrade::auth
