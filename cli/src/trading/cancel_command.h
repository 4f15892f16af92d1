#pragma once
/// `velmo-cli cancel ORDER_ID...` and `velmo-cli cancel --all [--symbol SYMBOL]`. Interactive
/// Brokers' cancel answers for itself (it waits for the gateway's confirmation or error);
/// DXtrade's only sends, and the order is followed on the stream until it shows cancelled.

#include <vector>

#include "trading/action_run.h"
#include "trading/trade_options.h"
#include "velmo/types.h"

namespace velmo::cli::trading {

/// The audit request of a cancel of `order` (empty for an order the state does not hold).
AuditRequest audit_request_of(const Order* order);

/// "order 12 (SELL 5 MSFT)", or "order 12" for an order the state does not hold.
std::string order_text(const std::string& id, const Order* order);

/// Whether the order is still live (not filled, cancelled, rejected or expired).
bool is_working(const Order& order);

/// The id a cancel names an order by: DXtrade's order chain id, else the order id.
std::string cancel_id(const Order& order);

/// The working orders of the current account in the state, of `symbol` only when given.
std::vector<Order> working_orders(const AppState& state, const std::optional<std::string>& symbol);

/// The whole cancel command; exit status 1 when any cancel failed, 3 when none failed and one
/// went unanswered.
int run_cancel(TradeContext& context, const TradeOptions& options);

}  // namespace velmo::cli::trading
