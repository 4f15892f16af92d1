// The trading commands on a connected session (see trade_command.h).
#include "trading/trade_command.h"

#include "trading/cancel_command.h"
#include "trading/close_command.h"
#include "trading/locate_command.h"
#include "trading/order_command.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

int run_action(TradeContext& context, const TradeOptions& options) {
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
              const std::optional<TradingConfig>& trading, Prompter& prompter, std::ostream& out) {
  auto started = std::move(*session.streamer).start();
  if (!started) {
    diag("Event stream failed: {}: nothing sent", printable(started.error().to_string()));
    session.handle->disconnect();
    return kRefused;
  }
  TradeContext context{.state = session.state,
                       .handle = *session.handle,
                       .events = started->receiver,
                       .end_reason = started->end_reason.get(),
                       .trading = trading,
                       .audit_path = audit_log_path(trading),
                       .prompter = prompter,
                       .out = out,
                       .json = options.json,
                       .audit = std::nullopt};
  const int status = run_action(context, options);
  // Ends the stream's threads at once: the program does not wait out a read time-out.
  session.handle->disconnect();
  return status;
}

}  // namespace velmo::cli::trading
