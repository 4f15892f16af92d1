// What every connection of one SimGateway shares: the scenario, the order book, the client ids
// in use, the record and the current fault. Touched on the server thread only, except the
// record (own lock) and the fault (atomic), which tests read and set from theirs.
#pragma once

#include <tws/answers.h>
#include <velmo/sim/fault.h>
#include <velmo/sim/scenario.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message_log.h"
#include "order_book.h"
#include "records.h"

namespace velmo::sim {

class Session;

struct GatewayCore {
  explicit GatewayCore(Scenario s)
      : scenario(std::move(s)), orders(scenario), positions(scenario.positions) {}

  const Scenario scenario;
  OrderBook orders;
  /// The scenario's positions, changed by the timeline's fills (server thread only; call
  /// positions_changed() after a change).
  std::vector<PositionSpec> positions;

  /// POSITION_DATA of every position, framed and in one buffer (REQ_POSITIONS' answer without
  /// POSITION_END): encoded once, and again only after the positions change.
  std::shared_ptr<const std::string> position_frames() {
    if (!position_frames_) {
      auto bytes = std::make_shared<std::string>();
      for (const PositionSpec& p : positions)
        tws::append_message_frame(*bytes, records::position(p));
      position_frames_ = std::move(bytes);
    }
    return position_frames_;
  }
  void positions_changed() noexcept { position_frames_.reset(); }
  MessageLog log;
  std::atomic<Fault> fault{Fault::none};

  // Server thread only.
  std::map<int, const Session*> client_ids;  // client id -> the connection holding it
  std::vector<std::weak_ptr<Session>> sessions;
  std::uint64_t next_connection = 1;

 private:
  std::shared_ptr<const std::string> position_frames_;
};

}  // namespace velmo::sim
