// The push channel's WebSocket client on Boost.Beast (see dxtrade/ws_socket.h).
#include "dxtrade/ws_socket.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <variant>

#include "dxtrade/http.h"

namespace velmo::dxtrade::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Appended to the base URL as it stands, with its percent escapes already in place. It must start
// with '/', because upgrade_target relies on finding a '/' or '?' behind the authority.
constexpr std::string_view kConnectorPathAndQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, since an empty one matches at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Error build_error(std::string_view why) {
  return Error::websocket(fmt::format("Failed to build WS request: {}", why));
}

// Header values may hold visible ASCII, spaces, tabs and bytes from 0x80 up; anything else
// (CR and LF above all) would end the header early.
bool valid_header_value(std::string_view value) {
  for (char ch : value) {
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

// The whole text has to be digits: "80a" stops short of the end, "70000" parses but is out of
// range, and "0" and an empty text are refused. upgrade_target therefore tests for an empty port
// itself.
bool valid_port(std::string_view port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// Only parses the text and looks nothing up, so a host name simply yields an error code and false.
bool is_ip_address(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// The outcome of one asynchronous step, shared with its completion handler so that a handler
// which runs after its step was given up on writes to live memory.
template <class T = std::monostate>
struct Pending {
  // Polled by run_until; ec and value have meaning only once this is true.
  bool done = false;
  beast::error_code ec;
  T value{};
};

}  // namespace

std::string connector_url(std::string_view base_url) {
  std::string url = replace_all(std::string(base_url), "https://", "wss://");
  url = replace_all(std::move(url), "http://", "ws://");
  url += kConnectorPathAndQuery;
  return url;
}

// Splits the address into what the connection needs and what the handshake sends. For an https
// base on "demo:8443" the host is "demo", the port "8443", and the Host header keeps "demo:8443".
// All checks happen here, before any socket is opened.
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
  const auto authority_end = rest.find_first_of("/?");
  const auto authority = rest.substr(0, authority_end);
  t.target = std::string(rest.substr(authority_end));
  // Needed when the base has a query but no path: the '?' then ends the authority and the target
  // would otherwise start with it.
  if (!t.target.starts_with('/')) t.target.insert(0, "/");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(build_error("invalid IPv6 address in the URL"));
    }
    // The brackets are not part of the host to resolve. In "[x]:81" the closing bracket is at 2,
    // so one character from index 1 is the host, and ":81" is left for the port.
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::unexpected(build_error("invalid port in the URL"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(build_error("empty host in the URL"));
  if (!port.empty() && !valid_port(port)) {
    return std::unexpected(build_error("invalid port in the URL"));
  }
  t.host = std::string(host);
  // An authority ending in a bare colon, such as "demo:", also gets the default port of its
  // scheme.
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);

  const auto scheme_end = base_url.find("://");
  const auto after_scheme =
      scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
  // Taken from the caller's base URL and not from the parsed host, so a port or IPv6 brackets stay
  // in the header as written.
  t.host_header = std::string(after_scheme.substr(0, after_scheme.find('/')));
  t.origin = std::string(base_url);
  t.cookie = std::string(cookie_header);

  if (!valid_target(t.target) || !valid_header_value(t.host)) {
    return std::unexpected(build_error("invalid character in the URL"));
  }
  // The error names the header but leaves out its value, which keeps session cookies out of error
  // texts.
  for (const auto& [name, value] :
       {std::pair{"Host", &t.host_header}, std::pair{"Origin", &t.origin},
        std::pair{"Cookie", &t.cookie}}) {
    if (!valid_header_value(*value)) {
      return std::unexpected(build_error(fmt::format("invalid {} header value", name)));
    }
  }
  return t;
}

// ---- PushSocket -------------------------------------------------------------------------

struct PushSocket::Impl {
  // Declared first so that it is destroyed last: the streams below hold references to it.
  asio::io_context ioc{1};
  // A TLS stream takes its verification settings from this context when it is created, so
  // configure_trust has to finish before the stream is emplaced.
  ssl::context tls{ssl::context::tls_client};
  // Empty until open has chosen plain or TLS; usable() is false until then.
  std::variant<std::monostate, PlainWs, TlsWs> ws;
  SocketBounds bounds;
  std::optional<std::chrono::milliseconds> read_timeout;

  // Lives here and not in read(), because a read that outlasts its call keeps filling it.
  beast::flat_buffer buffer;
  // The read in flight. It is not cancelled when a read times out: it completes on a later
  // call, so nothing received is lost and the stream stays in a defined state.
  bool read_pending = false;
  // Valid while read_ready is true; the next read() call takes it and clears that flag.
  beast::error_code read_result;
  bool read_ready = false;
  // Owned here so that a write given up on never points at freed memory.
  std::string write_buffer;
  // Never reset: once dropped, the connection cannot be used again and a new PushSocket is needed.
  bool dropped = false;

  // The handler of a read in flight refers to this object, so it has to run before the members are
  // destroyed.
  ~Impl() { drop(); }

  template <class F>
  decltype(auto) with_ws(F&& f) {
    // Callers must have ruled out the empty state, since std::get throws on it. The callable is
    // instantiated for both stream types and has to return the same type for each.
    if (auto* plain = std::get_if<PlainWs>(&ws)) return f(*plain);
    return f(std::get<TlsWs>(ws));
  }

  bool usable() const { return !dropped && !std::holds_alternative<std::monostate>(ws); }

  // Runs handlers on this thread until `done()` or `deadline` (none: until done). False when
  // the deadline came first.
  template <class Done>
  bool run_until(Done done, std::optional<Clock::time_point> deadline) {
    // The condition is tested before the clock, so a step that has already completed counts as a
    // success even past its deadline. Handlers run one at a time, and those of other operations
    // run here too: a pending read may complete while a write is being waited for.
    while (!done()) {
      // An io_context that ran out of work stays stopped and would run nothing until restarted.
      if (ioc.stopped()) ioc.restart();
      std::size_t ran = 0;
      if (!deadline) {
        ran = ioc.run_one();
      } else if (Clock::now() < *deadline) {
        ran = ioc.run_one_until(*deadline);
      } else {
        return false;
      }
      // Nothing left in flight that could complete it.
      if (ran == 0 && !done() && ioc.stopped()) return false;
    }
    return true;
  }

  // Closes the TCP connection at once and lets the operations in flight finish (they fail
  // immediately), so none is left behind holding our buffers.
  void drop() {
    // Makes repeated calls harmless; close() drops and the destructor then comes here again.
    if (dropped || std::holds_alternative<std::monostate>(ws)) return;
    dropped = true;
    // Closes the socket below TLS and WebSocket, so no close frame or TLS shutdown is sent.
    with_ws([](auto& s) { beast::get_lowest_layer(s).close(); });
    ioc.restart();
    // Each round runs the handlers that are ready, and one of them may queue more. The loop ends
    // at the first idle round, and the upper limit keeps the destructor from spinning without end.
    for (int i = 0; i < 64 && ioc.poll() > 0; ++i) {
    }
  }

  // Waits for one step of opening the connection; a step that does not finish in time drops
  // the connection.
  template <class T>
  std::optional<Error> await(std::string_view step, const std::shared_ptr<Pending<T>>& pending,
                             Clock::time_point deadline) {
    // On a timeout the handler still owns its share of the pending state, so this function can
    // return before it has run. An error reported by the step itself does not drop here; that is
    // left to the destructor when open fails.
    if (!run_until([&] { return pending->done; }, deadline)) {
      drop();
      return Error::websocket(fmt::format("{}: timed out", step));
    }
    if (pending->ec) return Error::websocket(fmt::format("{}: {}", step, pending->ec.message()));
    return std::nullopt;
  }

  std::optional<Error> configure_trust() {
    beast::error_code ec;
    tls.set_default_verify_paths(ec);  // without system CAs, only the ones below are trusted
    // The same trust anchors as the HTTP client, so a corporate or test CA works for both.
    const auto trust = http::TrustStore::from_environment();
    // These anchors are added to the system's. A configured file or directory that cannot be
    // loaded fails the opening, so a mistake in the setting shows up at once and not as a later
    // handshake error.
    if (trust.ca_file) {
      tls.load_verify_file(*trust.ca_file, ec);
      if (ec) return Error::websocket(fmt::format("TLS setup: SSL_CERT_FILE: {}", ec.message()));
    }
    if (trust.ca_path) {
      tls.add_verify_path(*trust.ca_path, ec);
      if (ec) return Error::websocket(fmt::format("TLS setup: SSL_CERT_DIR: {}", ec.message()));
    }
    // Without this a client handshake would go through even when the certificate does not verify.
    tls.set_verify_mode(ssl::verify_peer);
    return std::nullopt;
  }

  std::optional<Error> open(const UpgradeTarget& t) {
    // One deadline covers all steps together. With a bound of 10 s, a name lookup that takes 4 s
    // leaves 6 s for connect, TLS and upgrade.
    const auto deadline = Clock::now() + bounds.connect;
    if (t.tls) {
      if (auto err = configure_trust()) return err;
      ws.emplace<TlsWs>(ioc, tls);
    } else {
      ws.emplace<PlainWs>(ioc);
    }

    tcp::resolver resolver(ioc);
    auto resolved = std::make_shared<Pending<tcp::resolver::results_type>>();
    resolver.async_resolve(t.host, t.port,
                           [resolved](beast::error_code ec, tcp::resolver::results_type r) {
                             resolved->ec = ec;
                             resolved->value = std::move(r);
                             resolved->done = true;
                           });
    if (auto err = await("resolve " + t.host, resolved, deadline)) {
      resolver.cancel();
      return err;
    }

    auto connected = std::make_shared<Pending<>>();
    with_ws([&](auto& s) {
      // Given the whole result list, this tries the addresses in turn until one accepts, all
      // within the same deadline.
      beast::get_lowest_layer(s).async_connect(
          resolved->value, [connected](beast::error_code ec, const tcp::endpoint&) {
            connected->ec = ec;
            connected->done = true;
          });
    });
    if (auto err = await("connect", connected, deadline)) return err;

    if (auto* secure = std::get_if<TlsWs>(&ws)) {
      auto& tls_stream = secure->next_layer();
      // SNI carries host names only; the certificate must match the host either way.
      if (!is_ip_address(t.host) &&
          !SSL_set_tlsext_host_name(tls_stream.native_handle(), t.host.c_str())) {
        drop();
        return Error::websocket("TLS setup: the host name cannot be sent");
      }
      // Has to be set before the handshake, which is when the callback runs. It compares the
      // certificate with the host that was asked for, beyond the check of the chain.
      tls_stream.set_verify_callback(ssl::host_name_verification(t.host));
      auto shaken = std::make_shared<Pending<>>();
      tls_stream.async_handshake(ssl::stream_base::client, [shaken](beast::error_code ec) {
        shaken->ec = ec;
        shaken->done = true;
      });
      if (auto err = await("TLS handshake", shaken, deadline)) return err;
    }

    auto upgraded = std::make_shared<Pending<websocket::response_type>>();
    with_ws([&](auto& s) {
      // The stream stores the decorator, so cookie and origin are captured by value and do not
      // depend on the lifetime of the target.
      s.set_option(websocket::stream_base::decorator(
          [cookie = t.cookie, origin = t.origin](websocket::request_type& request) {
            namespace http = beast::http;
            request.erase(http::field::user_agent);
            request.set(http::field::connection, "Upgrade");
            request.set(http::field::cookie, cookie);
            request.set(http::field::origin, origin);
          }));
      // A message above the limit fails the read, which bounds how far the buffer can grow.
      s.read_message_max(kMaxMessageBytes);
      // The response is written through a reference; the handler's shared pointer keeps it alive
      // even if this function has given up waiting.
      s.async_handshake(upgraded->value, t.host_header, t.target, [upgraded](beast::error_code ec) {
        upgraded->ec = ec;
        upgraded->done = true;
      });
    });
    // Waits by hand instead of through await, because a refused upgrade also reports the HTTP
    // status of the answer.
    if (!run_until([&] { return upgraded->done; }, deadline)) {
      drop();
      return Error::websocket("upgrade: timed out");
    }
    if (upgraded->ec) {
      drop();
      const auto status = upgraded->value.result_int();
      // A server that answers 403 gives "upgrade: ... (HTTP 403)". With 101 the server did agree
      // to switch, so the status would explain nothing and is left out.
      if (status != 0 && status != 101) {
        return Error::websocket(
            fmt::format("upgrade: {} (HTTP {})", upgraded->ec.message(), status));
      }
      return Error::websocket(fmt::format("upgrade: {}", upgraded->ec.message()));
    }
    return std::nullopt;
  }
};

// The special members are defined here, where Impl is complete, as unique_ptr needs for deletion.
// A moved-from socket has a null impl_, which is why the methods test it first.
PushSocket::PushSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PushSocket::PushSocket(PushSocket&&) noexcept = default;
// Assigning over an open socket destroys its Impl and so drops that connection without a close
// handshake.
PushSocket& PushSocket::operator=(PushSocket&&) noexcept = default;
PushSocket::~PushSocket() = default;

std::expected<PushSocket, Error> PushSocket::open(const UpgradeTarget& target,
                                                  SocketBounds bounds) {
  // On the heap, Impl keeps its address when the PushSocket is moved, so handlers that refer to it
  // stay valid. If opening fails, it is destroyed on return and the connection goes with it.
  auto impl = std::make_unique<Impl>();
  impl->bounds = bounds;
  if (auto err = impl->open(target)) return std::unexpected(std::move(*err));
  return PushSocket(std::move(impl));
}

// Takes effect from the next read(), which works out its limit anew on each call.
void PushSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  if (impl_) impl_->read_timeout = timeout;
}

std::optional<std::chrono::milliseconds> PushSocket::read_timeout() const {
  return impl_ ? impl_->read_timeout : std::nullopt;
}

Received PushSocket::read(std::optional<Clock::time_point> deadline) {
  if (!impl_ || !impl_->usable()) return {Received::Kind::Failed, {}, "the connection is closed"};
  Impl& s = *impl_;
  // Starts a read only if none is in flight and no result is waiting. After a timeout the next
  // call waits for the same read, and a message that arrived during a write is returned at once.
  if (!s.read_pending && !s.read_ready) {
    s.read_pending = true;
    s.with_ws([&s](auto& stream) {
      stream.async_read(s.buffer, [&s](beast::error_code ec, std::size_t) {
        s.read_pending = false;
        s.read_result = ec;
        s.read_ready = true;
      });
    });
  }
  // The earlier bound wins: a deadline 2 s away beats a read timeout of 5 s. With neither set, the
  // wait has no bound.
  auto limit = deadline;
  if (s.read_timeout) {
    const auto bound = Clock::now() + *s.read_timeout;
    if (!limit || bound < *limit) limit = bound;
  }
  if (!s.run_until([&s] { return s.read_ready; }, limit)) return {Received::Kind::TimedOut};

  s.read_ready = false;
  const auto ec = s.read_result;
  if (!ec) {
    const bool text = s.with_ws([](auto& stream) { return stream.got_text(); });
    Received received{text ? Received::Kind::Text : Received::Kind::Other};
    // Text is copied out before the buffer is emptied. A binary message is reported as Other with
    // no content.
    if (text) received.text = beast::buffers_to_string(s.buffer.data());
    // The next read appends to this buffer, so leftovers would end up in front of the following
    // message.
    s.buffer.consume(s.buffer.size());
    return received;
  }
  // A connection ended by the WebSocket close handshake is told apart from a broken one, which is
  // reported with the error's text.
  if (ec == websocket::error::closed) return {Received::Kind::Close};
  return {Received::Kind::Failed, {}, ec.message()};
}

std::expected<void, Error> PushSocket::write_text(std::string_view text) {
  if (!impl_ || !impl_->usable())
    return std::unexpected(Error::websocket("write: the connection is closed"));
  Impl& s = *impl_;
  // Reusing the buffer is possible because each write has either completed or been dropped before
  // this method returns.
  s.write_buffer.assign(text);
  auto written = std::make_shared<Pending<>>();
  s.with_ws([&](auto& stream) {
    stream.text(true);
    stream.async_write(asio::buffer(s.write_buffer), [written](beast::error_code ec, std::size_t) {
      written->ec = ec;
      written->done = true;
    });
  });
  if (!s.run_until([&] { return written->done; }, Clock::now() + s.bounds.write)) {
    // A frame may be partly sent by now and cannot be taken back, so the connection is given up
    // and later calls report it as closed.
    s.drop();
    return std::unexpected(Error::websocket("write: timed out"));
  }
  if (written->ec) {
    return std::unexpected(Error::websocket(fmt::format("write: {}", written->ec.message())));
  }
  return {};
}

void PushSocket::close() {
  if (!impl_ || !impl_->usable()) return;
  Impl& s = *impl_;
  // The close handshake makes sense only on a stream that is still open; after a failure the
  // socket is just dropped.
  const bool open = s.with_ws([](auto& stream) { return stream.is_open(); });
  if (open) {
    auto closed = std::make_shared<Pending<>>();
    s.with_ws([&](auto& stream) {
      stream.async_close(websocket::close_reason{}, [closed](beast::error_code ec) {
        closed->ec = ec;
        closed->done = true;
      });
    });
    (void)s.run_until([&] { return closed->done; }, Clock::now() + s.bounds.close);
  }
  // Runs whatever came of the handshake, so a silent peer delays the close by the close bound at
  // most.
  s.drop();
}

bool PushSocket::is_open() const {
  // The order matters: usable() rules out the empty state before with_ws looks at the stream.
  return impl_ && impl_->usable() && impl_->with_ws([](auto& stream) { return stream.is_open(); });
}

}  // namespace velmo::dxtrade::ws
