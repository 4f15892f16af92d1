// What every connection of one SimDxtrade shares: the platform's state, the recording, the
// current faults and the open push channels. The state and the recording have their own locks
// and the faults are atomic, since tests read and set them from their threads; the list of
// push channels is touched on the server thread only.
#pragma once

#include <velmo/sim/dxtrade/fault.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "push_messages.h"
#include "recorder.h"
#include "routes.h"
#include "server_state.h"

namespace velmo::sim::dxtrade {

/// One open push channel, whatever stream it runs on.
class PushChannel {
 public:
  virtual ~PushChannel() = default;
  /// Frames the envelopes (with the channel's faults) and queues them.
  virtual void send(const std::vector<push::Outgoing>& messages) = 0;
  /// Queues one WebSocket text message as it is.
  virtual void send_raw(std::string text) = 0;
  /// Queues a WebSocket close after what is already queued: a normal closure, or code 1008
  /// with kPolicyCloseReason under Fault::policy_close.
  virtual void close() = 0;
  /// Queues a WebSocket close with this code and reason after what is already queued.
  virtual void close_with(std::uint16_t code, std::string reason) = 0;
  /// From now on sends nothing (no heartbeat, no push) and reads nothing, so pings go
  /// unanswered; the connection stays open.
  virtual void go_silent() = 0;
  virtual std::uint64_t session() const = 0;
};

struct ServerCore : PushHub {
  ServerCore(Scenario scenario, FaultSet initial_faults)
      : state(std::move(scenario)), fault_bits(initial_faults.bits()) {}

  FaultSet faults() const { return FaultSet::from_bits(fault_bits.load()); }

  /// Every open push channel (server thread only).
  std::vector<std::shared_ptr<PushChannel>> open_channels() {
    std::vector<std::shared_ptr<PushChannel>> out;
    std::erase_if(channels, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : channels) {
      if (auto channel = weak.lock()) out.push_back(std::move(channel));
    }
    return out;
  }

  void send(std::optional<std::uint64_t> session, std::vector<push::Outgoing> messages) override {
    for (const auto& channel : open_channels()) {
      if (!session || channel->session() == *session) channel->send(messages);
    }
  }

  void send_after(std::optional<std::uint64_t> session, std::chrono::milliseconds delay,
                  std::vector<push::Outgoing> messages) override {
    if (delay.count() <= 0 || !defer) {
      send(session, std::move(messages));
      return;
    }
    defer(delay, [this, session, messages = std::move(messages)]() mutable {
      send(session, std::move(messages));
    });
  }

  void close(std::uint64_t session) override {
    for (const auto& channel : open_channels()) {
      if (channel->session() == session) channel->close();
    }
  }

  ServerState state;
  Recorder recorder;
  std::atomic<std::uint32_t> fault_bits;

  /// Runs a function on the server thread once a delay has passed (set by the server before
  /// it accepts connections).
  std::function<void(std::chrono::milliseconds, std::function<void()>)> defer;

  // Server thread only.
  std::vector<std::weak_ptr<PushChannel>> channels;
  std::uint64_t next_connection = 1;
};

}  // namespace velmo::sim::dxtrade
