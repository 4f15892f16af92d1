// SimDxtrade: the server side of the DXtrade web platform (login page, JSON API, Atmosphere
// push channel over WebSocket), scripted by a Scenario, for tests, benchmarks and the demo. It
// listens on 127.0.0.1 only, over plain HTTP or TLS with a throw-away certificate authority,
// records every request and every push message, and can misbehave on purpose (Fault).
//
// Threads: one server thread owned by the SimDxtrade runs every connection. All public member
// functions are safe to call from any thread; destroying the SimDxtrade closes every
// connection and joins the server thread.
#pragma once

#include <velmo/sim/dxtrade/fault.h>
#include <velmo/sim/dxtrade/scenario.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::sim::dxtrade {

/// One HTTP request the server received (the push channel's upgrade request included).
struct RecordedRequest {
  /// 1 for the first connection accepted, 2 for the next, ... (requests on a kept-alive
  /// connection share it).
  std::uint64_t connection = 0;
  std::string method;
  /// The request target as sent, query included ("/api/accounts/switch?accountId=A1").
  std::string target;
  /// Every header line as (name, value), in wire order and with the names spelled as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  /// The body bytes as sent.
  std::string body;
  /// The status answered: 101 for an accepted upgrade, 0 when the connection was closed
  /// without an answer.
  int status = 0;
  /// When the server had read the whole request (steady clock: on Linux CLOCK_MONOTONIC,
  /// comparable with a time another process on the machine took).
  std::chrono::steady_clock::time_point received_at;

  /// The target without its query.
  std::string path() const;
  std::vector<std::string> header_names() const;
  /// The value of the first header called `name` (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

/// One WebSocket text message on a push channel.
struct PushRecord {
  enum class Direction { to_client, from_client };
  /// The connection of the upgrade request (RecordedRequest::connection).
  std::uint64_t connection = 0;
  Direction direction = Direction::to_client;
  /// The message exactly as on the wire (Atmosphere framing included for the server's).
  std::string text;
};

/// Everything recorded so far.
struct Recording {
  std::vector<RecordedRequest> requests;
  std::vector<PushRecord> pushes;
  std::size_t open_push_channels = 0;
};

struct DxtradeOptions {
  /// 0: any free port (SimDxtrade::port() tells which).
  std::uint16_t port = 0;
  FaultSet faults;
  /// TLS on every connection, with a certificate for 127.0.0.1 and localhost signed by a
  /// certificate authority made at start (SimDxtrade::ca_certificate_pem()).
  bool tls = false;
};

class SimDxtrade {
 public:
  /// Binds 127.0.0.1:port, starts the server thread and returns once it accepts connections.
  /// The error names the step that failed ("bind 127.0.0.1:443: Permission denied").
  static std::expected<std::unique_ptr<SimDxtrade>, std::string> start(Scenario scenario,
                                                                       DxtradeOptions options = {});

  ~SimDxtrade();
  SimDxtrade(const SimDxtrade&) = delete;
  SimDxtrade& operator=(const SimDxtrade&) = delete;

  std::uint16_t port() const noexcept;
  /// "http://127.0.0.1:PORT", or "https://..." with TLS: the base URL a client is given.
  std::string base_url() const;
  /// The PEM text of the certificate authority to trust (empty without TLS).
  const std::string& ca_certificate_pem() const noexcept;

  /// Changes the faults for requests and push channels from now on (an open push channel
  /// keeps the faults it was opened with).
  void set_faults(FaultSet faults) noexcept;
  FaultSet faults() const noexcept;

  // ---- the recording ----
  Recording recording() const;
  std::vector<RecordedRequest> requests() const;
  /// The requests whose path (target without query) is `path`.
  std::vector<RecordedRequest> requests(std::string_view path) const;
  /// The text messages clients sent on push channels, in arrival order.
  std::vector<std::string> client_messages() const;
  /// Waits until `condition` holds for the recording, or `timeout` passes; returns whether it
  /// held. The condition runs under the recording's lock: keep it short.
  bool wait_until(const std::function<bool(const Recording&)>& condition,
                  std::chrono::milliseconds timeout) const;
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout) const;
  bool wait_for_client_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_open_push_channels(std::size_t count, std::chrono::milliseconds timeout) const;
  /// The tracking id each push channel announced, in the order the channels opened (a silent
  /// channel announces none).
  std::vector<std::string> tracking_ids() const;

  // ---- the platform's state ----
  std::map<std::string, std::string> user_settings() const;
  /// The current account of the latest login session (none before a login).
  std::optional<std::string> current_account() const;

  // ---- pushes from the test ----
  /// Sends one envelope (JSON text), framed, on every open push channel.
  void push(std::string envelope);
  /// Sends one WebSocket text message exactly as given on every open push channel.
  void push_raw(std::string text);
  /// Closes every open push channel with a WebSocket close.
  void close_push_channels();
  /// Closes every open push channel with a WebSocket close of this code and reason (sent as
  /// given: a test may make it hostile).
  void close_push_channels(std::uint16_t code, std::string reason);

  /// Makes every open push channel a dead peer: it sends nothing more (no heartbeat, no push)
  /// and reads nothing, so pings go unanswered, and it stays open. Later channels are normal.
  void silence_push_channels();

  class Impl;

 private:
  explicit SimDxtrade(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::sim::dxtrade
