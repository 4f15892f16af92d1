#pragma once
/// The one event type every back end delivers to the application.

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
struct OrdersUpdated {
  std::string account_id;
  std::vector<Order> orders;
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

/// Alternatives in this order: the index is the event's variant number. New kinds go at the
/// end so that the numbers of the older ones stay.
using BrokerEvent =
    std::variant<AccountsUpdated, AccountSwitched, MetricsUpdated, OrdersUpdated, PositionsUpdated,
                 InstrumentsUpdated, QuoteUpdated, ShortLocateDestinations, ShortLocateUpdated,
                 DefaultRoutes, UserSettings, Heartbeat, ConnectionStatusChanged, FillsUpdated>;

/// The name of the event's kind, the alternative's type name ("AccountsUpdated", "Heartbeat",
/// ...), for logs and front ends. The text stays valid for the life of the program.
std::string_view event_kind_name(const BrokerEvent& event);

}  // namespace velmo
