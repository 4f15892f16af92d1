#pragma once
/// `velmo-cli buy|sell SYMBOL QUANTITY`: one order from its checks to the broker's answer. The
/// same path sends the opposite order of a close.

#include <chrono>
#include <optional>
#include <string>

#include "trading/action_run.h"
#include "trading/outcome_follower.h"
#include "trading/trade_options.h"
#include "velmo/order_request.h"

namespace velmo::cli::trading {

/// How an order is sent: the trader's options that are not part of the request.
struct SendOptions {
  bool dry_run = false;
  bool yes = false;
  bool round = false;
  bool no_wait = false;
  std::chrono::milliseconds wait{std::chrono::seconds(10)};
  /// A close: the order is done once the state holds no position in this symbol.
  std::optional<std::string> closing_symbol;
};

/// The trader's sending options of `options`, for an order that is no close.
SendOptions send_options(const TradeOptions& options);

/// Checks `request` (the limit price against the instrument's price increment, the [trading]
/// limits), writes the intent line, asks for consent on a live account, sends the order (or its
/// preview on a dry run), follows it to the broker's answer and prints and logs the outcome.
/// Returns the exit status.
int send_order(TradeContext& context, ActionRun& run, OrderRequest request,
               const SendOptions& options);

/// The whole buy or sell command.
int run_order(TradeContext& context, const TradeOptions& options);

/// The first quote of `symbol` that holds what `usable` needs, subscribing to it and waiting
/// at most `wait`; every event read on the way is applied to the state.
std::optional<PriceQuote> wait_for_quote(TradeContext& context, const std::string& symbol,
                                         const std::function<bool(const PriceQuote&)>& usable,
                                         std::chrono::milliseconds wait);

/// Prints and logs how a followed order ended and returns the exit status: 0 acknowledged
/// (working, partially filled, filled, or a closed position), 1 cancelled or rejected (the
/// reason on standard error), 3 no answer in time.
int report_outcome(TradeContext& context, ActionRun& run, const std::string& ticket,
                   const FollowResult& result, std::chrono::milliseconds wait);

/// What follows the sending of an order (or a close): a failed send reported, the ids taken,
/// and unless --no-wait the order followed to its answer. Returns the exit status.
int follow_sent(TradeContext& context, ActionRun& run,
                const std::expected<PlacedOrder, Error>& placed, const std::string& ticket,
                const SendOptions& options);

/// Says that `what` ("order 17") got no answer in time or before the stream ended, with `hint`
/// on what may have happened, and logs it as unconfirmed. Returns 3.
int report_no_answer(ActionRun& run, const std::string& what, std::string_view hint,
                     const FollowResult& result, std::chrono::milliseconds wait);

/// The id an order is shown by: the broker's id, else its reference.
std::string shown_id(const ActionRun& run);

}  // namespace velmo::cli::trading
