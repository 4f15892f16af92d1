#pragma once
/// The DXtrade back end's HTTP client, on libcurl. It owns the boundary between our request and
/// response values and the wire: header order, the browser's User-Agent, body decoding,
/// time-outs, redirects and TLS trust, and turns failures into Error::Http.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmo/error.h"

namespace velmo::dxtrade::http {

/// The User-Agent of every request: the desktop Chrome on Linux that the web client runs in.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
inline constexpr long kConnectTimeoutMs = 30'000;
inline constexpr long kMaxRedirects = 5;

/// Bounds on every transfer of an agent. A long answer that keeps moving still completes; a
/// server that accepts and then stops sending, or sends without end, does not hang or grow the
/// program. The program runs with these defaults; tests shorten them.
struct Limits {
  /// A transfer that moves less than `low_speed_bytes` per second for this long is aborted
  /// (rounded up to whole seconds, at least one).
  std::chrono::milliseconds stall_time{60'000};
  long low_speed_bytes = 1;
  /// Every exchange (connect, request, answer and the redirects followed) ends within this,
  /// however steadily the server trickles its answer.
  std::chrono::milliseconds total_time{60'000};
  /// The largest answer body accepted, after decoding.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

/// One header as (name, value).
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Request {
  /// "GET", "POST", "PUT", "DELETE", ...
  std::string method = "GET";
  std::string url;
  /// Sent in this order. An empty value sends the header with an empty value. Host,
  /// User-Agent and Content-Length are added by the client; nothing else is.
  Headers headers;
  /// Absent: no body. POST and PUT without a body send "Content-Length: 0".
  std::optional<std::string> body;
  /// Set on every request that changes something on the platform (an order, a cancel, the
  /// login, an account switch...): what may have happened when no answer comes, and what to
  /// check ("the order may have been placed: check the orders"). Such a request goes out once,
  /// on a connection of its own, and is never sent again by the client; the failure's text
  /// ends with this note once the request may have reached the platform.
  std::optional<std::string> changes_state = std::nullopt;
};

struct Response {
  long status = 0;
  /// The URL of the final answer (after redirects), as the client reports it.
  std::string url;
  /// The final answer's headers in wire order (those of redirects and interim answers are
  /// dropped).
  Headers headers;
  /// The decoded body bytes.
  std::string body;

  /// Every value of the header `name` (matched case-insensitively), in wire order.
  std::vector<std::string> header_values(std::string_view name) const;
  bool is_error_status() const { return status >= 400; }
  /// The body as UTF-8 text; Error::Io when it is not valid UTF-8.
  std::expected<std::string, Error> text() const;
  /// The body as text, or the empty text when it is not valid UTF-8.
  std::string text_or_empty() const;
  /// The body parsed as JSON (json/read.h: nesting bounded, a repeated member keeps the later
  /// value); Error::Io "Failed to read JSON: {}" when it is not JSON.
  std::expected<nlohmann::json, Error> json() const;
};

/// The most characters of a server's body that an error text quotes.
inline constexpr std::size_t kQuotedBodyChars = 500;

/// Error::Http "HTTP {status} from {url}: {body}" for an answer with an error status, the
/// body cut to its first `kQuotedBodyChars` characters, carrying that status (cause peer;
/// final for 401 and 403).
Error status_error(const Response& response);

/// Percent-encodes a query value (every byte except ASCII letters, digits and "-._~").
std::string percent_encode(std::string_view value);

/// "scheme://host:port" of an absolute http or https URL (scheme and host lower-case, the
/// scheme's default port written out); absent for any other URL.
std::optional<std::string> origin_of(std::string_view url);

/// `url` without any trailing "/" ("https://x//" gives "https://x").
std::string strip_trailing_slashes(std::string_view url);

/// Certificate authorities to trust instead of the system's default: the SSL_CERT_FILE and
/// SSL_CERT_DIR environment variables when set, so a corporate CA (or a test CA) works.
struct TrustStore {
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_path;
  static TrustStore from_environment();
};

/// The session's HTTP client. Requests may be sent from several threads at once; they share one
/// connection pool, DNS cache and TLS session cache. Cookies are never kept by the agent: the
/// caller sends them as a header.
class Agent {
 public:
  static std::expected<std::shared_ptr<Agent>, Error> create(
      TrustStore trust = TrustStore::from_environment(), Limits limits = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  /// Sends one request and returns the answer whatever its status. Error::Http with libcurl's
  /// description when no answer came (connection, name resolution, TLS, a transfer slower than
  /// the stall bound or longer than the total bound: cause transport), when the connection
  /// closed before the answer's headers ended (cause transport), when the body grows past the
  /// limit (cause answer), or when a header holds CR, LF or NUL (it would split into a second
  /// header on the wire: cause local). A request that changes something and may have reached
  /// the platform is never retryable.
  ///
  /// Redirects (301, 302, 303, 307, 308) are followed by the agent itself, at most 5, and only
  /// within the request's origin: one to another scheme, host or port is Error::Http naming
  /// that origin (never the rest of the target, which may carry tokens; cause peer, final).
  /// Only a GET or HEAD is sent to a redirect target: after any other method a 303 is followed
  /// with a bodiless GET, and every other redirect is Error::Http (cause peer, final).
  std::expected<Response, Error> send(const Request& request) const;

  /// Like send, but an answer with a status of 400 or above becomes `status_error`.
  std::expected<Response, Error> send_checked(const Request& request) const;

 private:
  struct Shared;
  struct Exchange;
  std::expected<Exchange, Error> transfer(const Request& request,
                                          std::chrono::steady_clock::time_point deadline) const;
  Agent(std::unique_ptr<Shared> shared, TrustStore trust, Limits limits);
  std::unique_ptr<Shared> shared_;
  TrustStore trust_;
  Limits limits_;
};

}  // namespace velmo::dxtrade::http
