// The desk that sends the terminal's orders (see desk.h).
#include "desk/desk.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

#include "desk/account_view.h"
#include "desk/bounded_join.h"
#include "desk/broker_link.h"
#include "desk/live_guard.h"
#include "trading/action_run.h"
#include "trading/audit_log.h"
#include "trading/cancel_command.h"
#include "trading/close_command.h"
#include "trading/limits.h"
#include "trading/locate_command.h"
#include "trading/outcome_follower.h"
#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::tui {

namespace {

namespace trading = cli::trading;
using Clock = std::chrono::steady_clock;

/// How many status reports (and locate updates) that matched nothing are kept for an action
/// whose call has not returned yet: the broker may answer before the call does.
constexpr std::size_t kEarlyReports = 64;

// Both ids are passed to cancel_order. They are copied here because the call runs later, on the
// worker, when the caller's Order may be gone.
struct CancelCall {
  std::string account_id;
  std::string order_id;
};
struct LocateCall {
  std::string symbol;
  std::int64_t quantity = 0;
};
// One type serves both answers to an offer; `accept` picks the broker call in perform and the
// status that counts as success in answers_locate.
struct OfferCall {
  std::string offer_id;
  bool accept = false;
};
using Call = std::variant<PlannedOrder, PlannedClose, CancelCall, LocateCall, OfferCall>;

/// One action the trader asked for, from its intent line to its outcome line.
struct Action {
  // What the action came from, such as a hotkey or "cancel 12". Only one unanswered action per
  // source is let in, so this text is also the key of that rule.
  std::string source;
  Call call;
  /// What the messages call it: the ticket, "cancel of order 12 (SELL 5 MSFT)", ...
  std::string what;
  // Kept from the intent line to the outcome line, so both describe the same request; ids learned
  // from the broker in between are filled in on the way.
  trading::AuditRecord audit;
  // queued: still in the queue, nothing sent. calling: the worker is inside the broker call.
  // waiting: the call returned and the answer is awaited. The stage is changed under Impl::mutex
  // and decides who may finish the action.
  enum class Stage { queued, calling, waiting } stage = Stage::queued;
  // The ids by which a status report is recognised as this action's. Locate actions do not use it;
  // answers_locate compares the symbol or the offer id instead.
  trading::OrderMatch match;
  trading::FollowGoal goal = trading::FollowGoal::acknowledgement;
  // Set by await_answer when the call returns. Before that it holds the clock's epoch, so it means
  // something only in the waiting stage.
  Clock::time_point deadline;
  /// A whole close whose position left the state while the close was still being sent.
  bool position_gone = false;
};

bool is_order(const Action& action) {
  return std::holds_alternative<PlannedOrder>(action.call) ||
         std::holds_alternative<PlannedClose>(action.call);
}
bool is_cancel(const Action& action) { return std::holds_alternative<CancelCall>(action.call); }
bool is_locate(const Action& action) {
  return std::holds_alternative<LocateCall>(action.call) ||
         std::holds_alternative<OfferCall>(action.call);
}

/// The id an order is shown by: the broker's id, else its reference.
std::string shown_id(const trading::AuditRecord& audit) {
  // The ids come from outside the program, so they pass through printable before they reach a
  // message.
  if (audit.order_id) return printable(*audit.order_id);
  if (audit.order_ref) return printable(*audit.order_ref);
  return "(no id)";
}

/// What a finished action says and writes.
struct Outcome {
  // The kind and `message` are for the screen; `outcome` and `reason` go into the audit line.
  DeskMessage::Kind kind = DeskMessage::Kind::result;
  std::string message;
  std::string outcome;
  std::optional<std::string> reason;
};

/// Whether `update` answers the locate call of `action`.
bool answers_locate(const Action& action, const ShortLocateRequest& update) {
  if (const auto* call = std::get_if<LocateCall>(&action.call)) {
    // A request is recognised by its symbol alone, since the id is learned only from the answer.
    // An update with neither a quote nor the Failed status leaves the action waiting.
    return update.symbol == call->symbol &&
           (update.quote.has_value() || update.status == ShortLocateStatus::Failed);
  }
  if (const auto* call = std::get_if<OfferCall>(&action.call)) {
    const auto wanted = call->accept ? ShortLocateStatus::Accepted : ShortLocateStatus::Declined;
    // An offer is known by its id. Accepted answers an accept, Declined answers a decline, and
    // Failed or Expired ends either of them; another status leaves the action waiting for its
    // deadline.
    return update.id == call->offer_id &&
           (update.status == wanted || update.status == ShortLocateStatus::Failed ||
            update.status == ShortLocateStatus::Expired);
  }
  return false;
}

// Expects an update that answers_locate has approved. That is why, for a request, a missing quote
// can be read as a failure without looking at the status again.
Outcome locate_answer(const Action& action, const ShortLocateRequest& update) {
  if (std::holds_alternative<LocateCall>(action.call)) {
    if (!update.quote) {
      std::string reason = fmt::format("the platform answered {}", to_string(update.status));
      return {DeskMessage::Kind::rejection,
              fmt::format("Locate {} failed: {}", printable(update.id), reason), "rejected",
              std::move(reason)};
    }
    return {DeskMessage::Kind::result, trading::locate_offer_line(update),
            trading::ascii_lower(to_string(update.status)), std::nullopt};
  }
  const bool accept = std::get<OfferCall>(action.call).accept;
  const auto wanted = accept ? ShortLocateStatus::Accepted : ShortLocateStatus::Declined;
  const std::string status = to_string(update.status);
  const std::string offer = printable(update.id);
  // Here the status is Failed or Expired. Both are logged as "rejected", and the reason keeps the
  // status itself.
  if (update.status != wanted) {
    std::string reason = "the platform answered " + status;
    return {
        DeskMessage::Kind::rejection,
        fmt::format("Locate offer {} not {}: {}", offer, accept ? "accepted" : "declined", reason),
        "rejected", std::move(reason)};
  }
  return {DeskMessage::Kind::result,
          fmt::format("Locate offer {} {}", offer, trading::ascii_lower(status)),
          trading::ascii_lower(status), std::nullopt};
}

// Words a report that ended the wait of an order, a close or a cancel. The same progress reads
// differently by action: "cancelled" is success for a cancel and a rejection for an order.
Outcome order_answer(const Action& action, const OrderStatusReported& report) {
  const std::string name(order_progress_name(report.progress));
  const std::string id = shown_id(action.audit);
  const std::string outcome = trading::ascii_lower(name);
  if (is_cancel(action)) {
    if (report.progress == OrderProgress::cancelled)
      return {DeskMessage::Kind::result, fmt::format("Order {} CANCELLED", id), "cancelled",
              std::nullopt};
    // The order went some other way before the cancel took effect. The logged outcome is then the
    // order's progress, such as a fill, and not "rejected"; a missing reason is made up from the
    // same name.
    std::string reason = report.reason.value_or("the order is " + name + ", not cancelled");
    return {DeskMessage::Kind::rejection,
            fmt::format("Order {} not cancelled: {}", id, printable(reason)), outcome,
            std::move(reason)};
  }
  if (report.progress == OrderProgress::rejected || report.progress == OrderProgress::cancelled) {
    // The status fills in for a missing reason in the message only. The audit line gets
    // report.reason as it came, possibly empty.
    const std::string reason = report.reason.value_or(report.status);
    // TWS's 103 (an error's report carries its code as the status): the id was taken by an
    // order placed elsewhere; this one never went in.
    if (report.status == "103") {
      return {DeskMessage::Kind::rejection,
              fmt::format("Order {} {}: {}: order id {} already in use: not placed, press the key "
                          "again",
                          id, name, action.what, id),
              outcome, report.reason};
    }
    return {DeskMessage::Kind::rejection,
            fmt::format("Order {} {}: {}: {}", id, name, action.what, printable(reason)), outcome,
            report.reason};
  }
  return {DeskMessage::Kind::result, fmt::format("Order {} {}: {}", id, name, action.what), outcome,
          report.reason};
}

/// A whole close whose position left the state: done, as velmo-cli's close counts it.
Outcome position_closed(const Action& action) {
  // No status report is needed for this: the position's absence from the state is the evidence,
  // and the reason in the audit line says so.
  return {DeskMessage::Kind::result,
          fmt::format("Order {} FILLED: {}", shown_id(action.audit), action.what), "filled",
          std::string("the position is closed")};
}

// Silence is logged as "unconfirmed" and not as a failure, because the request went out and may
// still take effect. For an order or a cancel the message says so to the trader.
Outcome no_answer(const Action& action, std::chrono::milliseconds wait) {
  const std::string seconds = trading::seconds_text(wait);
  if (is_locate(action)) {
    const std::string_view awaited =
        std::holds_alternative<LocateCall>(action.call) ? "offer" : "confirmation";
    return {DeskMessage::Kind::rejection,
            fmt::format("No {} for the {} within {} s", awaited, action.what, seconds),
            "unconfirmed", fmt::format("no {} within {} s", awaited, seconds)};
  }
  const std::string id = shown_id(action.audit);
  std::string message =
      is_cancel(action)
          ? fmt::format("No answer for the cancel of order {} within {} s: it may still be working",
                        id, seconds)
          : fmt::format("No answer for order {} within {} s: {}: the order may be working", id,
                        seconds, action.what);
  return {DeskMessage::Kind::rejection, std::move(message), "unconfirmed",
          "no answer within " + seconds + " s"};
}

/// A call that failed: said, and logged as failed, or as unconfirmed when it may have reached
/// the broker unanswered (never sent again).
Outcome failed_call(const Action& action, const Error& error) {
  // The reason is kept in two forms: `shown` for the screen, after printable, and the text as
  // received for the audit line.
  std::string reason = trading::refusal_reason(error);
  const std::string shown = printable(reason);
  // This test comes before the kinds of action are told apart, because "may have reached the
  // broker" matters more to the trader than what was asked.
  if (trading::sent_unanswered(error)) {
    return {DeskMessage::Kind::rejection,
            fmt::format("No answer for the {}: {}: check the orders before trying again",
                        action.what, shown),
            "unconfirmed", std::move(reason)};
  }
  std::string message;
  if (is_order(action)) {
    message = fmt::format("Order rejected: {}: {}", action.what, shown);
  } else if (const auto* cancel = std::get_if<CancelCall>(&action.call)) {
    message = fmt::format("Order {} not cancelled: {}", printable(cancel->order_id), shown);
  } else {
    message = fmt::format("Failed: {}: {}", action.what, shown);
  }
  // A failed cancel is logged as "rejected" while other failed calls are logged as "failed". The
  // kind shown on the screen is the same for both.
  const bool cancel = is_cancel(action);
  return {DeskMessage::Kind::rejection, std::move(message), cancel ? "rejected" : "failed",
          std::move(reason)};
}

std::string ignored_text(std::string_view source) {
  return fmt::format("Hotkey {} ignored: its last order is not answered yet", source);
}

}  // namespace

// Shared by the callers and the worker thread. An action comes in through admit, run passes it to
// perform, and await_answer leaves it waiting for observe, observe_state or its deadline. Whoever
// removes it from `actions` under `mutex` is the one that finishes it, which keeps it to one
// outcome. Broker calls and log writes happen with `mutex` released. Where entry_mutex and `mutex`
// are both needed, entry_mutex is taken first.
struct Desk::Impl {
  std::shared_ptr<BrokerHandle> handle;
  DeskOptions options;

  // Guards the flags, the lists and the messages below, and the fields of an action from the
  // moment it is entered until it is taken out again.
  mutable std::mutex mutex;
  // Signalled when an action is queued or the desk stops. An answer that arrives does not signal
  // it; the worker then wakes at a deadline that is no longer needed and looks again.
  std::condition_variable wake;
  std::condition_variable worker_ended;
  bool stopping = false;
  // Tells stop that the worker has left its loop, so joining it will not block on a broker call.
  bool worker_done = false;
  // Both links count as up until set_connected or set_broker_link says otherwise.
  bool connected = true;
  bool broker_link = true;
  /// Every action between its intent and its outcome.
  std::list<std::shared_ptr<Action>> actions;
  /// The actions not handed to the broker yet, in order.
  std::deque<std::shared_ptr<Action>> queue;
  // Filled by observe while an action is queued or in its call, and searched by early_answer once
  // that call returns.
  std::deque<OrderStatusReported> early_reports;
  std::deque<ShortLocateRequest> early_locates;
  std::vector<DeskMessage> messages;

  /// Serializes the audit lines; the log opens at the first line.
  std::mutex audit_mutex;
  std::optional<trading::AuditLog> audit;

  /// Joined when it ends within the stop bound, else left to end on its own.
  std::thread worker;

  /// Serializes the screen's calls, so a source's check and its action's entry are one step.
  std::mutex entry_mutex;

  void post(DeskMessage::Kind kind, std::string text) {
    // Takes `mutex` itself, and std::mutex is not recursive, so every path that may post a message
    // has to let go of the lock first.
    const std::lock_guard lock(mutex);
    messages.push_back(DeskMessage{kind, std::move(text)});
  }

  std::string broker() const {
    // A configured name wins over the handle's. The same name goes into the audit records and
    // selects the "ibkr" branches, so the two cannot disagree.
    return options.broker.empty() ? std::string(handle->broker_name()) : options.broker;
  }

  /// Appends one line of `record` with `outcome`; the reason when it could not be written.
  std::optional<std::string> write(trading::AuditRecord record, std::string outcome,
                                   std::optional<std::string> reason) {
    // `record` is a copy, so each line gets its own time, outcome and reason while the caller's
    // record stays ready for the next line.
    record.time = std::chrono::system_clock::now();
    record.outcome = std::move(outcome);
    record.reason = std::move(reason);
    const std::lock_guard lock(audit_mutex);
    // When opening fails `audit` stays empty, so the next line tries to open the log again.
    if (!audit) {
      if (!options.audit_path) return options.audit_path.error();
      auto opened = trading::AuditLog::open(*options.audit_path);
      if (!opened) return opened.error();
      audit.emplace(std::move(*opened));
    }
    if (auto written = audit->append(record); !written) return written.error();
    return std::nullopt;
  }

  /// The intent line; the refusal to send when it cannot be written (also a message).
  std::optional<std::string> intent(const trading::AuditRecord& record) {
    // A returned text stops admit before enter, which is what keeps an action that could not be
    // logged from reaching the queue.
    if (auto failed = write(record, "intent", std::nullopt)) {
      std::string text = fmt::format(
          "Cannot write the audit log: {}: nothing sent (every action is logged before it is sent)",
          printable(*failed));
      post(DeskMessage::Kind::rejection, text);
      return text;
    }
    return std::nullopt;
  }

  /// Writes the outcome line of an action that had its intent; a failure to write it is said.
  void outcome_line(const trading::AuditRecord& record, const std::string& outcome,
                    const std::optional<std::string>& reason) {
    if (auto failed = write(record, outcome, reason)) {
      post(DeskMessage::Kind::notice,
           fmt::format("Cannot write the audit log: {}", printable(*failed)));
    }
  }

  /// An action refused before it was sent: its intent and outcome lines (when the log can be
  /// written) and the refusal as a message.
  std::string refuse(trading::AuditRecord record, DeskMessage::Kind kind, std::string text,
                     std::string reason) {
    // The outcome line is written only after its intent line, so the log holds no refusal without
    // the request it belongs to.
    if (!write(record, "intent", std::nullopt)) outcome_line(record, "refused", reason);
    post(kind, text);
    return text;
  }

  bool busy(std::string_view source) const {
    // The caller holds `mutex`. Queued, calling and waiting actions all count, so a source is
    // freed only when its action is taken out of the list.
    return std::ranges::any_of(actions, [&](const auto& a) { return a->source == source; });
  }

  /// Removes `action` from the unanswered ones; false when it was finished already.
  bool take(const std::shared_ptr<Action>& action) {
    // Pointers are compared, not contents, so two actions asking for the same thing stay apart.
    // The caller holds `mutex`.
    const auto found = std::ranges::find(actions, action);
    if (found == actions.end()) return false;
    actions.erase(found);
    return true;
  }

  /// Says and logs how a taken action ended.
  void finish(const Action& action, Outcome outcome) {
    // Call this without `mutex`, and only after the action has left `actions`: from then on no
    // report changes its audit record, so it can be read unlocked. The log line comes before the
    // message.
    outcome_line(action.audit, outcome.outcome, outcome.reason);
    post(outcome.kind, std::move(outcome.message));
  }

  /// The action enters: queued for the worker, its source busy until it is answered.
  void enter(std::shared_ptr<Action> action) {
    {
      const std::lock_guard lock(mutex);
      // Both lists change under one lock, so the worker cannot pick up an action that take would
      // not find.
      actions.push_back(action);
      queue.push_back(std::move(action));
    }
    wake.notify_all();
  }

  /// The answer among the reports that came before the call returned, if one is there (the
  /// lock held). Consumes what it reads.
  std::optional<Outcome> early_answer(Action& action) {
    if (is_locate(action)) {
      for (auto it = early_locates.begin(); it != early_locates.end(); ++it) {
        // Updates that do not answer this action stay in the list, as they may belong to another
        // one whose call is still to return.
        if (answers_locate(action, *it)) {
          auto outcome = locate_answer(action, *it);
          if (std::holds_alternative<LocateCall>(action.call)) action.audit.order_id = it->id;
          early_locates.erase(it);
          return outcome;
        }
      }
      return std::nullopt;
    }
    // Matching reports are read oldest first and removed even when they do not end the wait,
    // because the ids in them may help to recognise the next one. The loop stops at the first that
    // does end it; later reports stay in the list.
    for (auto it = early_reports.begin(); it != early_reports.end();) {
      if (!action.match.matches(*it)) {
        ++it;
        continue;
      }
      trading::learn_ids(action.match, *it);
      learn_audit_ids(action, *it);
      // Copied before the erase, which destroys the element that `it` points to while its contents
      // are still needed for the answer.
      const OrderStatusReported report = *it;
      it = early_reports.erase(it);
      if (trading::ends_wait(report.progress, action.goal)) return order_answer(action, report);
    }
    return std::nullopt;
  }

  static void learn_audit_ids(Action& action, const OrderStatusReported& report) {
    // An id already in the record is kept, so a later report cannot replace the one the action was
    // sent under.
    if (!action.audit.order_id && !report.order_id.empty()) action.audit.order_id = report.order_id;
    if (!action.audit.order_ref && report.order_ref) action.audit.order_ref = report.order_ref;
  }

  /// After the call: the action waits for its answer (the lock not held). `placed` holds the
  /// ids the order was sent as.
  void await_answer(const std::shared_ptr<Action>& action, const PlacedOrder* placed) {
    std::optional<Outcome> answered;
    {
      const std::lock_guard lock(mutex);
      if (placed != nullptr) {
        // An empty order id is not written to the record, so shown_id can fall back to the
        // reference. The ids must be in `match` before early_answer runs below, or an early report
        // that names only the broker's id would not be recognised.
        if (!placed->order_id.empty()) action->audit.order_id = placed->order_id;
        if (placed->order_ref) action->audit.order_ref = placed->order_ref;
        action->match.order_id = placed->order_id;
        if (placed->order_ref) action->match.order_ref = placed->order_ref;
      }
      // The stage changes under the same lock as the search of the early reports. A report
      // observed before this point is in that list, and one observed after it finds the action
      // waiting, so none falls in between.
      action->stage = Action::Stage::waiting;
      // The wait is counted from the return of the call, not from the key press: with a wait of 10
      // s and a call that returned at second 3, the deadline is second 13.
      action->deadline = Clock::now() + options.answer_wait;
      // settle_on_stop passes over an action that is in its call, so when the desk stopped
      // meanwhile the action has to be settled here.
      if (stopping) {
        if (!take(action)) return;
        answered =
            Outcome{DeskMessage::Kind::rejection,
                    fmt::format("No answer for the {}: the terminal ended first", action->what),
                    "unconfirmed", std::string("the terminal ended before the answer")};
      } else if ((answered = early_answer(*action))) {
        if (!take(action)) return;
      } else if (action->position_gone) {
        if (!take(action)) return;
        answered = position_closed(*action);
      }
    }
    // Only after the lock is released, since finish writes to the log and posts a message, which
    // takes `mutex` again.
    if (answered) finish(*action, std::move(*answered));
  }

  /// Hands one action to the broker (the lock not held).
  void perform(const std::shared_ptr<Action>& action) {
    // Taking and finishing are two steps so that the lock covers only the first. An action that is
    // no longer in the list has had its outcome and is left alone.
    const auto failed = [&](const Error& error) {
      bool mine = false;
      {
        const std::lock_guard lock(mutex);
        mine = take(action);
      }
      if (mine) finish(*action, failed_call(*action, error));
    };
    if (const auto* order = std::get_if<PlannedOrder>(&action->call)) {
      // Sent once: a failed or unanswered order is reported, never sent again.
      const auto placed = handle->submit_order(order->request);
      if (!placed) return failed(placed.error());
      return await_answer(action, &*placed);
    }
    if (const auto* close = std::get_if<PlannedClose>(&action->call)) {
      // Only the position code and the symbol go out. The plan's quantity and side serve the
      // checks and the audit record.
      const auto placed = handle->submit_close(close->position_code, close->symbol);
      if (!placed) return failed(placed.error());
      return await_answer(action, &*placed);
    }
    if (const auto* cancel = std::get_if<CancelCall>(&action->call)) {
      const auto sent = handle->cancel_order(cancel->account_id, cancel->order_id);
      if (!sent) return failed(sent.error());
      if (broker() == "ibkr") {
        // The gateway confirmed the cancel before cancel_order returned.
        bool mine = false;
        {
          const std::lock_guard lock(mutex);
          mine = take(action);
        }
        if (mine) {
          finish(*action, Outcome{DeskMessage::Kind::result,
                                  fmt::format("Order {} CANCELLED", printable(cancel->order_id)),
                                  "cancelled", std::nullopt});
        }
        return;
      }
      // There are no new ids to pass on: Desk::cancel put the order's id into `match` before the
      // action was queued.
      return await_answer(action, nullptr);
    }
    if (const auto* locate = std::get_if<LocateCall>(&action->call)) {
      const auto sent = handle->request_short_locate(locate->symbol, locate->quantity);
      if (!sent) return failed(sent.error());
      // No ids are needed, because the answer is recognised by the symbol in the call.
      return await_answer(action, nullptr);
    }
    // The one alternative left: std::get would throw for a kind of call that was added to the
    // variant but not handled above.
    const auto& offer = std::get<OfferCall>(action->call);
    const auto sent = offer.accept ? handle->accept_short_locate(offer.offer_id)
                                   : handle->decline_short_locate(offer.offer_id);
    if (!sent) return failed(sent.error());
    await_answer(action, nullptr);
  }

  /// Takes the waiting actions whose answer is overdue (the lock held).
  std::vector<std::shared_ptr<Action>> take_overdue(Clock::time_point now) {
    std::vector<std::shared_ptr<Action>> overdue;
    for (auto it = actions.begin(); it != actions.end();) {
      // The stage has to be tested as well: a queued or calling action still has the epoch as its
      // deadline and would pass for overdue.
      if ((*it)->stage == Action::Stage::waiting && (*it)->deadline <= now) {
        overdue.push_back(*it);
        it = actions.erase(it);
      } else {
        ++it;
      }
    }
    return overdue;
  }

  // The earliest deadline among the waiting actions, or nothing when none is waiting. The caller
  // holds `mutex`.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& action : actions) {
      if (action->stage == Action::Stage::waiting && (!next || action->deadline < *next))
        next = action->deadline;
    }
    return next;
  }

  // The worker's loop, and the only place broker calls are made from, so they go out one at a time
  // in the order the actions were entered. The lock is held at the top of each round and dropped
  // around anything slow.
  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Queued actions go before overdue ones, so an unanswered action may be reported later than
      // its deadline while calls are being made.
      if (!queue.empty()) {
        auto action = std::move(queue.front());
        queue.pop_front();
        action->stage = Action::Stage::calling;
        // With the lock released, callers can queue more and observe can store early reports
        // during a call that blocks.
        lock.unlock();
        perform(action);
        lock.lock();
        continue;
      }
      if (auto overdue = take_overdue(Clock::now()); !overdue.empty()) {
        lock.unlock();
        // These are out of the list already, so an answer that arrives during this loop can no
        // longer finish them a second time.
        for (const auto& action : overdue) finish(*action, no_answer(*action, options.answer_wait));
        lock.lock();
        continue;
      }
      if (const auto next = next_deadline()) {
        // Deadlines are set only on this thread, inside perform, so no new one can appear during
        // the wait. A wake-up for whatever reason just starts another round, which looks at
        // everything afresh.
        wake.wait_until(lock, *next);
      } else {
        wake.wait(lock);
      }
    }
    // Set under the lock because join_within tests it under the same lock; otherwise the
    // notification could fall between its test and its wait.
    worker_done = true;
    lock.unlock();
    worker_ended.notify_all();
  }

  /// The actions not in a call when the desk stops: the queued ones were never sent, the
  /// waiting ones go unanswered.
  void settle_on_stop() {
    std::vector<std::shared_ptr<Action>> left;
    {
      const std::lock_guard lock(mutex);
      for (auto it = actions.begin(); it != actions.end();) {
        // An action in its call is left to the worker: when the call returns, either its error
        // finishes the action or await_answer sees `stopping` and does.
        if ((*it)->stage == Action::Stage::calling) {
          ++it;
          continue;
        }
        left.push_back(*it);
        it = actions.erase(it);
      }
      // The queued actions are also in `actions`, so they have just been moved to `left` and
      // nothing is lost here.
      queue.clear();
    }
    for (const auto& action : left) {
      // The two cases must stay apart in the log: "refused" states that nothing went out,
      // "unconfirmed" that the request did and its result is unknown.
      if (action->stage == Action::Stage::queued) {
        finish(*action, Outcome{DeskMessage::Kind::rejection,
                                fmt::format("Not sent: {}: the terminal ended first", action->what),
                                "refused", std::string("the terminal ended before it was sent")});
      } else {
        finish(*action,
               Outcome{DeskMessage::Kind::rejection,
                       fmt::format("No answer for the {}: the terminal ended first", action->what),
                       "unconfirmed", std::string("the terminal ended before the answer")});
      }
    }
  }

  // Fills in what stays the same for an action. The time, outcome and reason are added by write
  // for each line.
  trading::AuditRecord record(const Account& account, std::string action,
                              trading::AuditRequest request) const {
    trading::AuditRecord r;
    r.broker = broker();
    r.account = account.id;
    r.action = std::move(action);
    r.request = std::move(request);
    return r;
  }

  /// The audit record of a plan: "buy" or "sell" for an order, "close" for a close (an order
  /// that closes included).
  trading::AuditRecord plan_record(const Plan& plan, const Account& account) const {
    if (const auto* order = std::get_if<PlannedOrder>(&plan)) {
      // Closing outranks the side: a sell that reduces a position is logged as "close", and the
      // side is still handed to audit_request with the order.
      const bool closing = order->closing || order->request.position_effect == "CLOSING";
      const char* name = order->request.side == OrderSide::buy ? "buy" : "sell";
      return record(account, closing ? "close" : name, trading::audit_request(order->request));
    }
    const auto& close = std::get<PlannedClose>(plan);
    // A close by position code has no order request of its own, so one is built from the plan just
    // to give the log the same fields as for an order.
    OrderRequest request;
    request.symbol = close.symbol;
    request.side = close.side;
    request.quantity = close.quantity;
    return record(account, "close", trading::audit_request(request));
  }

  /// The plan as it is sent, with its price cleaned onto its tick, or why it is refused.
  std::expected<Plan, std::string> checked(const Plan& plan, const AppState& state) const {
    if (const auto* close = std::get_if<PlannedClose>(&plan)) {
      // A close carries no price here, so the quote's age, the tick and the trading limits below
      // do not apply to it.
      if (auto refused = trading::check_order_input(close->symbol, close->quantity, std::nullopt))
        return std::unexpected(*refused);
      if (close->position_code.empty())
        return std::unexpected(std::string("the position has no position code to close"));
      return plan;
    }
    // A price is sent only while the quote it came from is fresh: a live ticket may wait.
    if (auto stale = stale_price(plan, Clock::now())) return std::unexpected(*stale);
    PlannedOrder order = std::get<PlannedOrder>(plan);
    OrderRequest& request = order.request;
    if (auto refused =
            trading::check_order_input(request.symbol, request.quantity, request.limit_price))
      return std::unexpected(*refused);
    // Every type but a market order needs a limit price; without this test the tick step below
    // would just be skipped.
    if (request.type != OrderType::market && !request.limit_price)
      return std::unexpected(std::string("a limit order needs a limit price"));
    // The price is fitted before check_limits, so the limits judge the price that will go out and
    // not the one the plan was made with. A plan without a tick keeps its price as it is.
    if (request.limit_price && order.tick) {
      auto fitted = trading::fit_to_tick(*request.limit_price, *order.tick, request.side, false);
      if (!fitted) return std::unexpected(fitted.error());
      request.limit_price = *fitted;
    }
    // Limits are checked only when they are configured. A symbol with no quote in the state is
    // passed on as an empty quote, and check_limits decides what that means.
    if (options.trading) {
      std::optional<PriceQuote> quote;
      if (const auto found = state.quotes.find(request.symbol); found != state.quotes.end())
        quote = found->second;
      if (auto refused = trading::check_limits(*options.trading, request, quote))
        return std::unexpected(*refused);
    }
    return order;
  }

  /// Why nothing can go out now for `source`: not connected, the broker's link lost, or busy
  /// (the lock held).
  std::optional<std::pair<DeskMessage::Kind, std::string>> gate(std::string_view source,
                                                                std::string_view what,
                                                                std::string_view ignored) const {
    // The links are tested before the source, so a second press while disconnected reports the
    // lost connection. A busy source is only a notice; a lost link is a rejection.
    if (!connected)
      return std::pair{DeskMessage::Kind::rejection,
                       fmt::format("Not connected: {} not sent", what)};
    if (!broker_link)
      return std::pair{DeskMessage::Kind::rejection,
                       fmt::format("{}: nothing sent ({})", kBrokerLinkLost, what)};
    if (busy(source)) return std::pair{DeskMessage::Kind::notice, std::string(ignored)};
    return std::nullopt;
  }

  /// The common way of every action in: the gate (connected, source free), the action's own
  /// checks (which may complete it), the intent line, the queue. Nothing when the action is
  /// queued, else the refusal (said, and logged as refused).
  std::optional<std::string> admit(
      const std::shared_ptr<Action>& action, const Account& account, std::string_view ignored,
      const std::function<std::optional<std::pair<std::string, std::string>>()>& checks = {}) {
    // Held until the action has entered, or two quick presses of one key could both find the
    // source free. `mutex` cannot do this job, since the log is written and messages are posted in
    // between.
    const std::lock_guard entry(entry_mutex);
    // Tested first and without regard to the connection, so a live account that may not be traded
    // gets this answer even while disconnected.
    if (auto live = live_refusal(account, options.allow_live)) {
      return refuse(action->audit, DeskMessage::Kind::rejection,
                    fmt::format("Refused: {}: {}", action->what, printable(*live)), *live);
    }
    std::optional<std::pair<DeskMessage::Kind, std::string>> closed;
    {
      const std::lock_guard lock(mutex);
      // The verdict is only stored under the lock; refuse posts a message and would lock `mutex` a
      // second time.
      closed = gate(action->source, action->what, ignored);
    }
    if (closed) return refuse(action->audit, closed->first, closed->second, closed->second);
    if (checks) {
      // Runs before the intent line because the checks may still change the action: Desk::send
      // puts the final price and the order reference into the record here. In the returned pair
      // the first text is the message and the second the logged reason.
      if (auto refused = checks()) {
        return refuse(action->audit, DeskMessage::Kind::rejection, std::move(refused->first),
                      std::move(refused->second));
      }
    }
    if (auto refused = intent(action->audit)) return refused;
    // Until this line only the calling thread knows the action, so the checks could change it
    // without `mutex`. Afterwards the worker may be using it, and it must not be touched here
    // again.
    enter(action);
    return std::nullopt;
  }

  trading::AuditRecord offer_record(const ShortLocateRequest& request, bool accept,
                                    const Account& account) const {
    auto r = record(account, accept ? "locate-accept" : "locate-decline", trading::AuditRequest{});
    // An empty symbol is left out of the record instead of being logged as an empty text. The
    // offer's id takes the place of the order id.
    if (!request.symbol.empty()) r.request.symbol = request.symbol;
    r.order_id = request.id;
    return r;
  }

  trading::AuditRecord locate_record(const std::string& symbol, std::int64_t quantity,
                                     const Account& account) const {
    return record(account, "locate",
                  trading::AuditRequest{.symbol = symbol,
                                        .side = std::nullopt,
                                        .quantity = static_cast<double>(quantity),
                                        .type = std::nullopt,
                                        .limit_price = std::nullopt,
                                        .time_in_force = std::nullopt});
  }

  /// An action the trader dropped at its confirmation: intent and "declined", nothing sent.
  void declined(const trading::AuditRecord& audit, const std::string& what) {
    // A log that cannot be written is only a notice here, unlike in `intent`: nothing was going to
    // be sent, so there is nothing to hold back.
    if (auto failed = write(audit, "intent", std::nullopt)) {
      post(DeskMessage::Kind::notice,
           fmt::format("Cannot write the audit log: {}", printable(*failed)));
    } else {
      outcome_line(audit, "declined", std::string("dropped at the confirmation"));
    }
    post(DeskMessage::Kind::notice, "Dropped: " + what);
  }

  std::optional<std::string> answer_offer(const ShortLocateRequest& request, const Account& account,
                                          bool accept) {
    auto action = std::make_shared<Action>();
    // The source names the offer and not the answer. While an accept of offer 7 is unanswered, a
    // decline of offer 7 is ignored too, so the two cannot cross.
    action->source = "locate offer " + request.id;
    action->what =
        fmt::format("{} of locate offer {}", accept ? "accept" : "decline", printable(request.id));
    action->audit = offer_record(request, accept, account);
    action->call = OfferCall{request.id, accept};
    return admit(
        action, account,
        fmt::format("{} ignored: the last answer to the offer is not answered yet", action->what),
        [&]() -> std::optional<std::pair<std::string, std::string>> {
          // An empty id could not be matched to an answer later. As one of the admit checks, this
          // refusal is logged like the others.
          if (!request.id.empty()) return std::nullopt;
          return std::pair{fmt::format("Refused: {}: the offer has no id", action->what),
                           std::string("the offer has no id")};
        });
  }
};

Desk::Desk(std::shared_ptr<BrokerHandle> handle, DeskOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->handle = std::move(handle);
  impl_->options = std::move(options);
  // The worker holds the shared state, so it may outlive a stop() that stopped waiting for it.
  impl_->worker = std::thread([impl = impl_] { impl->run(); });
}

// When stop has run before, the worker is no longer joinable and the second call returns from
// join_within at once.
Desk::~Desk() { stop(); }

std::optional<std::string> Desk::send(const Plan& plan, const Account& account,
                                      const AppState& state, std::string source) {
  const std::string ticket = plan_ticket(plan);
  auto action = std::make_shared<Action>();
  action->source = std::move(source);
  action->what = ticket;
  action->audit = impl_->plan_record(plan, account);
  // Called by admit, before it returns, which is why it may capture the locals by reference. It
  // turns the plan into the call that goes out.
  const auto checks = [&]() -> std::optional<std::pair<std::string, std::string>> {
    auto fitted = impl_->checked(plan, state);
    if (!fitted) {
      return std::pair{fmt::format("Refused: {}: {}", ticket, printable(fitted.error())),
                       fitted.error()};
    }
    if (auto* order = std::get_if<PlannedOrder>(&*fitted)) {
      // On Interactive Brokers the reference is chosen here, so that the intent line records
      // it before the order goes out: after a lost connection the order is found again by it.
      if (impl_->broker() == "ibkr" && !order->request.order_ref)
        order->request.order_ref = new_order_reference();
      // Replaces the request recorded from the raw plan, so the intent line shows the fitted
      // price. The reference goes into both the record and `match`, so a report can be recognised
      // by it before an order id is known.
      action->audit.request = trading::audit_request(order->request);
      action->audit.order_ref = order->request.order_ref;
      action->match.order_ref = order->request.order_ref;
      action->call = *order;
    } else {
      action->call = std::get<PlannedClose>(*fitted);
    }
    return std::nullopt;
  };
  // A refusal before the checks have run leaves `call` at its default, an empty PlannedOrder; that
  // does no harm, as refusals read only the record and the texts.
  if (auto refused = impl_->admit(action, account, ignored_text(action->source), checks))
    return refused;
  impl_->post(DeskMessage::Kind::ticket,
              fmt::format("Sending {}, account {}", ticket, printable(account.id)));
  return std::nullopt;
}

// A trial of Desk::send with the same gate and checks, but nothing is logged, posted or queued. A
// plan that passes may still be refused by send, since the links, the quotes and the source can
// change in between.
std::optional<std::string> Desk::check(const Plan& plan, const AppState& state,
                                       std::string_view source) const {
  // Without a current account the live test is skipped here; send always gets an account and tests
  // it.
  if (state.current_account) {
    if (auto live = live_refusal(*state.current_account, impl_->options.allow_live))
      return fmt::format("Refused: {}: {}", plan_ticket(plan), printable(*live));
  }
  {
    const std::lock_guard lock(impl_->mutex);
    if (auto closed = impl_->gate(source, plan_ticket(plan), ignored_text(source)))
      return closed->second;
  }
  auto fitted = impl_->checked(plan, state);
  if (!fitted) return fmt::format("Refused: {}: {}", plan_ticket(plan), printable(fitted.error()));
  return std::nullopt;
}

bool Desk::busy(std::string_view source) const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->busy(source);
}

std::optional<std::string> Desk::cancel(const Order& order, const Account& account) {
  const std::string id = trading::cancel_id(order);
  auto action = std::make_shared<Action>();
  // The source is tied to the order, so a second cancel of order 12 is ignored while the first is
  // open, but order 13 can be cancelled meanwhile.
  action->source = "cancel " + id;
  action->what = "cancel of " + trading::order_text(id, &order);
  action->audit = impl_->record(account, "cancel", trading::audit_request_of(&order));
  action->audit.order_id = id;
  action->audit.order_ref = order.clientOrderId;
  // The goal tells ends_wait which progress settles the action; orders and closes keep the
  // default, the acknowledgement.
  action->goal = trading::FollowGoal::cancellation;
  action->match.order_id = id;
  action->match.order_chain_id = id;
  action->call = CancelCall{account.id, id};
  // This refusal and the next come before admit, as they depend on the order alone and not on the
  // connection. The record is complete by now, so both are logged.
  if (id.empty()) {
    return impl_->refuse(action->audit, DeskMessage::Kind::rejection,
                         "Refused: the order has no id to cancel it by", "no order id");
  }
  // An order that names no owner passes, because of_account counts it as the current account's.
  if (!of_account(order.account, account)) {
    const std::string reason =
        fmt::format("the order is account {}'s, not {}'s", printable(order.account.value_or("")),
                    printable(account.id));
    return impl_->refuse(action->audit, DeskMessage::Kind::rejection,
                         fmt::format("Refused: {}: {}", action->what, reason), reason);
  }
  return impl_->admit(action, account,
                      fmt::format("Cancel of order {} ignored: the last cancel is not "
                                  "answered yet",
                                  printable(id)));
}

std::optional<std::string> Desk::request_locate(const std::string& symbol, std::int64_t quantity,
                                                const Account& account) {
  auto action = std::make_shared<Action>();
  // One open request per symbol. This matters beyond double presses: answers are matched by symbol
  // alone, so two requests for one symbol could not be told apart.
  action->source = "locate " + symbol;
  action->what = fmt::format("short locate of {} {}", quantity, printable(symbol));
  action->audit = impl_->locate_record(symbol, quantity, account);
  action->call = LocateCall{symbol, quantity};
  // A refused symbol is reported before a bad quantity. With a good symbol and a quantity of 0 the
  // reason reads "The quantity must be above 0, not 0".
  if (auto refused = trading::check_symbol(symbol); refused || quantity <= 0) {
    const std::string reason =
        refused.value_or(fmt::format("The quantity must be above 0, not {}", quantity));
    return impl_->refuse(action->audit, DeskMessage::Kind::rejection,
                         fmt::format("Refused: {}: {}", action->what, printable(reason)), reason);
  }
  return impl_->admit(action, account,
                      fmt::format("Locate of {} ignored: the last request is not answered "
                                  "yet",
                                  printable(symbol)));
}

std::optional<std::string> Desk::accept_locate(const ShortLocateRequest& request,
                                               const Account& account) {
  return impl_->answer_offer(request, account, true);
}

std::optional<std::string> Desk::decline_locate(const ShortLocateRequest& request,
                                                const Account& account) {
  return impl_->answer_offer(request, account, false);
}

void Desk::decline(const Plan& plan, const Account& account) {
  // The record comes from the same helper as in send, but from the plan as it stands: no price is
  // fitted and no reference is chosen.
  impl_->declined(impl_->plan_record(plan, account), plan_ticket(plan));
}

void Desk::decline_locate_request(const std::string& symbol, std::int64_t quantity,
                                  const Account& account) {
  impl_->declined(impl_->locate_record(symbol, quantity, account),
                  fmt::format("short locate of {} {}", quantity, printable(symbol)));
}

void Desk::decline_offer_answer(const ShortLocateRequest& request, bool accept,
                                const Account& account) {
  impl_->declined(
      impl_->offer_record(request, accept, account),
      fmt::format("{} of locate offer {}", accept ? "accept" : "decline", printable(request.id)));
}

// Gives a broker event to the waiting actions. True means at least one was finished by it; a
// report that only taught an action its ids gives false.
bool Desk::observe(const BrokerEvent& event) {
  std::vector<std::pair<std::shared_ptr<Action>, Outcome>> answered;
  {
    const std::lock_guard lock(impl_->mutex);
    // True while some action is queued or in its call, the only time an unmatched report may be
    // the early answer to one of them.
    const bool calling = std::ranges::any_of(
        impl_->actions, [](const auto& a) { return a->stage != Action::Stage::waiting; });
    if (const auto* report = std::get_if<OrderStatusReported>(&event)) {
      bool matched = false;
      for (auto it = impl_->actions.begin(); it != impl_->actions.end();) {
        Action& action = **it;
        // Waiting orders, closes and cancels are all tried, without stopping at the first match:
        // one cancelled report can settle an order still unanswered and the cancel sent for it.
        if (action.stage != Action::Stage::waiting || is_locate(action) ||
            !action.match.matches(*report)) {
          ++it;
          continue;
        }
        matched = true;
        trading::learn_ids(action.match, *report);
        Impl::learn_audit_ids(action, *report);
        if (trading::ends_wait(report->progress, action.goal)) {
          answered.emplace_back(*it, order_answer(action, *report));
          it = impl_->actions.erase(it);
        } else {
          // Matched but not final: the action keeps waiting with the ids it learned, and its
          // deadline is not moved.
          ++it;
        }
      }
      if (!matched && calling) {
        impl_->early_reports.push_back(*report);
        // The oldest report goes when the list is over its bound: adding a 65th drops the first.
        if (impl_->early_reports.size() > kEarlyReports) impl_->early_reports.pop_front();
      }
    } else if (const auto* update = std::get_if<ShortLocateUpdated>(&event)) {
      bool matched = false;
      for (auto it = impl_->actions.begin(); it != impl_->actions.end();) {
        Action& action = **it;
        // The stage is tested first, so an update that comes during the call is not used here but
        // stored below for early_answer.
        if (action.stage != Action::Stage::waiting || !answers_locate(action, update->request)) {
          ++it;
          continue;
        }
        matched = true;
        if (std::holds_alternative<LocateCall>(action.call))
          action.audit.order_id = update->request.id;
        answered.emplace_back(*it, locate_answer(action, update->request));
        it = impl_->actions.erase(it);
      }
      if (!matched && calling) {
        impl_->early_locates.push_back(update->request);
        if (impl_->early_locates.size() > kEarlyReports) impl_->early_locates.pop_front();
      }
    }
  }
  // Done after the lock is released, as finish writes to the log and posts. The actions are out of
  // the list, so no other thread finishes them too.
  for (auto& [action, outcome] : answered) impl_->finish(*action, std::move(outcome));
  return !answered.empty();
}

// Settles closes by what the state shows, for the case where the position disappears without a
// final report. It looks only at PlannedClose calls; an order that closes a position is left to
// its status reports.
void Desk::observe_state(const AppState& state) {
  std::vector<std::shared_ptr<Action>> closed;
  {
    const std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->actions.begin(); it != impl_->actions.end();) {
      Action& action = **it;
      const auto* close = std::get_if<PlannedClose>(&action.call);
      // A queued close has not gone out, so a position that vanished now was not closed by it.
      if (close == nullptr || action.stage == Action::Stage::queued ||
          trading::find_position(state, close->symbol) != nullptr) {
        ++it;
        continue;
      }
      if (action.stage == Action::Stage::calling) {
        action.position_gone = true;  // answered once the call returned
        ++it;
        continue;
      }
      closed.push_back(*it);
      it = impl_->actions.erase(it);
    }
  }
  for (const auto& action : closed) impl_->finish(*action, position_closed(*action));
}

void Desk::set_connected(bool connected) {
  const std::lock_guard lock(impl_->mutex);
  // Only gate reads this flag: new actions are refused while it is false, and those already
  // entered go on.
  impl_->connected = connected;
}

void Desk::set_broker_link(bool up) {
  const std::lock_guard lock(impl_->mutex);
  impl_->broker_link = up;
}

std::vector<DeskMessage> Desk::take_messages() {
  const std::lock_guard lock(impl_->mutex);
  // Leaves an empty list behind, so each message is handed out once.
  return std::exchange(impl_->messages, {});
}

void Desk::stop() {
  {
    // The flag is set under `mutex`, so the worker cannot miss it between its test and its wait.
    // It ends the loop after the current call, even when more actions are queued.
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->stopping = true;
      impl_->wake.notify_all();
    }
  }
  // A call that does not return keeps its thread; the rest of the desk ends now.
  (void)join_within(impl_->worker, impl_->mutex, impl_->worker_ended, impl_->worker_done,
                    impl_->options.stop_wait);
  // Comes after the wait, so a call that returns within stop_wait is settled by the worker first.
  // When the worker was detached, its one action stays in the list, and the shared Impl keeps
  // alive what it needs to finish it.
  impl_->settle_on_stop();
}

}  // namespace velmo::tui
