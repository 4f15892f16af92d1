#pragma once
/// The push socket's transport (dxtrade/push/socket.h): one WebSocket connection on
/// Boost.Beast over TCP or TLS, behind a small interface so that the socket's own rules (the
/// upgrade target, its bounds, the one owner) are tested apart from the wire.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/http/client.h"
#include "dxtrade/push/socket.h"

namespace velmo::dxtrade::ws {

/// One open WebSocket connection. One owner at a time, as PushSocket.
class PushTransport {
 public:
  virtual ~PushTransport() = default;
  /// Reads one message, waiting until `limit` at most (none: without bound).
  virtual Received read(std::optional<Clock::time_point> limit) = 0;
  /// Writes one text message; the error's text ("write: timed out") on failure. A read in
  /// flight that has already ended the channel is collected first, and the write refused with
  /// it (the next read returns it).
  virtual std::optional<std::string> write_text(std::string_view text) = 0;
  /// Sends a ping within the write bound; the error's text on failure. The pong shows as a
  /// read of Kind::Control.
  virtual std::optional<std::string> ping() = 0;
  /// Close handshake within the close bound, then the connection goes.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

/// Connects and upgrades, trusting the system's anchors and those of `trust` (the HTTP
/// client's), or gives the failure's text ("connect: Connection refused").
std::expected<std::unique_ptr<PushTransport>, std::string> open_push_transport(
    const UpgradeTarget& target, const SocketBounds& bounds, const http::TrustStore& trust);

}  // namespace velmo::dxtrade::ws
