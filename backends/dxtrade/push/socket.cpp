// The push channel's WebSocket client: the upgrade request here, the connection in its
// transport (see dxtrade/push/socket.h and dxtrade/push/transport.h).
#include "dxtrade/push/socket.h"

#include <fmt/format.h>

#include "dxtrade/http/client.h"
#include "dxtrade/push/transport.h"
#include "text/number.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::ws {

namespace {

// Builds and checks the upgrade request for a base URL and cookie header, then wraps the one
// connection made from it. The request is finished before a connection is tried, so a bad URL or
// header fails without network traffic. PushSocket adds a read time-out and a check for a
// moved-away transport, and hands the work itself to the transport. Failures to open, write or
// ping become errors with a transport cause, while a failed read is reported in its Received,
// which the end texts here put into words.
constexpr std::string_view kConnectorPathAndQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// The search goes on after the inserted text, so a replacement is never replaced again. The
// searched text must not be empty: it would match at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// The URL comes from the configured base_url; the cookies are the platform's.
Error build_error(std::string_view why, Cause cause = Cause::configuration) {
  return Error::websocket(fmt::format("Failed to build WS request: {}", why)).with_cause(cause);
}

// Header values may hold visible ASCII, spaces, tabs and bytes from 0x80 up; anything else
// (CR and LF above all) would end the header early.
bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative and would be refused as below 0x20
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The request target goes into the request line, where a space or control byte would split it.
bool valid_target(std::string_view target) {
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Both ends are checked: 0 and 65536 are refused, 1 and 65535 pass.
bool valid_port(std::string_view port) {
  const auto value = text::parse_number<unsigned>(port, text::Sign::kNone);
  return value && *value >= 1 && *value <= 65535;
}

}  // namespace

std::string connector_url(std::string_view base_url) {
  // A base URL that already starts with a WebSocket scheme keeps it; only the path and query are
  // added.
  std::string url = replace_all(std::string(base_url), "https://", "wss://");
  url = replace_all(std::move(url), "http://", "ws://");
  url += kConnectorPathAndQuery;
  return url;
}

std::expected<UpgradeTarget, Error> upgrade_target(std::string_view base_url,
                                                   std::string_view cookie_header) {
  const std::string url = connector_url(base_url);
  const std::string_view view(url);
  UpgradeTarget t;
  std::string_view rest;
  if (view.starts_with("wss://")) {
    t.tls = true;
    rest = view.substr(6);
  } else if (view.starts_with("ws://")) {
    rest = view.substr(5);
  } else {
    return std::unexpected(build_error("the URL scheme is not http, https, ws or wss"));
  }
  // The connector path added above starts with "/", so a match is always found. Without one, the
  // substr for the target below would throw.
  const auto authority_end = rest.find_first_of("/?");
  const auto authority = rest.substr(0, authority_end);
  t.target = std::string(rest.substr(authority_end));
  // A "?" straight after the host ends the authority and leaves a target without a path, but a
  // request target must start with "/".
  if (!t.target.starts_with('/')) t.target = "/" + t.target;

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(build_error("invalid IPv6 address in the URL"));
    }
    // For "[v6]:8443" the bracket closes at 3, so the host is the 2 characters "v6", what follows
    // is ":8443" and the port is "8443".
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      // Only a port may follow the closing bracket.
      if (!after.starts_with(':')) return std::unexpected(build_error("invalid port in the URL"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(build_error("empty host in the URL"));
  // The port is empty when none was written or when the authority ends in a colon; both get the
  // scheme's default below.
  if (!port.empty() && !valid_port(port)) {
    return std::unexpected(build_error("invalid port in the URL"));
  }
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);

  // Taken from the base URL and not from the parsed host, so the header keeps the brackets and
  // port as written: for "h:8443" the connection goes to host "h", port "8443", and the header
  // says "h:8443".
  const auto scheme_end = base_url.find("://");
  const auto after_scheme =
      scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
  t.host_header = std::string(after_scheme.substr(0, after_scheme.find('/')));
  t.origin = std::string(base_url);
  t.cookie = std::string(cookie_header);

  // The host is checked here as well because it is used apart from the Host header, to resolve the
  // name and for TLS.
  if (!valid_target(t.target) || !valid_header_value(t.host)) {
    return std::unexpected(build_error("invalid character in the URL"));
  }
  // The pairs point at the fields of t, so the values are checked in place, and an error names the
  // header but not its value.
  for (const auto& [name, value] :
       {std::pair{"Host", &t.host_header}, std::pair{"Origin", &t.origin},
        std::pair{"Cookie", &t.cookie}}) {
    if (!valid_header_value(*value)) {
      // The name is a plain character pointer; as a string_view it is compared by its text and not
      // by its address.
      const std::string_view header = name;
      return std::unexpected(build_error(fmt::format("invalid {} header value", name),
                                         header == "Cookie" ? Cause::peer : Cause::configuration));
    }
  }
  return t;
}

std::string end_detail(const Received& received) {
  if (received.kind != Received::Kind::Close) return received.error;
  // Without a code the result is empty, which callers take as nothing to add.
  if (!received.close_code) return {};
  // The reason is the server's text: it may hold anything.
  if (received.text.empty()) return fmt::format("code {}", *received.close_code);
  return fmt::format("code {}: {}", *received.close_code, printable(received.text));
}

// A close with code 1000 and no reason reads "the platform closed the push channel (code 1000)";
// any kind other than Close is worded as a failure.
std::string describe_end(const Received& received) {
  const std::string detail = end_detail(received);
  if (received.kind != Received::Kind::Close) {
    return "the push channel failed: " + detail;
  }
  if (detail.empty()) return "the platform closed the push channel";
  return fmt::format("the platform closed the push channel ({})", detail);
}

// ---- PushSocket -------------------------------------------------------------------------

PushSocket::PushSocket(std::unique_ptr<PushTransport> transport)
    : transport_(std::move(transport)) {}
// The moves and the destructor are defined here because the header only declares PushTransport,
// and the unique_ptr needs the complete type to delete it.
PushSocket::PushSocket(PushSocket&&) noexcept = default;
PushSocket& PushSocket::operator=(PushSocket&&) noexcept = default;
PushSocket::~PushSocket() = default;

std::expected<PushSocket, Error> PushSocket::open(const UpgradeTarget& target,
                                                  SocketBounds bounds) {
  // The trust store is asked for again at each open.
  auto transport = open_push_transport(target, bounds, http::TrustStore::from_environment());
  // TCP, TLS and the upgrade: the transport tells them apart only in its text.
  if (!transport) {
    return std::unexpected(
        Error::websocket(std::move(transport.error())).with_cause(Cause::transport));
  }
  return PushSocket(std::move(*transport));
}

void PushSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  read_timeout_ = timeout;
}

std::optional<std::chrono::milliseconds> PushSocket::read_timeout() const { return read_timeout_; }

Received PushSocket::read(std::optional<Clock::time_point> deadline) {
  // The transport is null only in a socket that was moved from. A read reports this as Failed,
  // like any other end, so callers have one path for it.
  if (!transport_) return {Received::Kind::Failed, {}, "the connection is closed"};
  auto limit = deadline;
  if (read_timeout_) {
    // Counted from this call, so each read gets the full time-out. With 3 s set and a deadline 10
    // s away the limit is 3 s; with neither, the read waits without a limit.
    const auto bound = Clock::now() + *read_timeout_;
    if (!limit || bound < *limit) limit = bound;
  }
  return transport_->read(limit);
}

std::expected<void, Error> PushSocket::write_text(std::string_view text) {
  if (!transport_) {
    return std::unexpected(
        Error::websocket("write: the connection is closed").with_cause(Cause::transport));
  }
  // The transport returns a text on failure and nothing on success, so a value here means the
  // write failed.
  if (auto failed = transport_->write_text(text)) {
    return std::unexpected(Error::websocket(std::move(*failed)).with_cause(Cause::transport));
  }
  return {};
}

// Success means the ping was sent, not answered. The pong shows up in a later read as Control, so
// the caller must go on reading to see it.
std::expected<void, Error> PushSocket::ping() {
  if (!transport_) {
    return std::unexpected(
        Error::websocket("ping: the connection is closed").with_cause(Cause::transport));
  }
  if (auto failed = transport_->ping()) {
    return std::unexpected(Error::websocket(std::move(*failed)).with_cause(Cause::transport));
  }
  return {};
}

// The transport is kept after closing, so later calls still reach it and get its own answer about
// the ended connection.
void PushSocket::close() {
  if (transport_) transport_->close();
}

bool PushSocket::is_open() const { return transport_ && transport_->is_open(); }

}  // namespace velmo::dxtrade::ws
