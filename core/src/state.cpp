/*
 * Folds broker events into one application state: `apply` passes an event to the `apply_event`
 * overload for its type, which moves the payload into the matching fields. The current account
 * steers much of this: orders, positions and fills that name another account are dropped, while
 * metrics are cached per account for a later change. As long as no account is current, order and
 * position lists that name one are held by account id until an AccountsUpdated event picks them up
 * or discards them. Commissions that arrive ahead of their fill wait in a similar way, keyed by
 * execution id.
 */
#include "velmo/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "velmo/debug.h"

namespace velmo {
namespace {

constexpr DebugLines<&state::debug_enabled> debug_line{};

std::string debug_routes(const RouteMap& routes) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, inner] : routes) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(k) + ": {";
    bool first_inner = true;
    for (const auto& [ik, iv] : inner) {
      if (!first_inner) out += ", ";
      first_inner = false;
      out += debug_quoted(ik) + ": " + debug_quoted(iv);
    }
    out += "}";
  }
  return out + "}";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

std::string debug_map(const std::optional<std::map<std::string, std::string>>& m) {
  // An absent map prints as None and an empty one as Some({}), so the two stay distinct in the
  // log.
  if (!m) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [k, v] : *m) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(k) + ": " + debug_quoted(v);
  }
  return out + "})";
}

/// An execution id cut at its last '.': the part a correction shares with what it corrects,
/// and the correction's number after it ("0000e0d5.6575a1b2.01.02" -> "...01", "02").
std::pair<std::string_view, std::string_view> split_exec_id(std::string_view exec_id) {
  const auto dot = exec_id.rfind('.');
  // Without a dot the whole id is the shared part and the correction is empty. The returned views
  // point into the caller's characters, so they must be used before that string is moved or
  // changed.
  if (dot == std::string_view::npos) return {exec_id, {}};
  return {exec_id.substr(0, dot), exec_id.substr(dot + 1)};
}

/// Whether correction number `a` comes before `b`: as numbers, for digits of any length.
bool earlier_correction(std::string_view a, std::string_view b) {
  const auto digits = [](std::string_view s) {
    // For an empty or all-zero text find_first_not_of gives npos; the cap at size() turns that
    // into removing the whole text, so "00" and "" rank as equal.
    s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
    return s;
  };
  const std::string_view x = digits(a), y = digits(b);
  // With leading zeros gone, more digits means a larger number, and at equal length text order is
  // numeric order. "02" against "10" compares lengths 1 and 2, so it is true; equal numbers give
  // false.
  return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

// True as well for an empty id and while no account is current. A handler that holds data back
// until an account is known must therefore test for that case before calling this.
bool AppState::is_current_account(const std::string& account_id) const {
  return account_id.empty() || !current_account || current_account->id == account_id;
}

bool AppState::has_user_route() const {
  if (!current_account) return false;
  // Presence of the key decides, not its value: for account id "A1" the key is
  // "DEFAULT_ORDER_ROUTE_A1 STOCK".
  return user_settings.contains(
      fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

void AppState::apply(BrokerEvent event) {
  // Overload resolution on the event's type picks the handler. The event is visited as an rvalue,
  // so its payload moves into the handler's by-value parameter.
  std::visit([this](auto&& e) { apply_event(std::move(e)); }, std::move(event));
}

CarriedOver AppState::carry_over_from(AppState&& earlier) {
  CarriedOver taken;
  // Each list is taken over just when this state has none of its own, so data already received
  // here wins over the earlier state's.
  if (short_locate_destinations.empty() && !earlier.short_locate_destinations.empty()) {
    short_locate_destinations = std::move(earlier.short_locate_destinations);
    // Counted after the move, from the list that now owns the entries.
    taken.short_locate_destinations = short_locate_destinations.size();
  }
  if (short_locate_requests.empty() && !earlier.short_locate_requests.empty()) {
    short_locate_requests = std::move(earlier.short_locate_requests);
    taken.short_locate_requests = short_locate_requests.size();
  }
  return taken;
}

void AppState::fill_symbols(std::vector<Position>& list) const {
  for (auto& p : list) {
    // A symbol already present is kept, and a position without an instrument id has nothing to
    // look up. An id with no match in `instruments` leaves the symbol unset.
    if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
    const auto& id = *p.positionKey->instrumentId;
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.id == id; });
    if (it != instruments.end()) p.symbol = it->symbol;
  }
}

void AppState::apply_event(AccountsUpdated e) {
  // Copied before `current_account` is overwritten below, since the comparison and the clearing
  // depend on the old id.
  auto old_id = current_account_id();
  std::optional<std::string> new_id;
  if (e.current) new_id = e.current->id;
  debug_line("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_opt(old_id),
             debug_opt(new_id), e.accounts.size());

  // Two absent ids compare equal, so a repeated update without a current account clears nothing
  // here. When the account stays the same, its positions, orders and fills survive the new account
  // list.
  if (old_id != new_id) {
    metrics.reset();
    if (new_id) {
      if (auto it = metrics_cache.find(*new_id); it != metrics_cache.end()) metrics = it->second;
    }
    positions.clear();
    orders.clear();
    // Fills that arrive before any account is current are stored directly, not held by account id,
    // so the first account to become current must not wipe them.
    if (old_id) clear_fills();  // today's fills of the account that was current
    debug_line("[state] Account changed — metrics_cached={}", metrics.has_value());
  }

  current_account = std::move(e.current);
  accounts = std::move(e.accounts);

  if (current_account) {
    const std::string& id = current_account->id;
    if (auto it = pending_positions.find(id); it != pending_positions.end()) {
      // The list is moved out before the erase, which destroys the map entry that `it` refers to.
      auto list = std::move(it->second);
      pending_positions.erase(it);
      // Held positions were stored as received, so their symbols are looked up now, with the
      // instruments known by this time.
      fill_symbols(list);
      debug_line("[state] Applying {} buffered positions for account {}", list.size(), id);
      positions = std::move(list);
    }
    if (auto it = pending_orders.find(id); it != pending_orders.end()) {
      auto list = std::move(it->second);
      pending_orders.erase(it);
      debug_line("[state] Applying {} buffered orders for account {}", list.size(), id);
      orders = std::move(list);
    }
  }
  // Held-back lists that did not match the current account are dropped.
  pending_positions.clear();
  pending_orders.clear();
}

void AppState::apply_event(AccountSwitched e) {
  auto old_id = current_account_id();
  debug_line("[state] ACCOUNT_SWITCHED: old={} new={}", debug_opt(old_id), e.account_id);
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& a) { return a.id == e.account_id; });
  // An id missing from `accounts` leaves the whole state as it was.
  if (it == accounts.end()) {
    debug_line("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id);
    return;
  }
  const bool same = old_id == e.account_id;
  current_account = *it;
  // Reset before the cache lookup, so an account without cached metrics shows none rather than
  // those of the previous account.
  metrics.reset();
  if (auto c = metrics_cache.find(e.account_id); c != metrics_cache.end()) metrics = c->second;
  if (!same) {
    positions.clear();
    orders.clear();
    short_locate_requests.clear();
    clear_fills();
  }
  debug_line("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
             metrics.has_value());
}

void AppState::apply_event(MetricsUpdated e) {
  const bool matches = is_current_account(e.account_id);
  debug_line("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
             debug_quoted(e.account_id), debug_opt(current_account_id()), matches);
  // The cache takes a copy, even for an account that is not current, so a later change to it has
  // metrics at once. This must precede the move into `metrics` below.
  if (!e.account_id.empty()) metrics_cache[e.account_id] = e.metrics;
  if (matches) {
    debug_line("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
               debug_opt(e.metrics.equity), debug_opt(e.metrics.stockBuyingPower),
               debug_opt(e.metrics.openPl), debug_opt(e.metrics.dayClosedPl));
    metrics = std::move(e.metrics);
  }
}

void AppState::apply_event(OrdersUpdated e) {
  std::vector<Order>* list = nullptr;
  // Tested first because `is_current_account` is also true while no account is current; the named
  // list would otherwise land in `orders`. The changes below then work on the held list exactly as
  // on the live one.
  if (!current_account && !e.account_id.empty()) {
    list = &pending_orders[e.account_id];
  } else if (is_current_account(e.account_id)) {
    list = &orders;
  } else {
    return;
  }
  switch (e.change) {
    case OrderListChange::replace:
      *list = std::move(e.orders);
      return;
    case OrderListChange::put:
      if (e.orders.empty()) return;
      // Just the first order of a put is used. A slot past the end appends instead of leaving a
      // gap: slot 5 in a list of 2 lands at index 2.
      if (e.slot < list->size()) {
        (*list)[e.slot] = std::move(e.orders.front());
      } else {
        list->push_back(std::move(e.orders.front()));
      }
      return;
    case OrderListChange::erase:
      // A slot beyond the list is ignored, as erasing there would be undefined behaviour.
      if (e.slot < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(e.slot));
      return;
  }
}

void AppState::apply_event(PositionsUpdated e) {
  // Same order of tests as for orders, but a held list is replaced whole by the next one for that
  // account.
  if (!current_account && !e.account_id.empty()) {
    pending_positions[e.account_id] = std::move(e.positions);
  } else if (is_current_account(e.account_id)) {
    fill_symbols(e.positions);
    positions = std::move(e.positions);
  }
}

void AppState::apply_event(InstrumentsUpdated e) {
  for (auto& instrument : e.instruments) {
    debug_line("[state] INSTRUMENT sym={} additionalFields={}", debug_opt(instrument.symbol),
               debug_map(instrument.additionalFields));
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.symbol == instrument.symbol; });
    if (it != instruments.end())
      *it = std::move(instrument);
    else
      instruments.push_back(std::move(instrument));
  }
}

void AppState::apply_event(QuoteUpdated e) {
  const PriceQuote& q = e.quote;
  if (state::debug_enabled()) {  // the arguments are built before the line is written
    debug_line("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol, debug_opt(q.bid),
               debug_opt(q.ask), debug_opt(q.last));
  }
  auto it = quotes.find(q.symbol);
  // A first quote starts as an entry with just its symbol, so new and known symbols share the
  // merge below.
  if (it == quotes.end()) it = quotes.emplace(q.symbol, PriceQuote{.symbol = q.symbol}).first;
  PriceQuote& stored = it->second;
  // Updates may be partial, so an unset field keeps its stored value: with bid 10 and ask 11
  // stored, an update carrying just bid 10.5 leaves the ask at 11.
  if (q.bid) stored.bid = q.bid;
  if (q.ask) stored.ask = q.ask;
  if (q.last) stored.last = q.last;
  if (q.timestamp) stored.timestamp = q.timestamp;
  if (q.bid_size) stored.bid_size = q.bid_size;
  if (q.ask_size) stored.ask_size = q.ask_size;
  if (q.last_size) stored.last_size = q.last_size;
  if (q.min_tick) stored.min_tick = q.min_tick;
  if (q.delayed) stored.delayed = true;  // an update that does not say so changes nothing
}

void AppState::apply_event(ShortLocateDestinations e) {
  debug_line("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_list(e.destinations));
  short_locate_destinations = std::move(e.destinations);
}

void AppState::apply_event(ShortLocateUpdated e) {
  debug_line("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", e.request.id,
             e.request.symbol, to_string(e.request.status));
  auto it = std::find_if(short_locate_requests.begin(), short_locate_requests.end(),
                         [&](const ShortLocateRequest& r) { return r.id == e.request.id; });
  if (it != short_locate_requests.end())
    *it = std::move(e.request);
  else
    short_locate_requests.push_back(std::move(e.request));
}

void AppState::apply_event(DefaultRoutes e) {
  debug_line("[state] DEFAULT_ROUTES: {}", debug_routes(e.routes));
  default_routes = std::move(e.routes);
}

void AppState::apply_event(UserSettings e) {
  debug_line("[state] USER_SETTINGS: {} keys", e.settings.size());
  user_settings = std::move(e.settings);
}

void AppState::apply_event(ConnectionStatusChanged e) {
  connected = e.connected;
  status = std::move(e.status);
}

void AppState::apply_event(FillsUpdated e) {
  debug_line("[state] FILLS accountId={} fills={} commissions={}", debug_quoted(e.account_id),
             e.fills.size(), e.commissions.size());
  // Fills and commissions of another account are both dropped here, so neither reaches the pending
  // map.
  if (!is_current_account(e.account_id)) return;
  for (Fill& fill : e.fills) {
    const auto [base, correction] = split_exec_id(fill.execId);
    // Matches on the shared part, so an execution and its corrections occupy one entry: "a.01.02"
    // finds a stored "a.01.01".
    const auto stored = std::find_if(fills.begin(), fills.end(), [&](const Fill& f) {
      return split_exec_id(f.execId).first == base;
    });
    // The commission came before its fill. It is joined by the full execution id and leaves the
    // map, as it is now part of the fill.
    if (const auto held = pending_fill_commissions.find(fill.execId);
        held != pending_fill_commissions.end()) {
      fill.commission = held->second.commission;
      fill.commissionCurrency = held->second.currency;
      pending_fill_commissions.erase(held);
    }
    if (stored == fills.end()) {
      fills.push_back(std::move(fill));
      continue;
    }
    // An execution sent again after its correction (a replay of today's executions) stays
    // replaced; the same execution sent again keeps the commission already joined to it.
    if (earlier_correction(correction, split_exec_id(stored->execId).second)) continue;
    // The full ids must be equal: a correction does not inherit the commission of the execution it
    // replaces.
    if (!fill.commission && stored->execId == fill.execId) {
      fill.commission = stored->commission;
      fill.commissionCurrency = stored->commissionCurrency;
    }
    *stored = std::move(fill);
  }
  // Runs after the fills are stored, so a commission can join a fill from the same event.
  for (FillCommission& c : e.commissions) {
    const auto fill = std::find_if(fills.begin(), fills.end(),
                                   [&](const Fill& f) { return f.execId == c.execId; });
    if (fill == fills.end()) {
      // The key is a copy because `c`, which holds the id, is moved in the same call. A second
      // commission for a waiting id replaces the first.
      std::string id = c.execId;
      pending_fill_commissions.insert_or_assign(std::move(id), std::move(c));
      continue;
    }
    fill->commission = c.commission;
    fill->commissionCurrency = std::move(c.currency);
  }
}

// Waiting commissions go together with the fills, so none is left over from the previous account.
void AppState::clear_fills() {
  fills.clear();
  pending_fill_commissions.clear();
}

}  // namespace velmo
