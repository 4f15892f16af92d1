#pragma once
/// The trading commands on a connected session: starts its event stream before anything is
/// sent (so no answer of the broker is missed), runs the one action and lets go of the
/// session, so the program ends right after the answer.

#include <optional>
#include <ostream>

#include "trading/action_run.h"
#include "trading/confirmation.h"
#include "trading/trade_options.h"
#include "velmo/broker.h"
#include "velmo/config.h"

namespace velmo::cli::trading {

/// Reports an action refused before connecting (its values, a locate on Interactive Brokers):
/// logs the intent and the refusal with `reason`, for `broker` ("ibkr", "dxtrade") and the
/// account the configuration names, if any, and with --json prints the result's document on
/// `out`. A log that cannot be written is said on standard error; nothing is sent either way.
void refuse_before_connecting(const TradeOptions& options, std::string_view broker,
                              const std::optional<std::string>& account,
                              const std::optional<TradingConfig>& trading,
                              const std::string& reason, std::ostream& out);

/// Runs the action on a context whose stream is started; the exit status.
int run_action(TradeContext& context, const TradeOptions& options);

/// Starts `session`'s stream, runs the action with the audit log where `trading` (and the
/// environment) say, and disconnects the handle. The exit status.
/// `stop` (may be null), set by a signal, ends a wait at once.
int run_trade(BrokerSession& session, const TradeOptions& options,
              const std::optional<TradingConfig>& trading, Prompter& prompter, std::ostream& out,
              const std::atomic<bool>* stop = nullptr);

}  // namespace velmo::cli::trading
