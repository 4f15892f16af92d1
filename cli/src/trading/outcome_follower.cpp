// Following one order on the event stream (see outcome_follower.h).
#include "trading/outcome_follower.h"

#include <algorithm>
#include <variant>

namespace velmo::cli::trading {

namespace {

// Two absent ids are no match, and neither are two empty ones. Without that rule an order sent
// without a reference would claim the report of each other order that has none.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && !a->empty() && *a == *b;
}

// An entry whose quantity is 0 or not set counts as no position, so a close is done even when the
// state keeps the symbol's entry.
bool holds_position(const AppState& state, const std::string& symbol) {
  return std::any_of(state.positions.begin(), state.positions.end(), [&](const Position& p) {
    return p.symbol == symbol && p.quantity.value_or(0) != 0;
  });
}

// A partial fill is not final: settle goes on reading after it, since the rest of the order may
// still fill or be cancelled.
bool is_final(OrderProgress progress) {
  return progress == OrderProgress::filled || progress == OrderProgress::cancelled ||
         progress == OrderProgress::rejected;
}

/// A marketable order is acknowledged and filled in one burst (Interactive Brokers sends
/// PreSubmitted, then Submitted, then Filled): after an acknowledgement that is not final, what
/// the broker says next within a moment is read too, so that the trader sees the fill (or the
/// rejection) rather than "WORKING" for an order that no longer works.
void settle(EventReceiver& events, AppState& state, const OrderMatch& match,
            std::chrono::steady_clock::time_point deadline, FollowResult& result) {
  constexpr std::chrono::milliseconds kSettle{300};
  // The caller's deadline still rules: with 100 ms left, settling lasts 100 ms and not 300.
  const auto until = std::min(deadline, std::chrono::steady_clock::now() + kSettle);
  // `result.report` must already be set here; follow_order fills it with the acknowledgement
  // before it calls settle.
  while (!is_final(result.report->progress)) {
    auto [event, why] = events.recv_until(until);
    // Silence or an ended stream changes nothing: the acknowledgement already held stays the
    // answer.
    if (!event) return;
    const auto* report = std::get_if<OrderStatusReported>(&*event);
    // A pending report after the acknowledgement is a late echo, not a step back.
    if (report != nullptr && match.matches(*report) && report->progress != OrderProgress::pending) {
      result.report = *report;
    }
    state.apply(std::move(*event));
  }
}

}  // namespace

// Fills gaps only and never replaces an id already known. An order known by reference "r1" alone
// learns id "17" from a report that carries both, and a later report with just "17" then matches.
void learn_ids(OrderMatch& match, const OrderStatusReported& report) {
  if (match.order_id.empty() && !report.order_id.empty()) match.order_id = report.order_id;
  if (!match.order_ref && report.order_ref) match.order_ref = report.order_ref;
  if (!match.order_chain_id && report.order_chain_id) match.order_chain_id = report.order_chain_id;
}

bool OrderMatch::matches(const OrderStatusReported& report) const {
  // The known id is also compared with the report's chain id, so an order known only by its chain
  // id in `order_id` is still found.
  if (!order_id.empty() && (report.order_id == order_id || report.order_chain_id == order_id)) {
    return true;
  }
  return same(order_ref, report.order_ref) || same(order_chain_id, report.order_chain_id);
}

bool ends_wait(OrderProgress progress, FollowGoal goal) {
  switch (progress) {
    case OrderProgress::pending:
      return false;
    case OrderProgress::working:
    case OrderProgress::partially_filled:
      // A cancel waits on through these two, because an order that still works has not been
      // cancelled yet.
      return goal == FollowGoal::acknowledgement;
    case OrderProgress::filled:
    case OrderProgress::cancelled:
    case OrderProgress::rejected:
      return true;
  }
  return false;
}

std::pair<std::optional<BrokerEvent>, RecvError> next_event(
    EventReceiver& events, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>* stop) {
  constexpr std::chrono::milliseconds kStopLook{100};
  for (;;) {
    if (stop != nullptr && stop->load()) return {std::nullopt, RecvError::Empty};
    // Waiting in slices is what lets `stop` be seen during a long wait. With 250 ms to go the
    // slices are about 100, 100 and 50 ms; the last one equals the deadline, so its empty result
    // is returned rather than tried again.
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kStopLook);
    auto [event, why] = events.recv_until(slice);
    if (event || why == RecvError::Disconnected || slice == deadline) {
      return {std::move(event), why};
    }
  }
}

FollowResult follow_order(EventReceiver& events, AppState& state, OrderMatch match, FollowGoal goal,
                          std::chrono::steady_clock::time_point deadline,
                          const StreamEndReason* end_reason, const std::atomic<bool>* stop) {
  FollowResult result;
  for (;;) {
    auto [event, why] = next_event(events, deadline, stop);
    if (!event) {
      // next_event gives Empty when `stop` was set, which is how an interrupt is told from a
      // passed deadline.
      if (why == RecvError::Empty) {
        result.end = FollowEnd::interrupted;
      } else if (why == RecvError::Disconnected) {
        result.end = FollowEnd::stream_ended;
        const auto reason = end_reason ? end_reason->get() : std::nullopt;
        result.stream_end = reason.value_or("the event stream ended");
      } else {
        result.end = FollowEnd::timed_out;
      }
      return result;
    }
    const auto* report = std::get_if<OrderStatusReported>(&*event);
    if (report != nullptr && match.matches(*report)) {
      // `match` is this function's own copy, so ids learned here serve the later reports of this
      // wait and do not reach the caller.
      learn_ids(match, *report);
      result.report = *report;
      if (ends_wait(report->progress, goal)) {
        result.end = FollowEnd::answered;
        // `report` points into the event and must not be used once the event is moved away; from
        // here on the copy in `result.report` is read.
        state.apply(std::move(*event));
        if (!is_final(result.report->progress)) settle(events, state, match, deadline, result);
        return result;
      }
    }
    // The event is applied before the position is looked up, since it may be the very one that
    // takes the position away. The look-up follows events of every kind, but a report that ends
    // the wait has returned as answered before it.
    state.apply(std::move(*event));
    if (match.closing_symbol && !holds_position(state, *match.closing_symbol)) {
      result.end = FollowEnd::position_closed;
      return result;
    }
  }
}

}  // namespace velmo::cli::trading
