// The trading commands on a connected session (see trade_command.h).
#include "trading/trade_command.h"

#include "trading/cancel_command.h"
#include "trading/close_command.h"
#include "trading/locate_command.h"
#include "trading/order_command.h"
#include "trading/ticket.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

/// The request as the trader typed it.
AuditRequest typed_request(const TradeOptions& options) {
  AuditRequest request;
  switch (options.action) {
    case TradeAction::buy:
    case TradeAction::sell:
      // The order type is not typed by the trader: a limit price makes it a limit order, its
      // absence a market order.
      request = audit_request(OrderRequest{
          .symbol = options.symbol,
          .side = options.action == TradeAction::sell ? OrderSide::sell : OrderSide::buy,
          .quantity = options.quantity,
          .type = options.limit_price ? OrderType::limit : OrderType::market,
          .limit_price = options.limit_price,
          .time_in_force = options.time_in_force});
      break;
    // A close carries no side, because that depends on the position, which the command line does
    // not tell. The quantity stays unset unless --quantity was given.
    case TradeAction::close:
      request.symbol = options.symbol;
      request.quantity = options.close_quantity;
      request.limit_price = options.limit_price;
      break;
    case TradeAction::locate:
      request.symbol = options.symbol;
      request.quantity = options.quantity;
      break;
    case TradeAction::cancel:
      request.symbol = options.only_symbol;
      break;
    // Nothing to fill in: the offer id is no part of the request, and refuse_before_connecting
    // puts it in the record's `order_id`.
    case TradeAction::locate_accept:
    case TradeAction::locate_decline:
      break;
  }
  return request;
}

}  // namespace

// Leaves the same trail as an action that got further: an intent line, then a refused line with
// the reason. Both are written from one record, so they share its time and request.
void refuse_before_connecting(const TradeOptions& options, std::string_view broker,
                              const std::optional<std::string>& account,
                              const std::optional<TradingConfig>& trading,
                              const std::string& reason, std::ostream& out) {
  AuditRecord record{.time = std::chrono::system_clock::now(),
                     .broker = std::string(broker),
                     .account = account,
                     .action = std::string(action_name(options.action)),
                     .request = typed_request(options),
                     .order_id = std::nullopt,
                     .order_ref = std::nullopt,
                     .outcome = "intent",
                     .reason = std::nullopt};
  if (options.action == TradeAction::locate_accept ||
      options.action == TradeAction::locate_decline) {
    record.order_id = options.offer_id;
  }
  // The JSON line goes out before the audit log is touched, so a program reading the output gets
  // its answer even when the log cannot be opened.
  if (options.json) {
    out << action_json_line(record.action, account, record.request, record.order_id, std::nullopt,
                            "refused", reason)
        << '\n';
  }
  auto path = audit_log_path(trading);
  // A missing path is passed on as if opening had failed, so both failures end in the one message
  // below.
  auto log = path ? AuditLog::open(*path) : std::unexpected(path.error());
  if (!log) {
    diag("Cannot write the audit log: {}", printable(log.error()));
    return;
  }
  auto written = log->append(record);
  // The refused line is written only after the intent line went in, so the log never holds a
  // refusal without its intent. `written` then carries the failure of whichever append came last.
  if (written) {
    record.outcome = "refused";
    record.reason = reason;
    written = log->append(record);
  }
  if (!written) diag("Cannot write the audit log: {}", printable(written.error()));
}

int run_action(TradeContext& context, const TradeOptions& options) {
  // There is no default case, so a compiler with switch warnings on points here when an action is
  // added. The return after the switch is reached only by a value that is none of the enumerators,
  // and it counts as refused.
  switch (options.action) {
    case TradeAction::buy:
    case TradeAction::sell:
      return run_order(context, options);
    case TradeAction::cancel:
      return run_cancel(context, options);
    case TradeAction::close:
      return run_close(context, options);
    case TradeAction::locate:
    case TradeAction::locate_accept:
    case TradeAction::locate_decline:
      return run_locate(context, options);
  }
  return kRefused;
}

int run_trade(BrokerSession& session, const TradeOptions& options,
              const std::optional<TradingConfig>& trading, Prompter& prompter, std::ostream& out,
              const std::atomic<bool>* stop) {
  // The stream is started before any action runs, so the broker's answer to an order cannot come
  // before someone is listening. The streamer is given up by the move, so a session serves one
  // call.
  auto started = std::move(*session.streamer).start();
  if (!started) {
    diag("Event stream failed: {}: nothing sent", printable(started.error().to_string()));
    // The session arrives connected, so this early way out has to disconnect it as well.
    session.handle->disconnect();
    return kRefused;
  }
  // The context borrows from `started`: `end_reason` is a bare pointer to an object that `started`
  // owns. `started` must therefore stay whole until run_action is back, which is why it is moved
  // away only at the very end.
  TradeContext context{.state = session.state,
                       .handle = *session.handle,
                       .events = started->receiver,
                       .end_reason = started->end_reason.get(),
                       .trading = trading,
                       .audit_path = audit_log_path(trading),
                       .prompter = prompter,
                       .out = out,
                       .json = options.json,
                       .stop = stop,
                       .audit = std::nullopt};
  // The status is kept while the session is taken down, so the exit status is that of the action.
  const int status = run_action(context, options);
  // Ends the stream's threads at once: the program does not wait out a read time-out.
  session.handle->disconnect();
  end_stream(std::move(*started));
  return status;
}

}  // namespace velmo::cli::trading
