#pragma once
/// Connecting to TWS / IB Gateway: the first snapshot of the account, the handle and the
/// streamer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/error.h"

namespace velmo::ibkr {

/// Bounds on connecting, on the first snapshot of a connection and on the session's later
/// requests (the handle's position and order lists, the stream's position poll, a cancel).
/// The program always runs with these defaults; tests shorten them.
struct SnapshotLimits {
  /// From the TCP connection until the gateway is ready (tws::ConnectOptions).
  std::chrono::milliseconds handshake_timeout{10'000};
  /// The longest one request (managed accounts, positions, open orders, account summary) may
  /// go without any answer: its first item, the next one or its end marker.
  std::chrono::milliseconds answer_timeout{30'000};
  /// The most one answer may hold before its end marker (tws::ConnectOptions).
  std::size_t answer_byte_budget = std::size_t{256} << 20;
  /// The longest cancel_order waits for TWS to confirm the cancel.
  std::chrono::milliseconds cancel_timeout{30'000};
  /// The most symbols subscribe_quotes keeps market-data lines for at once (TWS and every API
  /// client share the account's lines, 100 by default).
  std::size_t quote_lines = 50;
};

/// The pace of the background threads. The product runs with the defaults; tests shorten the
/// tick so that a position poll does not take ten seconds.
struct StreamTiming {
  /// The position poller's tick; it reads the shutdown flag once per tick.
  std::chrono::milliseconds tick{1000};
  /// Positions are polled every this many ticks.
  int ticks_per_poll = 10;
  /// The order stream's pause when nothing is queued.
  std::chrono::milliseconds idle_sleep{100};
  /// Dead-peer detection on the connection: after this long without any message from the
  /// gateway the client asks it for the current time, and when nothing arrives within
  /// `probe_answer_timeout` after that the connection counts as lost and the stream ends.
  std::chrono::milliseconds idle_probe_after{60'000};
  std::chrono::milliseconds probe_answer_timeout{10'000};
};

/// The gateway address used when the configuration names none.
inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
/// The client id used when the configuration names none (before the offset below is added).
inline constexpr std::int32_t kDefaultClientId = 2001;

/// The offset that the next connect adds to the configured client id: the number of connects
/// this process has made so far, failed ones included. Only connect advances it.
std::int32_t client_id_offset();

/// Connects, picks the current account, refuses a live account unless `allow_live`, applies
/// the first snapshot to a fresh AppState and opens the order-update and P&L subscriptions.
/// Every failure is an Error::Config (or the live-account guard); the connection is closed on
/// any failure after it was opened. Once the gateway has answered the handshake, each request
/// of the first snapshot is bounded (SnapshotLimits): a gateway that stops answering fails
/// connect, naming the request, instead of hanging it or passing for an empty account.
std::expected<BrokerSession, Error> connect(const Config& config);
/// The same, with the background threads' pace and the snapshot's bounds given (tests use a
/// short tick and short bounds), telling `observer` the phases and the gateway's link notices
/// (1100, 1101, 1102). With SessionUse::Report the streamer keeps no copy of the snapshot's
/// open orders and its start fails; what goes to the gateway is the same.
std::expected<BrokerSession, Error> connect(const Config& config, StreamTiming timing,
                                            const SnapshotLimits& limits = {},
                                            const ConnectObserver& observer = {},
                                            SessionUse use = SessionUse::Stream);
/// The same with the default snapshot bounds.
std::expected<BrokerSession, Error> connect(const Config& config, StreamTiming timing,
                                            const ConnectObserver& observer);

}  // namespace velmo::ibkr
