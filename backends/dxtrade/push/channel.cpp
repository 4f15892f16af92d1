// The DXtrade push channel: handshake, listening windows, the stream thread (see dxtrade/ws.h).
#include "dxtrade/push/channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "dxtrade/decode/apply.h"

namespace velmo::dxtrade::ws {

namespace {

// Takes a push channel from its upgrade to its end. The handshake opens the socket and runs one or
// two listening windows that apply decoded messages to a fresh AppState. The streamer then moves
// the same PushChannel, with its frame reader, onto a thread whose loop turns later messages into
// broker events instead. Both loops read through the socket, but a read that times out only makes
// a window look at its deadline again, while the stream answers it with a heartbeat.
template <class Kind>
bool holds(const types::AtmosphereFrame& frame) {
  return std::ranges::any_of(frame.messages,
                             [](const types::DxTradeMessage& m) { return m.is<Kind>(); });
}

}  // namespace

// The values go in by position. The first three fields share one type, so a swapped order would
// still compile and give the wrong bound to each step.
SocketBounds socket_bounds(const Timings& timings) {
  return {timings.socket_connect_timeout, timings.socket_write_timeout,
          timings.socket_close_timeout, timings.max_push_message_bytes};
}

void set_read_timeout(PushChannel& channel, std::optional<std::chrono::milliseconds> timeout) {
  channel.socket.set_read_timeout(timeout);
}

Error broken_channel(const Window& window, std::string_view during) {
  // A close frame without a code has no detail, and the parentheses are then left out. With code
  // 1008 and no reason the text ends in "(code 1008)".
  const std::string detail = end_detail(window.last);
  return Error::websocket(fmt::format("the push channel closed {}{}", during,
                                      detail.empty() ? "" : " (" + detail + ")"));
}

Window listen(PushChannel& channel, AppState& state, Clock::time_point deadline,
              bool end_at_accounts, TrackingIds ids, std::string* tracking_id) {
  // A deadline that has already passed reads nothing, and the window counts as ended by its
  // deadline.
  while (Clock::now() < deadline) {
    auto received = channel.socket.read(deadline);
    switch (received.kind) {
      case Received::Kind::Text: {
        auto frame = channel.frames.read_received(received.text);
        std::string().swap(received.text);  // decoded: the messages hold what the state needs
        // With ids "a" then "b" in two frames, Replace leaves "b", while KeepFirst leaves "a" if
        // the string was empty before and changes nothing if it was not.
        if (frame.tracking_id && tracking_id != nullptr &&
            (ids == TrackingIds::Replace ||
             (ids == TrackingIds::KeepFirst && tracking_id->empty()))) {
          *tracking_id = std::move(*frame.tracking_id);
        }
        // Looked up before the loop below, which moves the messages out of the frame.
        const bool accounts = end_at_accounts && holds<types::DxTradeMessage::Accounts>(frame);
        if (holds<types::DxTradeMessage::UserSettings>(frame)) {
          channel.user_settings_arrived = true;
        }
        for (auto& message : frame.messages) apply_message(state, std::move(message));
        if (accounts) return {WindowEnd::Accounts, {}};
        break;
      }
      case Received::Kind::Close:
        return {WindowEnd::Closed, std::move(received)};
      case Received::Kind::Failed:
        return {WindowEnd::Failed, std::move(received)};
      // The read time-out may be shorter than the window, so a quiet read does not end it; the
      // loop condition decides.
      case Received::Kind::TimedOut:
      case Received::Kind::Other:
      case Received::Kind::Control:
        break;
    }
  }
  return {};
}

std::expected<Handshake, Error> handshake(std::string_view base_url, std::string_view cookie_header,
                                          const Timings& timings) {
  auto target = upgrade_target(base_url, cookie_header);
  if (!target) return std::unexpected(target.error());
  auto socket = PushSocket::open(*target, socket_bounds(timings));
  if (!socket) return std::unexpected(socket.error());

  Handshake result{AppState{}, {}, PushChannel{std::move(*socket), {}}};
  set_read_timeout(result.channel, timings.handshake_read_timeout);
  // Replace lets the latest id of this window win, and the settle window below keeps it.
  const auto collected =
      listen(result.channel, result.state, Clock::now() + timings.collection_window, true,
             TrackingIds::Replace, &result.tracking_id);
  if (collected.broke()) {
    return std::unexpected(broken_channel(collected, "before the platform sent the accounts"));
  }
  // Without accounts the collection window has used its full time, so no settle window follows and
  // the state is returned as collected.
  if (collected.end == WindowEnd::Accounts) {
    const auto settled = listen(result.channel, result.state, Clock::now() + timings.settle_window,
                                false, TrackingIds::KeepFirst, &result.tracking_id);
    if (settled.broke()) {
      return std::unexpected(
          broken_channel(settled, "while the platform was sending the account's first snapshot"));
    }
  }
  // Reached only when neither window broke, and applied after the collected messages.
  result.state.apply(ConnectionStatusChanged{true, "Connected"});
  return result;
}

std::expected<void, Error> write_message(PushChannel& channel, std::string_view json_text) {
  return channel.socket.write_text(json_text);
}

namespace {

/// How often a waiting stream looks whether its receiver is still there. A front end that has
/// what it wanted drops the receiver and joins the thread, which then ends within this long
/// rather than at the end of a read time-out of seconds (and no thread is left using the TLS
/// library while the process ends).
constexpr std::chrono::milliseconds kReceiverLook{100};

/// A read as PushSocket::read(deadline) does it, in slices, looking between them whether the
/// receiver is still there; nothing once it is gone. A slice that ends loses nothing: the read
/// stays in flight and the next slice goes on with it.
std::optional<Received> read_while_received(PushChannel& channel, const EventSender& sender,
                                            Clock::time_point deadline) {
  // The socket starts its own time-out anew at each read call, so it would count per slice. It is
  // turned into one fixed limit here and taken off the socket: with 5 s set and a deadline 30 s
  // away, the limit is 5 s away, about 50 slices of 100 ms.
  const auto timeout = channel.socket.read_timeout();
  const auto limit = timeout ? std::min(deadline, Clock::now() + *timeout) : deadline;
  channel.socket.set_read_timeout(std::nullopt);
  std::optional<Received> received;
  for (;;) {
    received = channel.socket.read(std::min(limit, Clock::now() + kReceiverLook));
    // A time-out before the limit is only the end of a slice. Anything else, a ping or pong
    // included, goes back to the caller at once.
    if (received->kind != Received::Kind::TimedOut || Clock::now() >= limit) break;
    if (!sender.receiver_alive()) {
      received.reset();
      break;
    }
  }
  // Both ways out of the loop pass here, so the next call finds the same time-out to work from.
  channel.socket.set_read_timeout(timeout);
  return received;
}

}  // namespace

void stream(PushChannel channel, EventSender sender, const std::shared_ptr<StreamEndReason>& end,
            const Keepalive& keepalive) {
  // Silence is measured on the steady clock, which a change of the system time does not move; the
  // wall-clock time is kept only to be reported.
  auto last_frame = Clock::now();
  auto last_frame_wall = std::chrono::system_clock::now();
  bool pinged = false;
  for (;;) {
    // A read waits no longer than the next step of the dead-peer detection.
    const auto now = Clock::now();
    // With the default 30 s and 60 s, a peer silent from 0 s gets a ping at 30 s and is given up
    // at 60 s. Heartbeats sent in between do not move last_frame.
    if (now - last_frame >= keepalive.lost_after) {
      end->set(fmt::format("push channel: nothing received for {:g} s",
                           std::chrono::duration<double>(keepalive.lost_after).count()));
      channel.socket.close();
      return;
    }
    // The flag limits this to one ping per silence; the next frame clears it.
    if (!pinged && now - last_frame >= keepalive.ping_after) {
      if (auto sent = channel.socket.ping(); !sent) {
        end->set("push channel: " + sent.error().message());
        channel.socket.close();
        return;
      }
      pinged = true;
      if (keepalive.silence) keepalive.silence(last_frame_wall);
    }
    auto read = read_while_received(
        channel, sender, last_frame + (pinged ? keepalive.lost_after : keepalive.ping_after));
    // The receiver is gone, so the thread ends without setting an end reason.
    if (!read) {
      channel.socket.close();
      return;
    }
    Received received = std::move(*read);
    // Control counts as a sign of life, so the pong that answers our ping ends the silence even
    // when no message follows. A close frame counts too, so the observer hears that the silence is
    // over before the end is handled.
    if (received.kind != Received::Kind::TimedOut && received.kind != Received::Kind::Failed) {
      last_frame = Clock::now();
      last_frame_wall = std::chrono::system_clock::now();
      if (pinged && keepalive.silence) keepalive.silence(std::nullopt);
      pinged = false;
    }
    switch (received.kind) {
      case Received::Kind::Text: {
        auto frame = channel.frames.read_received(received.text);
        std::string().swap(received.text);  // decoded: the events carry what is needed
        for (auto& message : frame.messages) {
          for (auto& event : std::move(message).into_broker_events()) {
            // One message can give several events; a refused send drops the rest of the frame.
            if (!sender.send(std::move(event))) {
              channel.socket.close();
              return;
            }
          }
        }
        break;
      }
      case Received::Kind::TimedOut:
        // On a quiet channel this send also shows whether the receiver has gone.
        if (!sender.send(Heartbeat{})) {
          channel.socket.close();
          return;
        }
        break;
      case Received::Kind::Close:
        // Set before the return, which destroys this thread's sender.
        end->set(describe_end(received));
        channel.socket.close();
        return;
      case Received::Kind::Failed:
        end->set("push channel: " + received.error);
        channel.socket.close();
        return;
      case Received::Kind::Other:
      case Received::Kind::Control:
        break;
    }
  }
}

DxTradeStreamer::DxTradeStreamer(PushChannel channel, std::chrono::milliseconds stream_read_timeout,
                                 Keepalive keepalive)
    : channel_(std::move(channel)),
      read_timeout_(stream_read_timeout),
      keepalive_(std::move(keepalive)) {}

// A channel can be streamed once: the empty optional marks a streamer already started, also after
// a failed start.
std::expected<StreamStart, Error> DxTradeStreamer::start() && {
  if (!channel_) {
    return std::unexpected(
        Error::websocket("the push channel was already started").with_cause(Cause::local));
  }
  // Must come before the move below; the stream thread reads this bound back from the socket.
  set_read_timeout(*channel_, read_timeout_);
  auto [sender, receiver] = make_channel<BrokerEvent>();
  auto end_reason = std::make_shared<StreamEndReason>();
  try {
    // The thread keeps its own copies of end_reason and keepalive_, so the references stream takes
    // stay valid after the streamer is destroyed. The end reason itself is shared with the caller.
    std::thread thread(stream, std::move(*channel_), std::move(sender), end_reason, keepalive_);
    // A moved-from optional still holds a value, so only the reset makes a second start fail.
    channel_.reset();
    return StreamStart{std::move(receiver), StreamThread(std::move(thread)), std::move(end_reason)};
  } catch (const std::system_error& e) {
    // The channel may already have been moved into the thread's arguments when the constructor
    // threw, so it is given up and not kept for another try.
    channel_.reset();
    return std::unexpected(
        Error::io(fmt::format("Failed to start the push channel thread: {}", e.what()))
            .with_cause(Cause::local));
  }
}

}  // namespace velmo::dxtrade::ws
