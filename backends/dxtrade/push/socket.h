#pragma once
// The push channel's socket: one WebSocket client connection on Boost.Beast, over TCP for
// "ws://" and over TLS for "wss://". It owns the boundary between the platform's connector URL
// and the wire: the upgrade request (exactly Host, Cookie, Origin, Connection, Upgrade,
// Sec-WebSocket-Version and Sec-WebSocket-Key), TLS trust, and reads with a bound.
//
// Every operation runs the socket's own io_context on the calling thread until it completes or
// its bound passes. A read that reaches its bound stays in flight and completes on a later
// call, so a time-out loses nothing and leaves the socket usable. One owner at a time: the
// socket may move to another thread, but is never used from two at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/error.h"

namespace velmo::dxtrade::ws {

using Clock = std::chrono::steady_clock;

/// Largest message accepted from the server by default. The orders message of an account with
/// 30,000 working orders is about 18 MB; the bound leaves room for accounts far larger.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

/// The push channel's URL for a base URL: "https://" becomes "wss://", "http://" becomes
/// "ws://", then the connector path and its fixed Atmosphere query follow.
std::string connector_url(std::string_view base_url);

/// Where and how the upgrade request goes, read from the base URL.
struct UpgradeTarget {
  bool tls = false;
  /// The host to connect to (an IPv6 address without its brackets) and the port.
  std::string host;
  std::string port;
  /// The request target: path and query.
  std::string target;
  /// The Host header: the base URL after its first "://" up to its first "/" (port kept).
  std::string host_header;
  /// The Origin header: the base URL unchanged.
  std::string origin;
  std::string cookie;
};

/// The upgrade request for `base_url` and the session's cookie header. Error::WebSocket
/// "Failed to build WS request: {}" when the URL does not parse or a header value holds a byte
/// that header values may not hold (the value itself is never shown: it may be a cookie).
std::expected<UpgradeTarget, Error> upgrade_target(std::string_view base_url,
                                                   std::string_view cookie_header);

/// Bounds of the socket's own operations (the listening windows are the caller's).
struct SocketBounds {
  /// Name resolution, TCP connect, TLS handshake and upgrade together.
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds write{30'000};
  /// Waiting for the server's answer to our close frame.
  std::chrono::milliseconds close{2'000};
  /// The largest message a read accepts. The message is held once, in the text a read hands
  /// back: a larger one ends the channel with Received::Kind::Failed saying so.
  std::size_t max_message_bytes = kMaxMessageBytes;
};

/// What one read yields.
struct Received {
  enum class Kind {
    Text,      // a text message, in `text`
    Other,     // a binary message
    Control,   // a ping or pong (pings are answered inside the client); the read goes on
    Close,     // the server closed the connection with a close frame, its code in `close_code`
    TimedOut,  // nothing within the bound; the socket is still usable
    Failed,    // any other failure, described in `error`; the socket is done
  };
  Kind kind = Kind::Failed;
  /// The message (Text), or the close frame's reason as the server wrote it (Close).
  std::string text;
  std::string error;
  /// The close frame's status code; none when the frame carried no code.
  std::optional<std::uint16_t> close_code;
};

/// How a read that ended the channel (Close or Failed) ended, for messages, with the server's
/// reason made printable: "the platform closed the push channel (code 1008: session replaced)",
/// "the platform closed the push channel", "the push channel failed: end of stream".
std::string describe_end(const Received& received);

/// The same, without the subject: "code 1008: session replaced", "" for a close frame without
/// code, "end of stream" for a failure.
std::string end_detail(const Received& received);

class PushTransport;

class PushSocket {
 public:
  /// Connects and upgrades. Failures are Error::WebSocket naming the step that failed
  /// ("connect: Connection refused", "upgrade: ... (HTTP 403)").
  static std::expected<PushSocket, Error> open(const UpgradeTarget& target, SocketBounds bounds);

  PushSocket(PushSocket&&) noexcept;
  PushSocket& operator=(PushSocket&&) noexcept;
  /// Drops the connection without a close handshake.
  ~PushSocket();

  /// The bound of later reads; none waits without bound.
  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
  std::optional<std::chrono::milliseconds> read_timeout() const;

  /// Reads one message, waiting at most the read time-out and never past `deadline`.
  Received read(std::optional<Clock::time_point> deadline = std::nullopt);

  /// Writes one text message and waits until it is on the wire (the write bound at most).
  /// Error::WebSocket "write: ..." on failure; a write that times out leaves the socket done.
  /// A channel whose read in flight has already seen the end (a close frame, a lost
  /// connection) refuses the write with that end: "write: the platform closed the push channel".
  std::expected<void, Error> write_text(std::string_view text);

  /// Sends a WebSocket ping (the write bound at most); Error::WebSocket "ping: ..." on failure.
  std::expected<void, Error> ping();

  /// Sends a close frame without code or reason, waits briefly for the server's answer, then
  /// closes the connection. Failures are ignored; closing twice does nothing.
  void close();

  bool is_open() const;

 private:
  explicit PushSocket(std::unique_ptr<PushTransport> transport);
  // The connection itself (dxtrade/push/transport.h); null once moved.
  std::unique_ptr<PushTransport> transport_;
  std::optional<std::chrono::milliseconds> read_timeout_;
};

}  // namespace velmo::dxtrade::ws
