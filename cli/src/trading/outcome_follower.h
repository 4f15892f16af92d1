#pragma once
/// Follows one order on the event stream after it was sent, until the broker answers or the
/// wait ends. Every event is applied to the state on the way, so what the state shows stays
/// current (a close watches its position go).

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "velmo/broker.h"
#include "velmo/events.h"
#include "velmo/state.h"

namespace velmo::cli::trading {

/// The names an order is known by: a status report is the order's when its order id, its
/// order reference or (DXtrade) its order chain id is one of these. Once a report matched,
/// the ids it carries are the order's too.
struct OrderMatch {
  /// The broker's order id (empty when the broker has not said it yet).
  std::string order_id;
  std::optional<std::string> order_ref;
  /// DXtrade: the order chain id, which a cancel names.
  std::optional<std::string> order_chain_id;
  /// A close: the order is done as well once the state holds no position in this symbol.
  std::optional<std::string> closing_symbol;

  bool matches(const OrderStatusReported& report) const;
};

/// Takes the ids a matched report carries, so later reports that carry only those still match.
void learn_ids(OrderMatch& match, const OrderStatusReported& report);

/// What the wait is for.
enum class FollowGoal {
  /// An order: its acknowledgement (working, partially filled, filled) or a final answer.
  acknowledgement,
  /// A cancel: the order cancelled, or another final answer (filled, rejected).
  cancellation,
};

enum class FollowEnd {
  /// The broker answered as the goal asks: `report` holds its answer.
  answered,
  /// The closing symbol's position left the state.
  position_closed,
  /// No answer by the deadline.
  timed_out,
  /// The event stream ended first (`stream_end` says why).
  stream_ended,
  /// The trader interrupted the wait (Ctrl-C).
  interrupted,
};

struct FollowResult {
  FollowEnd end = FollowEnd::timed_out;
  /// The order's last report (the answer when `end` is answered).
  std::optional<OrderStatusReported> report;
  std::string stream_end;
};

/// Whether `progress` ends the wait for `goal`.
bool ends_wait(OrderProgress progress, FollowGoal goal);

/// The next event by `deadline`, as Receiver::recv_until gives it, looking at `stop` (may be
/// null) at least ten times a second: once it is set the wait ends with nothing and
/// RecvError::Empty.
std::pair<std::optional<BrokerEvent>, RecvError> next_event(
    EventReceiver& events, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>* stop);

/// Reads `events` until the order named by `match` gets its answer, `deadline` passes, the
/// stream ends or `stop` (may be null) is set, applying every event to `state`. `end_reason`
/// (may be null) tells why a stream ended.
FollowResult follow_order(EventReceiver& events, AppState& state, OrderMatch match, FollowGoal goal,
                          std::chrono::steady_clock::time_point deadline,
                          const StreamEndReason* end_reason = nullptr,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace velmo::cli::trading
