// Session cookies, the browser header profile and the account switch of the DXtrade web API.
#include "dxtrade/auth.h"

#include <fmt/format.h>

#include "velmo/debug.h"

namespace velmo::dxtrade::auth {

namespace {

using http::Headers;

// The result is a view into the caller's text, so it must not outlive that text; blank input gives
// an empty view. The fixed set of characters keeps the outcome independent of the locale.
std::string_view trim_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool has_control_character(std::string_view s) {
  for (char ch : s) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and count as below
    // 0x20. The cast lets UTF-8 bytes pass.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Copies each pair into owned strings in the given order, so callers may pass views of locals and
// rely on the position of a header in the result.
Headers h(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Headers out;
  out.reserve(pairs.size());
  for (const auto& [name, value] : pairs) out.emplace_back(std::string(name), std::string(value));
  return out;
}

}  // namespace

Headers page_load_headers() {
  return h({{"Accept", profile::kAcceptPage},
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

// The order of this list matters beyond the wire: switch_headers and api_headers insert by index,
// so adding, removing or moving one of the first entries shifts where their own headers land.
Headers login_headers(std::string_view base_url, std::string_view cookie_header) {
  const std::string referer = std::string(base_url) + "/";
  return h({{"Content-Type", profile::kContentTypeJson},
            {"Accept", profile::kAcceptApi},
            {"Accept-Language", profile::kAcceptLanguage},
            {"Accept-Encoding", profile::kAcceptEncoding},
            {"X-Requested-With", profile::kXRequestedWith},
            {"Sec-CH-UA", profile::kSecChUa},
            {"Sec-CH-UA-Mobile", profile::kSecChUaMobile},
            {"Sec-CH-UA-Platform", profile::kSecChUaPlatform},
            {"Sec-Fetch-Dest", "empty"},
            {"Sec-Fetch-Mode", "cors"},
            {"Sec-Fetch-Site", "same-origin"},
            {"Origin", base_url},
            {"Referer", referer},
            {"Cookie", cookie_header}});
}

Headers switch_headers(std::string_view base_url, std::string_view csrf_token,
                       std::string_view cookie_header) {
  Headers out = login_headers(base_url, cookie_header);
  // Same set as the login call, with the CSRF token right after X-Requested-With.
  out.insert(out.begin() + 5, {"X-CSRF-Token", std::string(csrf_token)});
  return out;
}

Headers api_headers(std::string_view base_url, std::string_view csrf_token,
                    std::string_view tracking_id, std::string_view cookie_header) {
  Headers out = switch_headers(base_url, csrf_token, cookie_header);
  // X-Requested-With sits at index 4 and switch_headers has put the CSRF token at 5, so index 6
  // places the tracking id right behind the token and moves Sec-CH-UA to 7.
  out.insert(out.begin() + 6, {"X-Atmosphere-tracking-id", std::string(tracking_id)});
  return out;
}

void CookieJar::merge_from_response(const http::Response& response) {
  for (const auto& value : response.header_values("set-cookie")) merge_set_cookie(value);
}

void CookieJar::merge_set_cookie(std::string_view header_value) {
  // From "sid=a=b; Path=/" this keeps "sid=a=b", which the first '=' then splits into "sid" and
  // "a=b". Attributes are dropped here. Without a ';' the find gives npos and the whole value
  // stays.
  std::string_view pair = header_value.substr(0, header_value.find(';'));
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = trim_space(pair.substr(0, eq));
  const std::string_view value = trim_space(pair.substr(eq + 1));
  // Stored cookies go back out in a request header, where a CR or LF would end the line early, so
  // such a cookie is ignored and a stored one of that name stays as it was.
  if (has_control_character(name) || has_control_character(value)) return;
  cookies.insert_or_assign(std::string(name), std::string(value));
}

std::string CookieJar::to_header_string() const {
  std::string out;
  for (const auto& [name, value] : cookies) {
    // The separator goes only between cookies, giving "a=1; b=2"; an empty jar gives an empty
    // string.
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::expected<void, Error> switch_account(const http::Agent& agent, std::string_view base_url,
                                          std::string_view csrf_token, std::string_view account_id,
                                          CookieJar& jar) {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                            http::percent_encode(account_id));
  request.headers = switch_headers(base_url, csrf_token, jar.to_header_string());
  auto response = agent.send(request);
  if (!response) return std::unexpected(response.error());
  // Merged before the status is looked at, so cookies that come with an error answer are kept too.
  // After a transport failure the jar is untouched.
  jar.merge_from_response(*response);
  if (response->is_error_status()) {
    diag("[auth] switch_account got {} for account {}: {}", response->status, account_id,
         response->text_or_empty());
  }
  return {};
}

}  // namespace velmo::dxtrade::auth
