// buy and sell, and the one path every order takes to the broker (see order_command.h).
#include "trading/order_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "trading/limits.h"
#include "trading/ticket.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

/// How long a limit check waits for a quote to check against.
constexpr std::chrono::seconds kQuoteWait{2};

/// Each line of a text from the broker, made printable.
void show_lines(TradeContext& context, std::string_view prefix, std::string_view text) {
  // Text without a final newline still shows its last line, and a final newline adds no blank one:
  // "a\nb\n" gives two lines. Empty lines in between are kept.
  while (!text.empty()) {
    const auto end = text.find('\n');
    show_line(context, std::string(prefix) + printable(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Mirrors what check_limits will need: ask or bid for a market order, last or both sides for a
// limit order. If this were looser, the wait would end on a quote that the check then refuses for
// lack of a price.
bool usable_for(const OrderRequest& request, const PriceQuote& quote) {
  if (request.type == OrderType::market) {
    return request.side == OrderSide::buy ? quote.ask.has_value() : quote.bid.has_value();
  }
  return (quote.last && *quote.last > 0) || (quote.bid && quote.ask);
}

int refuse(ActionRun& run, std::string reason) {
  diag("{}", printable(reason));
  run.finish("refused", std::move(reason));
  return kRefused;
}

int preview(TradeContext& context, ActionRun& run, const OrderRequest& request,
            const std::string& ticket, const Account& account) {
  // The broker interface builds the request without submit_order being called. A failure to build
  // it is recorded as "failed", unlike the "refused" of the local checks.
  auto built = context.handle.preview_order(request);
  if (!built) {
    std::string reason = refusal_reason(built.error());
    diag("Dry run failed: {}", printable(reason));
    run.finish("failed", std::move(reason));
    return kRefused;
  }
  show_line(context,
            fmt::format("Dry run: {}, account {} (nothing sent)", ticket, printable(account.id)));
  show_lines(context, "  ", built->request);
  if (built->check) show_lines(context, "Pre-check: ", *built->check);
  run.finish("dry-run");
  return kDone;
}

}  // namespace

// The order id wins over the reference, so the text can change once a report brings the id. The
// result is already printable and goes into messages as it is.
std::string shown_id(const ActionRun& run) {
  if (run.order_id()) return printable(*run.order_id());
  if (run.order_ref()) return printable(*run.order_ref());
  return "(no id)";
}

std::optional<PriceQuote> wait_for_quote(TradeContext& context, const std::string& symbol,
                                         const std::function<bool(const PriceQuote&)>& usable,
                                         std::chrono::milliseconds wait) {
  // Looks in the state rather than at single events, so a usable quote already held is returned
  // without waiting, and a partial one (a bid alone for a market buy) keeps the loop going.
  const auto found = [&]() -> std::optional<PriceQuote> {
    const auto it = context.state.quotes.find(symbol);
    if (it != context.state.quotes.end() && usable(it->second)) return it->second;
    return std::nullopt;
  };
  // A failed subscription yields no quote, which makes check_limits refuse the order instead of
  // letting it pass unchecked.
  if (auto subscribed = context.handle.subscribe_quotes({symbol}); !subscribed) {
    diag("No quote for {}: {}", printable(symbol), printable(subscribed.error().to_string()));
    return std::nullopt;
  }
  const auto deadline = deadline_after(wait);
  while (!found()) {
    auto [event, why] = next_event(context.events, deadline, context.stop);
    if (!event) break;
    // Events of every kind are applied, not just quotes, because reading takes them off the stream
    // and order or position changes would otherwise be lost to the state.
    context.state.apply(std::move(*event));
  }
  return found();
}

int report_outcome(TradeContext& context, ActionRun& run, const std::string& ticket,
                   const FollowResult& result, std::chrono::milliseconds wait) {
  // The ids are taken over before shown_id is called, so the messages below name the order as the
  // report does. A timeout or a closed position may come without a report.
  if (result.report) {
    run.set_order_id(result.report->order_id);
    run.set_order_ref(result.report->order_ref);
  }
  const std::string account = printable(context.state.current_account_id().value_or("-"));
  const std::string id = shown_id(run);
  switch (result.end) {
    case FollowEnd::answered: {
      // Relies on the follower setting a report whenever it ends as answered; there is no check
      // before the dereference.
      const OrderStatusReported& report = *result.report;
      const std::string_view name = order_progress_name(report.progress);
      if (!context.json) {
        context.out << fmt::format("Order {} {}: {}, account {}\n", id, name, ticket, account);
      }
      // A cancelled order counts as a failure for the exit status, just like a rejected one. When
      // the platform gives no reason, its status text is shown instead.
      const bool refused =
          report.progress == OrderProgress::rejected || report.progress == OrderProgress::cancelled;
      if (refused) {
        const std::string reason = report.reason.value_or(report.status);
        diag("Order {} {}: {}", id, ascii_lower(name), printable(reason));
      }
      run.finish(ascii_lower(name), report.reason);
      return refused ? kRefused : kDone;
    }
    // The position being gone is taken as proof of the fill. This end is possible for sends that
    // set closing_symbol, which run_close does for whole positions.
    case FollowEnd::position_closed:
      if (!context.json) {
        context.out << fmt::format("Order {} FILLED: {}, account {}\n", id, ticket, account);
      }
      run.finish("filled", std::string("the position is closed"));
      return kDone;
    // Listed one by one without a default, so a compiler can warn when a new FollowEnd value is
    // not handled. All three mean that the order's fate is unknown.
    case FollowEnd::timed_out:
    case FollowEnd::stream_ended:
    case FollowEnd::interrupted:
      break;
  }
  return report_no_answer(run, "order " + id, "the order may be working", result, wait);
}

// The three endings differ in wording and in the recorded reason, but each is logged as
// "unconfirmed" and returns kNoAnswer, so callers can tell an unknown fate from a refusal.
int report_no_answer(ActionRun& run, const std::string& what, std::string_view hint,
                     const FollowResult& result, std::chrono::milliseconds wait) {
  if (result.end == FollowEnd::interrupted) {
    diag("Interrupted before an answer for {}: {}: check `velmo-cli orders`", what, hint);
    run.finish("unconfirmed", std::string("interrupted before the answer"));
  } else if (result.end == FollowEnd::stream_ended) {
    diag("No answer for {}: {}: {}: check `velmo-cli orders`", what, printable(result.stream_end),
         hint);
    run.finish("unconfirmed", result.stream_end);
  } else {
    diag("No answer for {} within {} s: {}: check `velmo-cli orders`", what, seconds_text(wait),
         hint);
    run.finish("unconfirmed", "no answer within " + seconds_text(wait) + " s");
  }
  return kNoAnswer;
}

int follow_sent(TradeContext& context, ActionRun& run,
                const std::expected<PlacedOrder, Error>& placed, const std::string& ticket,
                const SendOptions& options) {
  if (!placed) {
    std::string reason = refusal_reason(placed.error());
    // Separates an order that may have reached the broker from one that failed. Merging the two
    // would report a possibly live order as failed and invite sending it twice.
    if (sent_unanswered(placed.error())) {
      // The error says what may have happened and what to check.
      diag("No answer for the order: {}", printable(reason));
      run.finish("unconfirmed", std::move(reason));
      return kNoAnswer;
    }
    diag("Order rejected: {}", printable(reason));
    run.finish("failed", std::move(reason));
    return kRefused;
  }
  run.set_order_id(placed->order_id);
  run.set_order_ref(placed->order_ref);
  // Returns success once the broker interface has taken the order; a later rejection does not show
  // in the exit status. The ids are set before this so that the line and the record can name the
  // order.
  if (options.no_wait) {
    if (!context.json) {
      context.out << fmt::format("Order {} SENT: {}, account {}\n", shown_id(run), ticket,
                                 printable(context.state.current_account_id().value_or("-")));
    }
    run.finish("sent");
    return kDone;
  }
  // The follower can match on the order id or the reference. The chain id is not known from the
  // placement and stays empty.
  OrderMatch match{.order_id = placed->order_id,
                   .order_ref = placed->order_ref,
                   .order_chain_id = std::nullopt,
                   .closing_symbol = options.closing_symbol};
  const FollowResult result =
      follow_order(context.events, context.state, std::move(match), FollowGoal::acknowledgement,
                   deadline_after(options.wait), context.end_reason, context.stop);
  return report_outcome(context, run, ticket, result, options.wait);
}

int send_order(TradeContext& context, ActionRun& run, OrderRequest request,
               const SendOptions& options) {
  // Recorded now so that a refusal during the price check carries the request, and again below
  // once the price has been fitted to the increment.
  run.set_request(audit_request(request));
  const Account* account = current_account(context);
  if (account == nullptr) return refuse(run, "No current account");

  std::optional<double> tick;
  if (request.limit_price) {
    auto instrument = context.handle.get_instrument_info(request.symbol);
    if (!instrument) {
      return refuse(run, fmt::format("Cannot check the limit price against the price increment "
                                     "of {}: {}",
                                     request.symbol, instrument.error().to_string()));
    }
    tick = instrument->priceIncrement;
    // Without a known increment the price goes on unchanged. Otherwise fit_to_tick either returns
    // the price to use or an error that refuses the order.
    if (tick) {
      auto fitted = fit_to_tick(*request.limit_price, *tick, request.side, options.round);
      if (!fitted) return refuse(run, fitted.error());
      request.limit_price = *fitted;
    }
    // An id already found by run_close is kept.
    if (!request.instrument_id && instrument->id) request.instrument_id = instrument->id;
  }
  run.set_request(audit_request(request));
  // On Interactive Brokers the reference is chosen here, so that the intent line records it
  // before the order goes out: after a lost connection the order is found again by it.
  if (context.handle.broker_name() == "ibkr" && !request.order_ref) {
    request.order_ref = new_order_reference();
    run.set_order_ref(request.order_ref);
  }
  // Comes after the price and reference are final, so the recorded intent matches what would be
  // sent, and before the limits, so an order they refuse has an intent too.
  if (!run.intent()) return kRefused;

  // Checked after fitting, so notional and deviation are those of the price that would go out, and
  // before the dry-run branch, so a dry run is refused by the same limits. Without a trading
  // configuration no limit applies.
  if (context.trading) {
    std::optional<PriceQuote> quote;
    if (limits_need_quote(*context.trading, request)) {
      quote = wait_for_quote(
          context, request.symbol, [&](const PriceQuote& q) { return usable_for(request, q); },
          kQuoteWait);
    }
    if (auto refused = check_limits(*context.trading, request, quote)) {
      return refuse(run, *refused);
    }
  }

  const std::string ticket = ticket_text(request, tick);
  // Returns before consent, so a dry run asks no question even for a live account.
  if (options.dry_run) return preview(context, run, request, ticket, *account);

  if (!consent_given(context, run, *account, ticket, options.yes)) return kRefused;
  // Sent once: a failed or unanswered order is reported, never sent again.
  return follow_sent(context, run, context.handle.submit_order(request), ticket, options);
}

SendOptions send_options(const TradeOptions& options) {
  return SendOptions{.dry_run = options.dry_run,
                     .yes = options.yes,
                     .round = options.round,
                     .no_wait = options.no_wait,
                     .wait = options.wait,
                     .closing_symbol = std::nullopt};
}

int run_order(TradeContext& context, const TradeOptions& options) {
  OrderRequest request;
  request.symbol = options.symbol;
  // Anything but sell becomes a buy, so this must be called for the buy and sell actions alone.
  request.side = options.action == TradeAction::sell ? OrderSide::sell : OrderSide::buy;
  request.quantity = options.quantity;
  // The type follows from the presence of a limit price, which keeps the two fields consistent for
  // check_limits: it chooses by type and then reads the price.
  request.type = options.limit_price ? OrderType::limit : OrderType::market;
  request.limit_price = options.limit_price;
  request.time_in_force = options.time_in_force;
  ActionRun run(context, std::string(action_name(options.action)), audit_request(request));
  return send_order(context, run, std::move(request), send_options(options));
}

}  // namespace velmo::cli::trading
