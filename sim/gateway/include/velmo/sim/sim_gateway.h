// SimGateway: the server side of the TWS API socket protocol (server version 176), scripted by
// a Scenario, for tests, benchmarks and the demo. It listens on 127.0.0.1 only, serves several
// connections at once (each with its own client id), records every message it receives and
// can misbehave on purpose (Fault).
//
// Threads: one server thread owned by the SimGateway runs every connection. All public member
// functions are safe to call from any thread; destroying the SimGateway closes every
// connection and joins the server thread.
#pragma once

#include <velmo/sim/fault.h>
#include <velmo/sim/scenario.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sim {

/// One message the gateway received, as decoded fields and as the bytes on the wire.
struct ReceivedMessage {
  /// 1 for the first connection accepted, 2 for the next, ...
  std::uint64_t connection = 0;
  /// The client id announced by START_API on this connection; absent before it.
  std::optional<int> client_id;
  /// True for the handshake frame ("API\0" + version range); then fields = {version text}.
  bool handshake = false;
  /// The payload split at its NULs; fields[0] is the message id.
  std::vector<std::string> fields;
  /// The bytes as received: the 4-byte length prefix and the payload ("API\0" first for the
  /// handshake).
  std::string frame;
  /// When the gateway read the bytes that completed this message (steady clock: on Linux
  /// CLOCK_MONOTONIC, comparable with a time another process on the machine took).
  std::chrono::steady_clock::time_point received_at;

  /// The message id (fields[0] as a number); absent for the handshake or a non-numeric id.
  std::optional<int> message_id() const;
};

struct GatewayOptions {
  /// 0: any free port (SimGateway::port() tells which).
  std::uint16_t port = 0;
  /// Misbehaviour applied to every connection accepted while it is set.
  Fault fault = Fault::none;
};

class SimGateway {
 public:
  /// Binds 127.0.0.1:port, starts the server thread and returns once it accepts connections.
  /// The error names the step that failed ("bind 127.0.0.1:4002: Address already in use").
  static std::expected<std::unique_ptr<SimGateway>, std::string> start(Scenario scenario,
                                                                       GatewayOptions options = {});

  ~SimGateway();
  SimGateway(const SimGateway&) = delete;
  SimGateway& operator=(const SimGateway&) = delete;

  /// The port the gateway listens on.
  std::uint16_t port() const noexcept;

  /// Changes the fault for connections accepted from now on.
  void set_fault(Fault fault) noexcept;
  Fault fault() const noexcept;

  /// Closes every open connection (clients see end-of-file); the gateway keeps listening.
  void drop_connections();

  /// Applies one timeline step now (on the server thread), as the scenario's timeline does.
  void play(TimelineStep step);

  /// Sends `tick` now on every open market-data stream of `symbol` (all connections), as the
  /// scenario's own quotes go out, and makes it the symbol's quote for fills. Returns when the
  /// tick is queued: the steady-clock time it was queued at, or nothing when no stream of the
  /// symbol is open. Not to be called from the server thread.
  std::optional<std::chrono::steady_clock::time_point> send_quote(const std::string& symbol,
                                                                  const QuoteTick& tick);

  /// Every message received so far, in arrival order (all connections).
  std::vector<ReceivedMessage> received() const;
  /// The messages with this message id (handshakes excluded), in arrival order.
  std::vector<ReceivedMessage> received(int message_id) const;
  /// True when any connection sent a message with this id ("did anyone send REQ_POSITIONS").
  bool was_received(int message_id) const;

  /// Waits until `condition` holds for the messages received so far, or `timeout` passes.
  /// Returns whether it held. The condition runs under the record's lock: keep it short.
  bool wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
                  std::chrono::milliseconds timeout) const;
  /// Waits until at least `count` messages with this id have arrived.
  bool wait_for_received(int message_id, std::chrono::milliseconds timeout,
                         std::size_t count = 1) const;

  /// Connections accepted since start, and those still open.
  std::size_t connections_accepted() const;
  std::size_t open_connections() const;
  /// Waits until exactly `count` connections are open.
  bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  explicit SimGateway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::sim
