// Shared round: a keyless request kind with at most one round of answers in flight.
//
// Boundary owned: which streams a round of positions or open orders goes to, which wait for the
// next one, whether the subscription is on, and the round's bytes against the answer budget.
// Sending the request and its cancel is the registry's. Not thread-safe: the registry holds it
// under its lock.
#pragma once

#include <tws/error.h>
#include <tws/stream.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_budget.h"

namespace tws::detail {

/// A keyless request kind with at most one round in flight (positions, all open orders).
/// Each item of a round is handed to its streams as it arrives and kept nowhere else: a stream
/// that joins while a round is in flight waits for that round's end and then gets a round of
/// its own, requested again, whole.
template <class T>
struct SharedRound {
  using Channels = std::vector<std::shared_ptr<Channel<T>>>;
  /// The answer's name in errors ("positions").
  const char* name = "";
  std::string request;
  /// The message that ends the subscription when the last stream leaves; empty when the
  /// request has none (REQ_ALL_OPEN_ORDERS).
  std::string cancel;
  bool in_flight = false;      // request sent, end marker not yet received
  bool subscribed = false;     // request sent and not cancelled
  bool cancel_at_end = false;  // every stream left mid-round: cancel once the round has ended
  std::size_t bytes = 0;       // what the round in flight has brought, against the budget
  Channels waiters;            // the streams of the round in flight
  Channels next;               // joined mid-round: they get the next round

  /// True when an item of `payload_bytes` belongs to the round in flight and its streams; a
  /// round that grows past `budget` ends with an error there (its remaining items are then
  /// dropped until the next round).
  bool admit(std::size_t payload_bytes, std::size_t budget) {
    if (!in_flight) return false;
    bytes += item_cost<T>(payload_bytes);
    if (bytes > budget) {
      end(over_budget_error(name, budget));
      return false;
    }
    return true;
  }
  /// True when an item of `payload_bytes` belongs to the round in flight and fits its budget:
  /// admit() will then take it. Changes nothing.
  bool fits(std::size_t payload_bytes, std::size_t budget) const {
    return in_flight && bytes + item_cost<T>(payload_bytes) <= budget;
  }
  /// Ends the round in flight: its streams close, normally or with `error`.
  void end(const std::optional<Error>& error) {
    for (auto& w : waiters) w->close_from_producer(error);
    waiters.clear();
    bytes = 0;
    in_flight = false;
  }
  /// Ends the round in flight and the streams waiting for the next one with `e`.
  void close(const Error& e) {
    end(e);
    for (auto& w : next) w->close_from_producer(e);
    next.clear();
    subscribed = false;
    cancel_at_end = false;
  }
};

}  // namespace tws::detail
