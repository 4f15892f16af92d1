#pragma once
/// The boundary between the push socket (dxtrade/ws_socket.h) and its transport, Boost.Beast
/// over TCP or TLS, which is built as a module of its own (libvelmo-push) and opened when the
/// first push channel opens. The transport brings OpenSSL with it: a command that opens no
/// push channel (every Interactive Brokers one) never loads either.
///
/// The module and the core are built together from this header; its name and entry point
/// carry the version of this interface, so a module of another build is not taken for this one.

#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/http.h"
#include "dxtrade/ws_socket.h"

namespace velmo::dxtrade::ws {

/// One open WebSocket connection. One owner at a time, as PushSocket.
class PushTransport {
 public:
  virtual ~PushTransport() = default;
  /// Reads one message, waiting until `limit` at most (none: without bound).
  virtual Received read(std::optional<Clock::time_point> limit) = 0;
  /// Writes one text message; the error's text ("write: timed out") on failure.
  virtual std::optional<std::string> write_text(std::string_view text) = 0;
  /// Close handshake within the close bound, then the connection goes.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

/// The module's entry point: connects and upgrades, trusting the system's anchors and those of
/// `trust` (the HTTP client's), or leaves the failure's text in `error` ("connect: Connection
/// refused") and returns null. The caller owns the result.
using OpenPushTransport = PushTransport* (*)(const UpgradeTarget& target,
                                             const SocketBounds& bounds,
                                             const http::TrustStore& trust, std::string& error);

inline constexpr const char* kPushModuleName = "libvelmo-push.so.1";
inline constexpr const char* kOpenPushTransportName = "velmo_open_push_transport_v1";

}  // namespace velmo::dxtrade::ws
