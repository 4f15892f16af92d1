#pragma once
/// One-shot snapshots of an account over the TWS API: summary figures, positions and open
/// orders. The fetchers never fail: a failed request gives an empty (or absent) result.

#include <tws/client.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/types.h"

namespace velmo::ibkr {

/// The account-summary tags requested, joined with "," in this order. The two ledger P&L
/// figures ("UnrealizedPnL", "RealizedPnL") come with "$LEDGER:ALL".
extern const std::string_view kAccountSummaryTags;

/// The numeric summary figures of one account; absent when none arrived. A later item with
/// the same tag wins (so with several ledger currencies, the last one received).
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id);

/// The non-zero positions of one account, in arrival order.
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id);

/// Every open order TWS reports (all accounts), converted as it arrives with the status seen
/// for its id before it, if any.
std::vector<Order> fetch_open_orders(tws::Client& client);

}  // namespace velmo::ibkr
