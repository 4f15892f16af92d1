#pragma once
/// Converters from the TWS API client's records to velmo's model: accounts, orders, order
/// statuses, executions and security type names.

#include <tws/messages.h>

#include <optional>
#include <string>
#include <string_view>

#include "velmo/events.h"
#include "velmo/types.h"

namespace velmo::ibkr {

/// An account TWS manages: id and accountCode are the id, currency "USD", paper exactly when
/// the id starts with "DU" (the paper-trading prefix, case-sensitive).
Account account_from_ibkr(const std::string& account_id);

/// One open order. With a status, the status word and fill figures come from it; without, the
/// status word comes from the order state and there are no fill figures.
Order order_from_ibkr(const tws::OpenOrder& data, const std::optional<tws::OrderStatus>& status);

/// Puts what an ORDER_STATUS says in `order`: the status word and the fill figures (the average
/// price only when above 0), as order_from_ibkr does with a status.
void apply_order_status(Order& order, const tws::OrderStatus& status);

/// One execution as the model's fill: BOT / SLD as BUY / SELL, the order and permanent ids as
/// text (the permanent id absent when TWS gives 0), the time as TWS sent it, no commission
/// (it comes in its own report).
Fill fill_from_ibkr(const tws::ExecutionData& execution);
/// A commission report as the commission of its execution.
FillCommission commission_from_ibkr(const tws::CommissionReport& report);

/// TWS's order status word as velmo's status text ("Submitted" -> "WORKING"); unknown words
/// are upper-cased in full Unicode ("PendingCancel" -> "PENDINGCANCEL").
std::string normalize_order_status(std::string_view status);

/// True for TWS's two status words of a cancelled order, "Cancelled" and "ApiCancelled"
/// (exact, case-sensitive).
bool is_cancelled_status(std::string_view status);

/// How far an order with this TWS status word has come: PendingSubmit and ApiPending are
/// pending; PreSubmitted, Submitted and PendingCancel working (partially filled once some of
/// it is filled and some remains); Filled filled; Cancelled and ApiCancelled cancelled;
/// Inactive rejected. Any other word is pending.
OrderProgress order_progress(std::string_view status, double filled, double remaining);

/// What an ORDER_STATUS says of the order, for `account_id`: its progress, TWS's status word
/// and the fill figures (the average price only when above 0).
OrderStatusReported status_report(const tws::OrderStatus& status, std::string account_id,
                                  std::optional<std::string> order_ref);

/// What an error for an order says of it: 202 (TWS cancelled it) is cancelled, any other code
/// rejected, with the code as the status and TWS's text as the reason. Nothing for a warning
/// (tws::is_warning_code) and for an error not about an order (id -1).
std::optional<OrderStatusReported> error_report(const tws::ErrorMessage& error,
                                                std::string account_id,
                                                std::optional<std::string> order_ref);

/// The display name of a TWS security type code ("STK" -> "Stock"; unknown X -> Other("X")).
std::string security_type_name(std::string_view sec_type);

/// The text read as a floating-point number: an optional sign, digits with an optional
/// fraction and exponent; nothing else (no spaces, nothing left over). Absent when it does not
/// read, and when it is not finite (inf, nan, 1e400: finite_or_unset).
std::optional<double> parse_number(std::string_view text);

}  // namespace velmo::ibkr
