#pragma once
/// One-shot snapshots of an account over the TWS API: summary figures, positions and open
/// orders. The fetchers never fail: a failed request gives an empty (or absent) result.

#include <tws/client.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/decode/order_join.h"
#include "velmo/error.h"
#include "velmo/ibkr/connect.h"
#include "velmo/types.h"

namespace velmo::ibkr {

/// The account-summary tags requested, joined with "," in this order. The two ledger P&L
/// figures ("UnrealizedPnL", "RealizedPnL") come with "$LEDGER:ALL".
extern const std::string_view kAccountSummaryTags;

/// A bound as the messages give it: "30 s" or, below a whole second, "150 ms".
std::string duration_text(std::chrono::milliseconds duration);

/// Error::Config "the gateway did not answer the {request} request within {timeout}", the
/// time given by duration_text.
Error unanswered_request_error(std::string_view request, std::chrono::milliseconds timeout);

/// The numeric summary figures of one account; absent when none arrived. A later item with
/// the same tag wins (so with several ledger currencies, the last one received). Never fails.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id);

// The bounded fetchers: for the first snapshot of connect and the session's later lists (the
// handle's, the stream's position poll), where a gateway that stops answering must not hang
// the caller and must not pass for an empty account. Each fails when its request goes
// `limits.answer_timeout` without progress, or when its answer ends past the byte budget. A
// request that cannot be sent gives an empty result (with its line on standard error for
// positions and orders); an answer cut short by the connection closing, what came so far.
std::expected<std::optional<AccountMetrics>, Error> fetch_account_summary(
    tws::Client& client, const std::string& account_id, const SnapshotLimits& limits);
/// The non-zero positions of one account, in arrival order.
std::expected<std::vector<Position>, Error> fetch_positions(tws::Client& client,
                                                            const std::string& account_id,
                                                            const SnapshotLimits& limits);
/// Every open order TWS reports (all accounts), each once, joined with the status seen for it
/// before its data, if any.
std::expected<std::vector<Order>, Error> fetch_open_orders(tws::Client& client,
                                                           const SnapshotLimits& limits);

/// The open orders with the key of each (the order stream follows them by it).
struct KeyedOrders {
  std::vector<Order> orders;
  std::vector<OrderKey> keys;  // one per order
};
std::expected<KeyedOrders, Error> fetch_keyed_open_orders(tws::Client& client,
                                                          const SnapshotLimits& limits);

}  // namespace velmo::ibkr
