#pragma once
/// The single in-memory picture of the broker account, changed only by `apply` (and, when a
/// back end rebuilds its state from a fresh channel, by `carry_over_from`).

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmo/events.h"
#include "velmo/types.h"

namespace velmo {

/// What `AppState::carry_over_from` took from the earlier state: the number of entries of each
/// list (0 for a list it left alone).
struct CarriedOver {
  std::size_t short_locate_destinations = 0;
  std::size_t short_locate_requests = 0;
};

/// The members stay public for reading: the reports, the back ends, the tests and outside front
/// ends read them directly, and read-only accessors for all eighteen would break every one of
/// those readers for no new guarantee. They are written only in state.cpp: back ends, front
/// ends and the tests' fixtures change a state through `apply` and `carry_over_from`, never by
/// assigning a member.
class AppState {
 public:
  std::vector<Account> accounts;
  std::optional<Account> current_account;
  std::optional<AccountMetrics> metrics;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::unordered_map<std::string, PriceQuote> quotes;
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locate_requests;
  RouteMap default_routes;
  SettingsMap user_settings;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  std::unordered_map<std::string, std::vector<Position>> pending_positions;
  std::unordered_map<std::string, std::vector<Order>> pending_orders;
  std::string status = "Disconnected";
  bool connected = false;
  /// Today's executions of the current account in the order they first came, one per
  /// execution (a correction in place of what it corrects).
  std::vector<Fill> fills;
  /// Commissions whose execution has not come yet, by execution id.
  std::unordered_map<std::string, FillCommission> pending_fill_commissions;

  /// Folds one event into the state. Lists for other accounts are ignored, lists that arrive
  /// before the current account is known are held back until the next AccountsUpdated. An
  /// order change (OrdersUpdated put or erase) changes the one order it names in the list
  /// held for its account, the held-back one included.
  void apply(BrokerEvent event);

  /// For a state rebuilt from a fresh push channel (the DXtrade bootstrap re-opens it after an
  /// account switch): takes from `earlier` the short-locate destination list and the
  /// short-locate request list, each only when this state's own list is empty and the earlier
  /// one is not. A non-empty list here stays as it is; the two are never combined. Nothing
  /// else is taken. Says how many entries of each list were taken.
  CarriedOver carry_over_from(AppState&& earlier);

  std::optional<std::string> current_account_id() const;
  /// True for an empty id, when no account is current, or when `account_id` is the current one.
  bool is_current_account(const std::string& account_id) const;
  /// Whether the user's settings hold a default stock route for the current account.
  bool has_user_route() const;

 private:
  void apply_event(AccountsUpdated e);
  void apply_event(AccountSwitched e);
  void apply_event(MetricsUpdated e);
  void apply_event(OrdersUpdated e);
  void apply_event(PositionsUpdated e);
  void apply_event(InstrumentsUpdated e);
  void apply_event(QuoteUpdated e);
  void apply_event(ShortLocateDestinations e);
  void apply_event(ShortLocateUpdated e);
  void apply_event(DefaultRoutes e);
  void apply_event(UserSettings e);
  void apply_event(Heartbeat) {}
  /// Followed by whoever waits for an order's outcome; the state keeps none of it.
  void apply_event(OrderStatusReported) {}
  void apply_event(ConnectionStatusChanged e);
  void apply_event(FillsUpdated e);
  void clear_fills();
  void fill_symbols(std::vector<Position>& positions) const;
};

}  // namespace velmo
