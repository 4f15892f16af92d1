// What every connection of one SimGateway shares: the scenario, the order book, the client ids
// in use, the record and the current fault. Touched on the server thread only, except the
// record (own lock) and the fault (atomic), which tests read and set from theirs.
#pragma once

#include <velmo/sim/fault.h>
#include <velmo/sim/scenario.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "message_log.h"
#include "order_book.h"

namespace velmo::sim {

class Session;

struct GatewayCore {
  explicit GatewayCore(Scenario s)
      : scenario(std::move(s)), orders(scenario), positions(scenario.positions) {}

  const Scenario scenario;
  OrderBook orders;
  /// The scenario's positions, changed by the timeline's fills (server thread only).
  std::vector<PositionSpec> positions;
  MessageLog log;
  std::atomic<Fault> fault{Fault::none};

  // Server thread only.
  std::map<int, const Session*> client_ids;  // client id -> the connection holding it
  std::vector<std::weak_ptr<Session>> sessions;
  std::uint64_t next_connection = 1;
};

}  // namespace velmo::sim
