// cancel (see cancel_command.h).
#include "trading/cancel_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "trading/order_command.h"
#include "trading/outcome_follower.h"
#include "trading/ticket.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

// Accepts either of an order's two ids, and the first match wins. The pointer refers into
// state.orders and is good only until that list changes; cancel_one uses it only before sending.
const Order* find_order(const AppState& state, const std::string& id) {
  const auto it = std::find_if(state.orders.begin(), state.orders.end(), [&](const Order& o) {
    return o.orderId == id || o.orderChainId == id;
  });
  return it == state.orders.end() ? nullptr : &*it;
}

/// Exit statuses combined: a failure wins over no answer, which wins over done.
int worst(int a, int b) {
  // A plain maximum would let kNoAnswer (3) beat kRefused (1), so refusal is tested first: 1 and 3
  // give 1, while 0 and 3 give 3.
  if (a == kRefused || b == kRefused) return kRefused;
  return std::max(a, b);
}

// Runs one cancel in a fixed order: intent line, consent, request, then the wait for the stream's
// answer. An id absent from the state is still sent, only with less detail in the log and the
// prompt. Once the intent is written, each way out records one outcome.
int cancel_one(TradeContext& context, const TradeOptions& options, const std::string& id,
               const Account& account) {
  const Order* order = find_order(context.state, id);
  ActionRun run(context, "cancel", audit_request_of(order));
  run.set_order_id(id);
  if (order != nullptr) run.set_order_ref(order->clientOrderId);
  if (!run.intent()) return kRefused;
  const std::string what = "cancel of " + order_text(id, order);
  if (!consent_given(context, run, account, what, options.yes)) return kRefused;
  const std::string shown = printable(id);
  auto sent = context.handle.cancel_order(account.id, id);
  if (!sent) {
    std::string reason = refusal_reason(sent.error());
    // The request may have reached the broker, so this is neither a refusal nor a success: the
    // outcome is "unconfirmed" and the status 3.
    if (sent_unanswered(sent.error())) {
      diag("No answer for the cancel of order {}: {}", shown, printable(reason));
      run.finish("unconfirmed", std::move(reason));
      return kNoAnswer;
    }
    diag("Order {} not cancelled: {}", shown, printable(reason));
    run.finish("rejected", std::move(reason));
    return kRefused;
  }
  const std::string account_id = printable(account.id);
  if (context.handle.broker_name() == "ibkr") {
    // The gateway confirmed the cancel before cancel_order returned.
    if (!context.json) {
      context.out << fmt::format("Order {} CANCELLED, account {}\n", shown, account_id);
    }
    run.finish("cancelled");
    return kDone;
  }
  // Without a wait, kDone means only that the request was accepted for sending on; the logged
  // outcome is "sent", not "cancelled".
  if (options.no_wait) {
    if (!context.json)
      context.out << fmt::format("Order {} CANCEL SENT, account {}\n", shown, account_id);
    run.finish("sent");
    return kDone;
  }
  // The id may be an order id or a chain id, as in find_order, so it is given as both.
  OrderMatch match{.order_id = id,
                   .order_ref = std::nullopt,
                   .order_chain_id = id,
                   .closing_symbol = std::nullopt};
  const FollowResult result =
      follow_order(context.events, context.state, std::move(match), FollowGoal::cancellation,
                   deadline_after(options.wait), context.end_reason, context.stop);
  switch (result.end) {
    case FollowEnd::answered: {
      const OrderStatusReported& report = *result.report;
      const std::string name(order_progress_name(report.progress));
      if (!context.json) {
        context.out << fmt::format("Order {} {}, account {}\n", shown, name, account_id);
      }
      // An answer can also be another end of the order, for instance a fill that came before the
      // cancel took effect. That counts as a failed cancel, logged under the lower-case name of
      // the state reached.
      if (report.progress == OrderProgress::cancelled) {
        run.finish("cancelled");
        return kDone;
      }
      std::string reason = report.reason.value_or("the order is " + name + ", not cancelled");
      diag("Order {} not cancelled: {}", shown, printable(reason));
      run.finish(ascii_lower(name), std::move(reason));
      return kRefused;
    }
    case FollowEnd::position_closed:  // not followed for a cancel
    case FollowEnd::timed_out:
    case FollowEnd::stream_ended:
    case FollowEnd::interrupted:
      break;
  }
  // The remaining ends share one path: the cancel was sent but its result is unknown.
  return report_no_answer(run, "the cancel of order " + shown, "it may still be working", result,
                          options.wait);
}

}  // namespace

// An order that is not known gives a request whose values are all null. For the time in force, tif
// wins over timeInForce when both are set.
AuditRequest audit_request_of(const Order* order) {
  if (order == nullptr) return {};
  return AuditRequest{.symbol = order->instrument,
                      .side = order->side,
                      .quantity = order->quantity,
                      .type = order->type,
                      .limit_price = order->limitPrice,
                      .time_in_force = order->tif ? order->tif : order->timeInForce};
}

// An unknown order gives just "order 42"; a known one without side, quantity and instrument gives
// "order 42 (? ? ?)".
std::string order_text(const std::string& id, const Order* order) {
  std::string text = "order " + printable(id);
  if (order == nullptr) return text;
  text += fmt::format(" ({} {} {})", printable(order->side.value_or("?")),
                      order->quantity ? quantity_text(*order->quantity) : std::string("?"),
                      printable(order->instrument.value_or("?")));
  return text;
}

// A finalStatus of true settles it; otherwise the upper-cased status text decides, so "Cancelled"
// matches "CANCELLED". A missing or unlisted status counts as working, which keeps such an order
// within reach of a cancel.
bool is_working(const Order& order) {
  if (order.finalStatus == true) return false;
  static constexpr std::array<std::string_view, 10> kFinal = {
      "FILLED",   "COMPLETED", "CANCELLED", "CANCELED", "APICANCELLED",
      "INACTIVE", "REJECTED",  "EXPIRED",   "DONE",     "API_CANCELLED"};
  const std::string status = ascii_upper(order.status.value_or(""));
  return std::find(kFinal.begin(), kFinal.end(), status) == kFinal.end();
}

// The chain id is preferred to the order id. The result is empty when the order has neither, and
// callers must not send that.
std::string cancel_id(const Order& order) {
  if (order.orderChainId && !order.orderChainId->empty()) return *order.orderChainId;
  return order.orderId.value_or("");
}

std::vector<Order> working_orders(const AppState& state, const std::optional<std::string>& symbol) {
  std::vector<Order> out;
  const auto account = state.current_account_id();
  for (const Order& order : state.orders) {
    // An order is left out only when both accounts are known and differ; one that names no account
    // stays in. With a symbol given, an order without an instrument is dropped.
    if (order.account && account && *order.account != *account) continue;
    if (symbol && order.instrument != *symbol) continue;
    if (is_working(order) && !cancel_id(order).empty()) out.push_back(order);
  }
  return out;
}

int run_cancel(TradeContext& context, const TradeOptions& options) {
  const Account* account = current_account(context);
  if (account == nullptr) return kRefused;
  std::vector<std::string> ids = options.order_ids;
  // Replaces any ids given by name. They are collected before the first cancel, so the loop below
  // does not walk state.orders while cancel_one passes the state on to be followed.
  if (options.all) {
    ids.clear();
    for (const Order& order : working_orders(context.state, options.only_symbol)) {
      ids.push_back(cancel_id(order));
    }
    // Nothing to cancel is a success, and no audit line is written for it.
    if (ids.empty()) {
      diag("No working orders to cancel{}",
           options.only_symbol ? " for " + printable(*options.only_symbol) : std::string());
      return kDone;
    }
  }
  int status = kDone;
  // A failed cancel does not stop the rest: each id gets its own intent, consent and outcome.
  // Results 0, 3 and 1 combine to 1.
  for (const std::string& id : ids)
    status = worst(status, cancel_one(context, options, id, *account));
  return status;
}

}  // namespace velmo::cli::trading
