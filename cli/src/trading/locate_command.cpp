// locate (see locate_command.h).
#include "trading/locate_command.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <variant>

#include "trading/outcome_follower.h"
#include "trading/ticket.h"
#include "velmo/debug.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

/// Reads the stream until `wanted` holds for a short-locate update, the wait ends or the
/// stream does, applying every event to the state.
template <class Wanted>
std::optional<ShortLocateRequest> wait_for_locate(TradeContext& context, Wanted wanted,
                                                  std::chrono::milliseconds wait) {
  // One fixed deadline for the whole loop, so a steady flow of unrelated events cannot prolong the
  // wait.
  const auto deadline = deadline_after(wait);
  for (;;) {
    auto [event, why] = next_event(context.events, deadline, context.stop);
    // Time running out, the end of the stream and an interruption all come back as no event. The
    // callers pass the empty result to no_answer, which looks at the stop flag itself.
    if (!event) return std::nullopt;
    // The match is copied before the event is moved into the state, and returned only after apply,
    // so the caller gets the update with the state already reflecting it.
    std::optional<ShortLocateRequest> found;
    if (const auto* update = std::get_if<ShortLocateUpdated>(&*event)) {
      if (wanted(update->request)) found = update->request;
    }
    context.state.apply(std::move(*event));
    if (found) return found;
  }
}

/// Says that no `awaited` ("offer") came for `what`, in time or before an interruption, and logs
/// it as unconfirmed. Returns 3.
int no_answer(TradeContext& context, ActionRun& run, std::string_view awaited,
              const std::string& what, std::chrono::milliseconds wait) {
  // The stop flag is optional, hence the null check before it is read.
  if (context.stop != nullptr && context.stop->load()) {
    diag("Interrupted before the {} for the {}", awaited, what);
    run.finish("unconfirmed", std::string("interrupted before the answer"));
  } else {
    diag("No {} for the {} within {} s", awaited, what, seconds_text(wait));
    run.finish("unconfirmed", fmt::format("no {} within {} s", awaited, seconds_text(wait)));
  }
  return kNoAnswer;
}

int request_locate(TradeContext& context, const TradeOptions& options, const Account& account) {
  const auto quantity = static_cast<std::int64_t>(options.quantity);
  ActionRun run(context, "locate",
                AuditRequest{.symbol = options.symbol,
                             .side = std::nullopt,
                             .quantity = options.quantity,
                             .type = std::nullopt,
                             .limit_price = std::nullopt,
                             .time_in_force = std::nullopt});
  // The intent is recorded before consent is asked and before the request goes out; if that fails,
  // nothing is sent.
  if (!run.intent()) return kRefused;
  const std::string what =
      fmt::format("short locate of {} {}", quantity, printable(options.symbol));
  if (!consent_given(context, run, account, what, options.yes)) return kRefused;
  if (auto sent = context.handle.request_short_locate(options.symbol, quantity); !sent) {
    std::string reason = refusal_reason(sent.error());
    diag("Locate failed: {}", printable(reason));
    run.finish("failed", std::move(reason));
    return kRefused;
  }
  // Matched by symbol because the id of the offer is first learned from the update itself. A
  // failed status ends the wait as well, so a refusal by the platform is reported at once instead
  // of after the full offer_wait.
  const auto offer = wait_for_locate(
      context,
      [&](const ShortLocateRequest& r) {
        return r.symbol == options.symbol &&
               (r.quote.has_value() || r.status == ShortLocateStatus::Failed);
      },
      options.offer_wait);
  if (!offer) return no_answer(context, run, "offer", what, options.offer_wait);
  run.set_order_id(offer->id);
  // The predicate above lets through an update without a quote only when its status is Failed, so
  // this branch is the platform's refusal.
  if (!offer->quote) {
    std::string reason = fmt::format("the platform answered {}", to_string(offer->status));
    diag("Locate {} failed: {}", printable(offer->id), reason);
    run.finish("rejected", std::move(reason));
    return kRefused;
  }
  if (context.json) {
    run.print_no_document();
    context.out << compact_json(short_locate_to_json(*offer)) << '\n';
  } else {
    context.out << locate_offer_line(*offer) << '\n';
  }
  // The recorded outcome is the platform's own status in lower case, not a fixed word.
  run.finish(ascii_lower(to_string(offer->status)));
  return kDone;
}

int answer_offer(TradeContext& context, const TradeOptions& options, const Account& account) {
  const bool accept = options.action == TradeAction::locate_accept;
  // The command line gives just an offer id, so the audit request starts empty; the symbol is
  // filled in when the platform's answer names it.
  ActionRun run(context, std::string(action_name(options.action)), AuditRequest{});
  run.set_order_id(options.offer_id);
  if (!run.intent()) return kRefused;
  const std::string offer = printable(options.offer_id);
  const std::string what =
      fmt::format("{} of locate offer {}", accept ? "accept" : "decline", offer);
  if (!consent_given(context, run, account, what, options.yes)) return kRefused;
  auto sent = accept ? context.handle.accept_short_locate(options.offer_id)
                     : context.handle.decline_short_locate(options.offer_id);
  if (!sent) {
    std::string reason = refusal_reason(sent.error());
    diag("Locate offer {} not {}: {}", offer, accept ? "accepted" : "declined", printable(reason));
    run.finish("failed", std::move(reason));
    return kRefused;
  }
  // Used twice: to recognise the confirmation while waiting, and afterwards to tell it from the
  // other statuses that also end the wait.
  const auto wanted = accept ? ShortLocateStatus::Accepted : ShortLocateStatus::Declined;
  const auto answer = wait_for_locate(
      context,
      [&](const ShortLocateRequest& r) {
        // Failed and Expired are final for this purpose, so they stop the wait early. Updates of
        // other offers are applied to the state and otherwise ignored.
        return r.id == options.offer_id &&
               (r.status == wanted || r.status == ShortLocateStatus::Failed ||
                r.status == ShortLocateStatus::Expired);
      },
      options.answer_wait);
  if (!answer) return no_answer(context, run, "confirmation", what, options.answer_wait);
  // An answer without a symbol leaves the audit request as it was.
  if (answer->symbol.empty() == false) run.set_request(AuditRequest{.symbol = answer->symbol});
  const std::string status = to_string(answer->status);
  if (context.json) {
    run.print_no_document();
    context.out << compact_json(short_locate_to_json(*answer)) << '\n';
  } else {
    context.out << fmt::format("Locate offer {} {}, account {}\n", offer, ascii_lower(status),
                               printable(account.id));
  }
  // The answer has been printed by now whatever its status. Accepting offer 7 that has run out
  // prints it as expired on the normal output, then gives the reason through diag, records
  // "rejected" and returns kRefused.
  if (answer->status != wanted) {
    std::string reason = "the platform answered " + status;
    diag("Locate offer {} not {}: {}", offer, accept ? "accepted" : "declined", reason);
    run.finish("rejected", std::move(reason));
    return kRefused;
  }
  run.finish(ascii_lower(status));
  return kDone;
}

}  // namespace

std::string locate_offer_line(const ShortLocateRequest& request) {
  // Without a quote there is no price, total or expiry to show, so the line falls back to the
  // requested quantity and the status. With one, the quantity shown is the quoted one, which may
  // differ from the request.
  if (!request.quote) {
    return fmt::format("Locate {}: {} {}, {}", printable(request.id), request.quantity,
                       printable(request.symbol), to_string(request.status));
  }
  const ShortLocateQuote& quote = *request.quote;
  return fmt::format("Locate offer {}: {} {} at {} per share, total {}, expires {}",
                     printable(request.id), quote.quantity, printable(request.symbol),
                     price_text(quote.rate), price_text(quote.total_cost),
                     quote.expires_at.empty() ? std::string("-") : printable(quote.expires_at));
}

// Both refusals here return before an ActionRun exists; the two helpers create their own and can
// rely on a non-null account.
int run_locate(TradeContext& context, const TradeOptions& options) {
  if (context.handle.broker_name() == "ibkr") {
    diag("short locates are a DXtrade service");
    return kRefused;
  }
  const Account* account = current_account(context);
  if (account == nullptr) return kRefused;
  if (options.action == TradeAction::locate) return request_locate(context, options, *account);
  // Every action other than locate lands here, and answer_offer takes whatever is not
  // locate_accept as a decline. A new locate action therefore needs its own branch before this
  // line.
  return answer_offer(context, options, *account);
}

}  // namespace velmo::cli::trading
