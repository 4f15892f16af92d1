#pragma once
/// Connecting to the DXtrade web platform: the web login, the push channel and the session
/// bootstrap (account switch, live-account guard, default stock route).

#include <chrono>
#include <cstddef>
#include <expected>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/credentials.h"
#include "velmo/error.h"

namespace velmo::dxtrade {

/// Every wait and listening window of a DXtrade session. The program always runs with these
/// defaults; tests shorten them.
struct Timings {
  // The push channel's handshake: collect until the accounts message (or the window's end),
  // then listen a little longer. No window ever runs past its deadline.
  std::chrono::milliseconds collection_window{12'000};
  std::chrono::milliseconds settle_window{3'000};
  /// The read bound during the handshake, and when the socket is handed to the streamer.
  std::chrono::milliseconds handshake_read_timeout{15'000};
  /// The stream thread's read bound: one Heartbeat per silent period.
  std::chrono::milliseconds stream_read_timeout{5'000};
  /// Dead-peer detection on the stream: a WebSocket ping after this long without a frame
  /// (a pong counts as one), and the channel counts as lost when nothing at all has arrived
  /// for `lost_after`.
  std::chrono::milliseconds ping_after{30'000};
  std::chrono::milliseconds lost_after{60'000};
  // After the account switch: a pause, then a listening window of short reads.
  std::chrono::milliseconds switch_sleep{2'000};
  std::chrono::milliseconds switch_settle_window{2'000};
  std::chrono::milliseconds switch_settle_read_timeout{500};
  /// The pause after the default stock route was written on the push channel.
  std::chrono::milliseconds route_write_sleep{500};
  // Bounds on the push channel's socket itself, which a healthy server never reaches.
  /// Name resolution, TCP, TLS and the upgrade together (the HTTP client's connect bound).
  std::chrono::milliseconds socket_connect_timeout{30'000};
  std::chrono::milliseconds socket_write_timeout{30'000};
  /// Waiting for the server's answer to our close frame.
  std::chrono::milliseconds socket_close_timeout{2'000};
  /// An HTTP transfer that moves less than a byte per second for this long is aborted (whole
  /// seconds, at least one).
  std::chrono::milliseconds http_stall_time{60'000};
  /// Not a wait but the push channel's other bound: the largest push message accepted (the
  /// orders message of a 30,000-order account is about 18 MB). A larger one fails the connect,
  /// or ends the stream, saying so.
  std::size_t max_push_message_bytes = std::size_t{256} << 20;
};

/// Logs in with the credentials of the default credential store, opens the push channel,
/// moves the server session to the configured account and returns the first snapshot, the
/// shared DxTradeHandle and the DxTradeStreamer.
std::expected<BrokerSession, Error> connect(const Config& config);

/// The same with the waits and the credential store given.
std::expected<BrokerSession, Error> connect(const Config& config, const Timings& timings,
                                            CredentialStore& store,
                                            const ConnectObserver& observer = {});

}  // namespace velmo::dxtrade
