#pragma once
/// The DXtrade web session as the platform's browser client keeps it: the session cookies, the
/// Chrome-on-Linux header profile sent with every request, and the account switch.

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dxtrade/http/client.h"
#include "velmo/error.h"

namespace velmo::dxtrade::auth {

/// Header values of the browser profile (exact strings).
namespace profile {
inline constexpr std::string_view kAcceptPage =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
    "*;q=0.8";
inline constexpr std::string_view kAcceptApi = "*/*";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view kContentTypeJson = "application/json; charset=UTF-8";
inline constexpr std::string_view kXRequestedWith = "XMLHttpRequest";
inline constexpr std::string_view kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaMobile = "?0";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";
}  // namespace profile

/// The headers of the login page load, in order (no cookies).
http::Headers page_load_headers();

/// The headers of the login call, in order: the API profile with Origin, Referer and Cookie,
/// but no X-CSRF-Token and no tracking id.
http::Headers login_headers(std::string_view base_url, std::string_view cookie_header);

/// The headers of an account switch, in order: the login call's set with X-CSRF-Token after
/// X-Requested-With.
http::Headers switch_headers(std::string_view base_url, std::string_view csrf_token,
                             std::string_view cookie_header);

/// The 16 headers of every API call, in order (see DxTradeHandle::auth_headers).
http::Headers api_headers(std::string_view base_url, std::string_view csrf_token,
                          std::string_view tracking_id, std::string_view cookie_header);

/// The session's cookie store: name to value, attributes dropped. Cookies are never removed; a
/// later Set-Cookie with the same name replaces the value.
struct CookieJar {
  std::unordered_map<std::string, std::string> cookies;

  /// Stores the name and value of every Set-Cookie header of `response`, in order, when the
  /// answer came from the origin of `platform_url` (the session's base URL): the jar's cookies
  /// go to the platform, and no other site may set them. A header without "=" is ignored, and
  /// so is one whose name or value holds a control character (CR, LF, NUL, ...): it would
  /// otherwise end up inside our later Cookie headers.
  void merge_from_response(const http::Response& response, std::string_view platform_url);
  /// The same for one Set-Cookie header value.
  void merge_set_cookie(std::string_view header_value);

  /// "name=value" pairs joined by "; ", in the map's order; "" for an empty jar.
  std::string to_header_string() const;
};

/// Asks the server to make `account_id` the session's current account. An answer with an error
/// status is not a failure: it prints "[auth] switch_account got {} for account {}: {}" and
/// succeeds. Cookies of the answer are merged either way. Only a transport failure fails
/// (Error::Http). The caller holds the session's cookie lock for the whole call. The value is
/// the answer's HTTP status, so that a caller that must have the account can refuse to go on.
std::expected<int, Error> switch_account(const http::Agent& agent, std::string_view base_url,
                                         std::string_view csrf_token, std::string_view account_id,
                                         CookieJar& jar);

}  // namespace velmo::dxtrade::auth
