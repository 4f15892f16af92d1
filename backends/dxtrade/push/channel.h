#pragma once
/// The DXtrade push channel: the handshake that collects the first burst of push messages into
/// a fresh AppState, the listening windows, the one client-to-server message, and the stream
/// thread behind DxTradeStreamer.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/push/atmosphere_frame.h"
#include "dxtrade/push/socket.h"
#include "velmo/broker.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/state.h"

namespace velmo::dxtrade::ws {

/// The open push channel: the socket and what its last message left open. It has one owner at
/// a time (connect, then the streamer, then the stream thread) and no lock.
struct PushChannel {
  PushSocket socket;
  types::AtmosphereReader frames;
  /// Whether a USER_SETTINGS message has come on this channel: until then the state's
  /// user-settings table says nothing about what the user has set.
  bool user_settings_arrived = false;
};

struct Handshake {
  AppState state;
  /// The server-assigned Atmosphere tracking id; empty when none came.
  std::string tracking_id;
  PushChannel channel;
};

/// The socket bounds of `timings`.
SocketBounds socket_bounds(const Timings& timings);

/// Opens the push channel of `base_url` (no trailing "/") with the session's cookie header,
/// then collects: until a frame with an ACCOUNTS message (or the collection window's end),
/// then for the settle window. The state comes back with `connected` set and `status`
/// "Connected". Failures to build the request, connect, or upgrade are Error::WebSocket, and
/// so is a channel that ends before the ACCOUNTS message ("the push channel closed before the
/// platform sent the accounts") or in the settle window after it: the state would be part of
/// the account's. A collection window that passes without ACCOUNTS is not a failure.
std::expected<Handshake, Error> handshake(std::string_view base_url, std::string_view cookie_header,
                                          const Timings& timings = {});

/// The bound of the channel's later reads; none waits without bound.
void set_read_timeout(PushChannel& channel, std::optional<std::chrono::milliseconds> timeout);

/// What the tracking ids of received frames do during a listening window.
enum class TrackingIds { Replace, KeepFirst, Ignore };

/// Why a listening window ended.
enum class WindowEnd { Deadline, Accounts, Closed, Failed };

struct Window {
  WindowEnd end = WindowEnd::Deadline;
  /// The read that ended the window when it is Closed or Failed (describe_end tells how).
  Received last;
  bool broke() const { return end == WindowEnd::Closed || end == WindowEnd::Failed; }
};

/// Error::WebSocket for a window that broke `during` ("before the platform sent the
/// accounts"): "the push channel closed {during}", then the code and reason of the server's
/// close frame or the failure in parentheses.
Error broken_channel(const Window& window, std::string_view during);

/// Reads until `deadline`, applying every decoded message to `state` in order. Each read waits
/// at most the read time-out and never past the deadline. With `end_at_accounts`, the window
/// ends after the first frame holding an ACCOUNTS message (that frame is applied whole). A
/// close message or a read failure ends it early.
Window listen(PushChannel& channel, AppState& state, Clock::time_point deadline,
              bool end_at_accounts = false, TrackingIds ids = TrackingIds::Ignore,
              std::string* tracking_id = nullptr);

/// Writes one client-to-server message: its compact JSON text as one text message, with no
/// length marker, then flushed. Error::WebSocket on failure.
std::expected<void, Error> write_message(PushChannel& channel, std::string_view json_text);

/// The stream's dead-peer detection (Timings::ping_after, lost_after) and whom it tells.
struct Keepalive {
  std::chrono::milliseconds ping_after{30'000};
  std::chrono::milliseconds lost_after{60'000};
  /// ConnectObserver::silence: the time of the last frame once a ping went out, nothing when
  /// a frame arrives after it.
  std::function<void(std::optional<std::chrono::system_clock::time_point>)> silence;
};

/// The stream thread's body: turns every push into BrokerEvents for `sender`, one Heartbeat per
/// read that times out. Sends a ping after `keepalive.ping_after` without a frame. Closes the
/// socket and returns on a close message, a read failure, nothing received for
/// `keepalive.lost_after`, or a send that finds the receiver gone.
void stream(PushChannel channel, EventSender sender, const std::shared_ptr<StreamEndReason>& end,
            const Keepalive& keepalive = {});

/// The BrokerStreamer of a DXtrade session: holds the open push channel until `start`.
class DxTradeStreamer final : public BrokerStreamer {
 public:
  DxTradeStreamer(PushChannel channel, std::chrono::milliseconds stream_read_timeout,
                  Keepalive keepalive = {});

  /// Sets the stream read bound, starts the stream thread with the channel, and returns the
  /// receiving end of its events.
  std::expected<StreamStart, Error> start() && override;

 private:
  std::optional<PushChannel> channel_;
  std::chrono::milliseconds read_timeout_;
  Keepalive keepalive_;
};

}  // namespace velmo::dxtrade::ws
