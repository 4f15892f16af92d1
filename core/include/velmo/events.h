#pragma once
/// The one event type every back end delivers to the application.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmo/types.h"

namespace velmo {

using RouteMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
using SettingsMap = std::unordered_map<std::string, std::string>;

struct AccountsUpdated {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct MetricsUpdated {
  std::string account_id;
  AccountMetrics metrics;
};
/// How an OrdersUpdated changes the order list the state holds for its account.
enum class OrderListChange {
  /// `orders` is the whole list, in place of the one held.
  replace,
  /// `orders` holds one order: it takes the place of the held order at `slot`, or joins the
  /// end of the list when `slot` is the list's length (or past it).
  put,
  /// The held order at `slot` leaves the list (nothing when there is none); `orders` is empty.
  erase,
};

/// The orders of one account: the whole list (DXtrade, and the snapshot of an Interactive
/// Brokers connect), or one change to the list held (the Interactive Brokers order stream,
/// whose cost then does not grow with the book).
struct OrdersUpdated {
  std::string account_id;
  std::vector<Order> orders;
  OrderListChange change = OrderListChange::replace;
  /// The place in the held list that a put or an erase is about.
  std::size_t slot = 0;
};
struct PositionsUpdated {
  std::string account_id;
  std::vector<Position> positions;
};
struct InstrumentsUpdated {
  std::vector<Instrument> instruments;
};
struct QuoteUpdated {
  PriceQuote quote;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdated {
  ShortLocateRequest request;
};
struct DefaultRoutes {
  RouteMap routes;
};
struct UserSettings {
  SettingsMap settings;
};
/// Nothing arrived within the stream's read time-out; the stream is alive.
struct Heartbeat {};
/// The back end's link to the broker changed: `connected` and the status text the state shows
/// ("Connected" once the DXtrade push channel's handshake is done).
struct ConnectionStatusChanged {
  bool connected = false;
  std::string status;
};
/// Executions of today and their commissions, new or corrected, for `account_id`: each fill
/// takes the place of the one with the same execution (a correction replaces what it
/// corrects); each commission joins the fill of its execution id, whenever that comes.
struct FillsUpdated {
  std::string account_id;
  std::vector<Fill> fills;
  std::vector<FillCommission> commissions;
};

/// How far an order has come, in the broker-neutral words both back ends map their statuses to.
/// `pending`: sent, not yet acknowledged (Interactive Brokers' PendingSubmit and ApiPending);
/// `working`: acknowledged and live (PreSubmitted, Submitted; DXtrade WORKING); the final ones:
/// `filled`, `cancelled`, `rejected` (Inactive, an error for the order, DXtrade REJECTED).
enum class OrderProgress { pending, working, partially_filled, filled, cancelled, rejected };

/// "PENDING", "WORKING", "PARTIALLY_FILLED", "FILLED", "CANCELLED" or "REJECTED".
std::string_view order_progress_name(OrderProgress progress);

/// What the broker said about one order: each status it reports for it and each error it sends
/// for it (then `progress` is rejected, or cancelled for Interactive Brokers' 202, and `reason`
/// the broker's text). For following an order's outcome; the order lists still come as
/// OrdersUpdated, and the state keeps nothing of this event.
struct OrderStatusReported {
  std::string account_id;
  /// Interactive Brokers' order id; DXtrade's order id.
  std::string order_id;
  /// The client-made reference the order carries (Interactive Brokers' orderRef, DXtrade's
  /// client order id, which is the request id the order was placed with), when known.
  std::optional<std::string> order_ref;
  /// DXtrade: the order chain id, which a cancel names.
  std::optional<std::string> order_chain_id;
  OrderProgress progress = OrderProgress::pending;
  /// The broker's own status word ("PreSubmitted", "WORKING"), or for an error its code.
  std::string status;
  std::optional<std::string> reason;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<double> average_price;
};

/// Alternatives in this order: the index is the event's variant number. New kinds go at the
/// end so that the numbers of the older ones stay.
using BrokerEvent =
    std::variant<AccountsUpdated, AccountSwitched, MetricsUpdated, OrdersUpdated, PositionsUpdated,
                 InstrumentsUpdated, QuoteUpdated, ShortLocateDestinations, ShortLocateUpdated,
                 DefaultRoutes, UserSettings, Heartbeat, ConnectionStatusChanged, FillsUpdated,
                 OrderStatusReported>;

/// The name of the event's kind, the alternative's type name ("AccountsUpdated", "Heartbeat",
/// ...), for logs and front ends. The text stays valid for the life of the program.
std::string_view event_kind_name(const BrokerEvent& event);

}  // namespace velmo
