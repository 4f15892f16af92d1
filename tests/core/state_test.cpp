/*
 * Drives AppState by applying broker events one at a time and reads its members and query methods
 * after each step, with no gateway involved. The current account steers nearly all of it: it
 * decides whether orders, positions, fills and metrics are shown, held back, cached or dropped, so
 * most tests apply an AccountsUpdated first and the order of the later events matters. The small
 * builders fill in only what a test looks at, and the table-driven tests start each row from a new
 * state. The last tests cover what one state takes over from an earlier one, how fills are
 * corrected and matched with commissions, and the name of each event kind.
 */
#include "velmo/state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

// The builders set one member and leave the rest at their defaults, so a record can be told apart
// by its id alone and a test adds only the members it is about.
Account account(std::string id) { return Account{.id = std::move(id)}; }
Order order(std::string id) { return Order{.orderId = std::move(id)}; }
Position position(std::string uid) { return Position{.uid = std::move(uid)}; }
AccountMetrics metrics(double equity) { return AccountMetrics{.equity = equity}; }

// The list holds A and B whichever of them is current, or when none is. A later AccountSwitched to
// B therefore names a listed account, while one to Z does not.
AccountsUpdated accounts_with_current(std::optional<std::string> current) {
  AccountsUpdated e{{account("A"), account("B")}, std::nullopt};
  if (current) e.current = account(*current);
  return e;
}

// An order without an id becomes "?", so it shows up as a mismatch in the compared list instead of
// being skipped.
std::vector<std::string> order_ids(const AppState& s) {
  std::vector<std::string> ids;
  for (const auto& o : s.orders) ids.push_back(o.orderId.value_or("?"));
  return ids;
}

TEST(AppState, StartsDisconnectedAndEmpty) {
  AppState s;
  EXPECT_EQ(s.status, "Disconnected");
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.current_account_id());
  // With no current account an arbitrary id passes this check, so it does not by itself mean that
  // a list can be shown: order and position lists arriving in this state are held back.
  EXPECT_TRUE(s.is_current_account("anything"));
  EXPECT_FALSE(s.has_user_route());
}

TEST(AppState, ListsFollowTheCurrentAccount) {
  AppState s;
  // A has to be current before the lists arrive. Without this step they would be held back, and
  // the test could not tell an accepted list from an ignored one.
  s.apply(accounts_with_current("A"));
  s.apply(OrdersUpdated{"A", {order("1")}});
  s.apply(OrdersUpdated{"B", {order("2")}});  // another account: ignored
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"1"});
  s.apply(OrdersUpdated{"", {order("3")}});  // empty id counts as current
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"3"});
  // Positions go through the same account check as orders, so B's list leaves A's empty one alone.
  s.apply(PositionsUpdated{"B", {position("p")}});
  EXPECT_TRUE(s.positions.empty());
}

// A put carries exactly one order and the zero-based slot it is meant for.
OrdersUpdated put(std::string account, std::size_t slot, std::string id) {
  return OrdersUpdated{std::move(account), {order(std::move(id))}, OrderListChange::put, slot};
}
// An erase carries no order, since the slot alone says which one goes.
OrdersUpdated erase(std::string account, std::size_t slot) {
  return OrdersUpdated{std::move(account), {}, OrderListChange::erase, slot};
}

TEST(AppState, AnOrderChangeTouchesOneOrderOfTheHeldList) {
  struct Case {
    const char* name;
    OrdersUpdated change;
    std::vector<std::string> after;
  };
  // Slots count from 0 in the held list 1, 2, 3. A put at slot 1 overwrites "2", while slots 3 and
  // 9 both lie at or past the end and append, so no gap can arise. An erase at slot 3 finds
  // nothing there and changes nothing, and so does a put that carries no order.
  const Case cases[] = {
      {"put in the middle", put("A", 1, "2b"), {"1", "2b", "3"}},
      {"put at the end's slot appends", put("A", 3, "4"), {"1", "2", "3", "4"}},
      {"put past the end appends", put("A", 9, "4"), {"1", "2", "3", "4"}},
      {"put of nothing", OrdersUpdated{"A", {}, OrderListChange::put, 0}, {"1", "2", "3"}},
      {"erase the first", erase("A", 0), {"2", "3"}},
      {"erase the last", erase("A", 2), {"1", "2"}},
      {"erase past the end", erase("A", 3), {"1", "2", "3"}},
      {"another account's change", put("B", 0, "x"), {"1", "2", "3"}},
      {"an empty account id counts as current", erase("", 1), {"1", "3"}},
  };
  // Each row gets its own state with the same three orders, so an earlier change cannot shift the
  // slots of a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    s.apply(accounts_with_current("A"));
    s.apply(OrdersUpdated{"A", {order("1"), order("2"), order("3")}});
    s.apply(c.change);
    EXPECT_EQ(order_ids(s), c.after);
  }

  // Before the account is known a change goes to the list held back for its account, and is
  // installed with it.
  AppState s;
  // The held list goes from 1, 2 to 1b, 2 by the put at slot 0, then to 1b by the erase at slot 1,
  // and the last put finds slot 1 at the end and appends, giving 1b, 3. The changes must be
  // applied in the order they came, because each slot refers to the list as the one before left
  // it.
  s.apply(OrdersUpdated{"A", {order("1"), order("2")}});
  s.apply(put("A", 0, "1b"));
  s.apply(erase("A", 1));
  s.apply(put("A", 1, "3"));
  s.apply(accounts_with_current("A"));
  EXPECT_EQ(order_ids(s), (std::vector<std::string>{"1b", "3"}));
}

TEST(AppState, HeldBackListsAreInstalledForTheNewCurrentAccount) {
  AppState s;
  s.apply(InstrumentsUpdated{{Instrument{.id = "55", .symbol = "AAPL"}}});
  Position p = position("p1");
  p.positionKey = PositionKey{.instrumentId = "55"};
  // No instrument has id 99, so this position must come through with its symbol absent; a missing
  // match neither drops the position nor gives it an empty symbol.
  Position unmatched = position("p2");
  unmatched.positionKey = PositionKey{.instrumentId = "99"};
  s.apply(PositionsUpdated{"A", {p, unmatched}});
  s.apply(OrdersUpdated{"A", {order("1")}});
  // Lists are held per account: B's arrival must not overwrite the one waiting for A, which is
  // installed below.
  s.apply(OrdersUpdated{"B", {order("2")}});
  EXPECT_TRUE(s.positions.empty());  // held back while no account is current
  EXPECT_TRUE(s.orders.empty());

  s.apply(accounts_with_current("A"));
  // This has to be an ASSERT, because the next lines index into the vector.
  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");  // filled from the known instrument
  EXPECT_EQ(s.positions[1].symbol, std::nullopt);
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"1"});
  EXPECT_TRUE(s.pending_orders.empty());  // B's list is discarded, not kept for later
  EXPECT_TRUE(s.pending_positions.empty());
}

// Positions of the current account applied at once get their symbols as the held-back ones
// do: from the known instruments, and only where the position has none of its own.
TEST(AppState, PositionsAppliedDirectlyGetTheirSymbols) {
  AppState s;
  s.apply(InstrumentsUpdated{{Instrument{.id = "55", .symbol = "AAPL"}}});
  s.apply(accounts_with_current("A"));
  Position known = position("p1");
  known.positionKey = PositionKey{.instrumentId = "55"};
  // The copy shares instrument 55 with the first position, so a symbol is on offer for it. That
  // "OWN" is still there afterwards shows that the lookup fills gaps and does not overwrite.
  Position named = known;
  named.uid = "p2";
  named.symbol = "OWN";
  Position unknown = position("p3");
  unknown.positionKey = PositionKey{.instrumentId = "99"};
  s.apply(PositionsUpdated{"A", {known, named, unknown}});
  ASSERT_EQ(s.positions.size(), 3u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");
  EXPECT_EQ(s.positions[1].symbol, "OWN");
  EXPECT_EQ(s.positions[2].symbol, std::nullopt);
}

TEST(AppState, HeldBackListsForAnotherAccountAreDropped) {
  AppState s;
  s.apply(PositionsUpdated{"A", {position("p")}});
  // The first account update settles the held lists one way or the other: A's positions are not
  // installed for B, and they do not stay waiting either.
  s.apply(accounts_with_current("B"));
  EXPECT_TRUE(s.positions.empty());
  EXPECT_TRUE(s.pending_positions.empty());
  // An AccountsUpdated without a current account also drops them.
  AppState t;
  t.apply(OrdersUpdated{"A", {order("1")}});
  t.apply(accounts_with_current(std::nullopt));
  EXPECT_TRUE(t.pending_orders.empty());
  // Making A current afterwards brings nothing back, so the list was really dropped and not just
  // hidden while no account was current.
  t.apply(accounts_with_current("A"));
  EXPECT_TRUE(t.orders.empty());
}

TEST(AppState, SameAccountUpdateKeepsLists) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(MetricsUpdated{"A", metrics(10)});
  s.apply(OrdersUpdated{"A", {order("1")}});
  s.apply(PositionsUpdated{"A", {position("p")}});
  // The repeated update differs only by a third account. The account list is replaced, so it grows
  // from 2 to 3 entries, while metrics, orders and positions stay because the current id is still
  // A.
  AccountsUpdated again = accounts_with_current("A");
  again.accounts.push_back(account("C"));
  s.apply(again);
  EXPECT_EQ(s.accounts.size(), 3u);
  EXPECT_EQ(s.metrics, metrics(10));
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"1"});
  EXPECT_EQ(s.positions.size(), 1u);
}

TEST(AppState, AccountChangeRestoresCachedMetrics) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(MetricsUpdated{"A", metrics(10)});
  s.apply(MetricsUpdated{"B", metrics(20)});  // cached, not shown
  EXPECT_EQ(s.metrics, metrics(10));
  s.apply(OrdersUpdated{"A", {order("1")}});

  // B's metrics come from the cache without a new MetricsUpdated, so 10 gives way to 20 in the
  // same step. Orders have no such cache: A's are cleared and B's have to arrive anew.
  s.apply(accounts_with_current("B"));
  EXPECT_EQ(s.metrics, metrics(20));
  EXPECT_TRUE(s.orders.empty());

  // With no account current there is nothing whose metrics could be shown, so the member becomes
  // absent instead of keeping B's 20.
  s.apply(accounts_with_current(std::nullopt));
  EXPECT_FALSE(s.metrics);
}

TEST(AppState, AccountSwitched) {
  AppState s;
  s.apply(accounts_with_current("A"));
  // These arrive while A is current, so they go only into the cache, from which the switch to B
  // below takes them.
  s.apply(MetricsUpdated{"B", metrics(20)});
  s.apply(OrdersUpdated{"A", {order("1")}});
  // The event names no account, so the request belongs to whichever account is current. That is
  // why a real switch clears it and a switch to the same account does not.
  s.apply(ShortLocateUpdated{ShortLocateRequest{.id = "r1"}});

  // Switching to the current account again keeps everything.
  s.apply(AccountSwitched{"A"});
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"1"});
  EXPECT_EQ(s.short_locate_requests.size(), 1u);
  EXPECT_FALSE(s.metrics);  // nothing cached for A

  // An unknown account changes nothing.
  s.apply(AccountSwitched{"Z"});
  // Z is not in the list of A and B, so the switch is refused as a whole: the id stays and the
  // orders of A are not cleared on the way.
  EXPECT_EQ(s.current_account_id(), "A");
  EXPECT_EQ(s.orders.size(), 1u);

  s.apply(AccountSwitched{"B"});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.metrics, metrics(20));  // restored at once
  EXPECT_TRUE(s.orders.empty());
  EXPECT_TRUE(s.short_locate_requests.empty());
}

TEST(AppState, MetricsWithEmptyAccountIdShowButAreNotCached) {
  AppState s;
  s.apply(accounts_with_current("A"));
  // An empty id counts as the current account, so the record is shown, but it gives no key to
  // cache it under.
  s.apply(MetricsUpdated{"", metrics(5)});
  EXPECT_EQ(s.metrics, metrics(5));
  EXPECT_TRUE(s.metrics_cache.empty());
  // A whole record replaces the old one: absent members become absent.
  s.apply(MetricsUpdated{"A", AccountMetrics{.openPl = 1.0}});
  EXPECT_EQ(s.metrics->equity, std::nullopt);
  EXPECT_EQ(s.metrics->openPl, 1.0);
}

// Unlike metrics, a quote is merged member by member: what an event carries overwrites, and what
// it leaves out keeps its earlier value. The bid goes from 1.0 to 1.1 while the ask stays 2.0, and
// the bid size goes from 300 to 400 while the ask size stays 200.
TEST(AppState, QuotesMerge) {
  AppState s;
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .bid = 1.0, .ask = 2.0}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .last = 1.5, .timestamp = 7}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .bid = 1.1}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .bid_size = 300, .ask_size = 200}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .bid_size = 400, .last_size = 5}});
  s.apply(QuoteUpdated{PriceQuote{.symbol = "XYZ", .min_tick = 0.01}});
  const PriceQuote& q = s.quotes.at("XYZ");
  EXPECT_EQ(q.bid, 1.1);
  EXPECT_EQ(q.ask, 2.0);
  EXPECT_EQ(q.last, 1.5);
  EXPECT_EQ(q.timestamp, 7);
  EXPECT_EQ(q.bid_size, 400);
  EXPECT_EQ(q.ask_size, 200);
  EXPECT_EQ(q.last_size, 5);
  EXPECT_EQ(q.min_tick, 0.01);
}

TEST(AppState, InstrumentsReplaceInPlaceBySymbol) {
  AppState s;
  // The state starts as 1 (A), 2 (no symbol), 3 (B). In the second event 4 takes the place of 2, 5
  // takes the place of 1, and 6 has a new symbol and goes to the end, which gives 5, 4, 3, 6.
  // Entries that the event does not mention, such as 3, stay.
  s.apply(InstrumentsUpdated{{Instrument{.id = "1", .symbol = "A"}, Instrument{.id = "2"},
                              Instrument{.id = "3", .symbol = "B"}}});
  s.apply(InstrumentsUpdated{{Instrument{.id = "4"}, Instrument{.id = "5", .symbol = "A"},
                              Instrument{.id = "6", .symbol = "C"}}});
  std::vector<std::string> ids;
  for (const auto& i : s.instruments) ids.push_back(i.id.value_or("<no id>"));
  // The symbol-less one replaces the first symbol-less entry; A is replaced in place.
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "4", "3", "6"}));
}

TEST(AppState, ShortLocatesRoutesSettingsAndHeartbeat) {
  AppState s;
  s.apply(ShortLocateUpdated{ShortLocateRequest{.id = "r1", .quantity = 100}});
  s.apply(ShortLocateUpdated{ShortLocateRequest{.id = "r2"}});
  // The id r1 is known already, so this replaces the first request where it stands: the count
  // stays 2 and r2 does not move up.
  s.apply(ShortLocateUpdated{
      ShortLocateRequest{.id = "r1", .quantity = 200, .status = ShortLocateStatus::Quoted}});
  ASSERT_EQ(s.short_locate_requests.size(), 2u);
  EXPECT_EQ(s.short_locate_requests[0].quantity, 200);
  EXPECT_EQ(s.short_locate_requests[0].status, ShortLocateStatus::Quoted);

  s.apply(ShortLocateDestinations{{"LOC1", "LOC2"}});
  EXPECT_EQ(s.short_locate_destinations.size(), 2u);
  s.apply(DefaultRoutes{{{"STOCK", {{"route", "SMART"}}}}});
  EXPECT_EQ(s.default_routes.at("STOCK").at("route"), "SMART");

  // A user route counts only when its settings key contains the current account's id, so an
  // account must be current first. The key for B leaves the answer at false and the one for A
  // turns it to true.
  s.apply(accounts_with_current("A"));
  EXPECT_FALSE(s.has_user_route());
  s.apply(UserSettings{{{"DEFAULT_ORDER_ROUTE_B STOCK", "X"}}});
  EXPECT_FALSE(s.has_user_route());
  s.apply(UserSettings{{{"DEFAULT_ORDER_ROUTE_A STOCK", "X"}}});
  EXPECT_TRUE(s.has_user_route());

  // The copy is taken after orders, accounts and status have their final values, so any change
  // found below can come only from the heartbeat.
  AppState before = s;
  s.apply(Heartbeat{});
  EXPECT_EQ(s.orders, before.orders);
  EXPECT_EQ(s.accounts, before.accounts);
  EXPECT_EQ(s.status, before.status);
}

TEST(AppState, ConnectionStatusChangedSetsTheFlagAndTheText) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(OrdersUpdated{"A", {order("1")}});
  // The flag and the text travel in one event and are stored together, so the state does not
  // derive one from the other.
  s.apply(ConnectionStatusChanged{true, "Connected"});
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.status, "Connected");
  EXPECT_EQ(order_ids(s), std::vector<std::string>{"1"});  // nothing else moves
  EXPECT_EQ(s.current_account_id(), "A");
  s.apply(ConnectionStatusChanged{false, "Disconnected"});
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.status, "Disconnected");
}

// A state rebuilt from a fresh channel takes the earlier short-locate lists only where its own
// are empty, list by list, and nothing else.
TEST(AppState, CarryOverFillsOnlyEmptyShortLocateLists) {
  struct Case {
    const char* name;
    std::vector<std::string> own_destinations;
    std::vector<std::string> own_requests;
    std::vector<std::string> want_destinations;
    std::vector<std::string> want_requests;
    // Holds the number of entries taken, destinations first and requests second, so {2, 1} means
    // two destinations and one request.
    CarriedOver want_taken;
  };
  const Case cases[] = {
      {"both empty: both taken", {}, {}, {"OLD1", "OLD2"}, {"r-old"}, {2, 1}},
      {"both own: both kept", {"NEW"}, {"r-new"}, {"NEW"}, {"r-new"}, {0, 0}},
      {"own destinations only", {"NEW"}, {}, {"NEW"}, {"r-old"}, {0, 1}},
      {"own requests only", {}, {"r-new"}, {"OLD1", "OLD2"}, {"r-new"}, {2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState earlier;
    // The earlier state gets a different current account, metrics and an order, so that anything
    // taken over beyond the two short-locate lists would show in the checks at the end.
    earlier.apply(accounts_with_current("A"));
    earlier.apply(MetricsUpdated{"A", metrics(1)});
    earlier.apply(OrdersUpdated{"A", {order("old")}});
    earlier.apply(ShortLocateDestinations{{"OLD1", "OLD2"}});
    earlier.apply(ShortLocateUpdated{ShortLocateRequest{.id = "r-old"}});

    AppState fresh;
    fresh.apply(accounts_with_current("B"));
    // With nothing of its own the fresh state gets no destinations event at all, so its list is
    // empty because none arrived.
    if (!c.own_destinations.empty()) fresh.apply(ShortLocateDestinations{c.own_destinations});
    for (const auto& id : c.own_requests) {
      fresh.apply(ShortLocateUpdated{ShortLocateRequest{.id = id}});
    }

    // The earlier state is given away here and is not read again; each row builds a new one.
    const CarriedOver taken = fresh.carry_over_from(std::move(earlier));
    EXPECT_EQ(taken.short_locate_destinations, c.want_taken.short_locate_destinations);
    EXPECT_EQ(taken.short_locate_requests, c.want_taken.short_locate_requests);
    EXPECT_EQ(fresh.short_locate_destinations, c.want_destinations);
    std::vector<std::string> request_ids;
    for (const auto& r : fresh.short_locate_requests) request_ids.push_back(r.id);
    EXPECT_EQ(request_ids, c.want_requests);
    // The rest is the fresh state's own.
    EXPECT_EQ(fresh.current_account_id(), "B");
    EXPECT_FALSE(fresh.metrics);
    EXPECT_TRUE(fresh.orders.empty());
    // A's metrics would not be shown while B is current, so the cache is checked as well: they
    // could otherwise slip in unseen and appear at a later switch.
    EXPECT_TRUE(fresh.metrics_cache.empty());
  }
}

TEST(AppState, CarryOverFromAnEmptyStateTakesNothing) {
  AppState fresh;
  // Empty lists on both sides count as zero taken, which is the same answer as when the fresh
  // state keeps its own.
  const CarriedOver taken = fresh.carry_over_from(AppState{});
  EXPECT_EQ(taken.short_locate_destinations, 0u);
  EXPECT_EQ(taken.short_locate_requests, 0u);
  EXPECT_TRUE(fresh.short_locate_destinations.empty());
  EXPECT_TRUE(fresh.short_locate_requests.empty());
}

Fill fill(std::string exec_id, double quantity) {
  return Fill{.execId = std::move(exec_id), .quantity = quantity};
}

/// Each fill as "execId quantity commission" ("-" for none), in the state's order.
std::vector<std::string> fill_lines(const AppState& s) {
  std::vector<std::string> lines;
  for (const auto& f : s.fills) {
    lines.push_back(f.execId + " " + fmt::format("{}", f.quantity) + " " +
                    (f.commission ? fmt::format("{}", *f.commission) : "-"));
  }
  return lines;
}

// Executions keyed by their id up to the last '.', a higher suffix in place of a lower one;
// a commission joins its whole execution id, before or after the execution came.
TEST(AppState, FillsCorrectionsAndCommissions) {
  struct Case {
    const char* name;
    // Each event lists the account, then the fills, then the commissions, and either list may be
    // empty.
    std::vector<FillsUpdated> events;
    std::vector<std::string> expected;
  };
  // The id x.1.01 splits into the key x.1 and the suffix 01. So x.1.02 takes the place of x.1.01
  // at the front, while x.2.01 has another key and stays second. Commissions go by the whole id
  // instead: 1.25 for x.1.01 survives a replay of that id but does not pass to x.1.02, which shows
  // "-" until its own arrives.
  const Case cases[] = {
      {"two executions of one order",
       {{"A", {fill("x.1.01", 4)}, {}}, {"A", {fill("x.2.01", 6)}, {}}},
       {"x.1.01 4 -", "x.2.01 6 -"}},
      {"a correction replaces what it corrects, in place",
       {{"A", {fill("x.1.01", 4), fill("x.2.01", 6)}, {}}, {"A", {fill("x.1.02", 5)}, {}}},
       {"x.1.02 5 -", "x.2.01 6 -"}},
      {"a replayed execution does not undo its correction",
       {{"A", {fill("x.1.02", 5)}, {}}, {"A", {fill("x.1.01", 4)}, {}}},
       {"x.1.02 5 -"}},
      {"correction numbers compare as numbers",
       {{"A", {fill("x.1.09", 1)}, {}}, {"A", {fill("x.1.10", 2)}, {}}},
       {"x.1.10 2 -"}},
      {"a commission after its execution",
       {{"A", {fill("x.1.01", 4)}, {}}, {"A", {}, {{"x.1.01", 1.25, "USD"}}}},
       {"x.1.01 4 1.25"}},
      {"a commission before its execution waits for it",
       {{"A", {}, {{"x.1.01", 1.25, "USD"}}}, {"A", {fill("x.1.01", 4)}, {}}},
       {"x.1.01 4 1.25"}},
      {"the same execution again keeps its commission",
       {{"A", {fill("x.1.01", 4)}, {{"x.1.01", 1.25, "USD"}}}, {"A", {fill("x.1.01", 4)}, {}}},
       {"x.1.01 4 1.25"}},
      {"a correction's commission is its own, not the corrected one's",
       {{"A", {fill("x.1.01", 4)}, {{"x.1.01", 1.25, "USD"}}}, {"A", {fill("x.1.02", 5)}, {}}},
       {"x.1.02 5 -"}},
      {"another account's fills are ignored", {{"B", {fill("x.1.01", 4)}, {}}}, {}},
  };
  for (const auto& c : cases) {
    AppState s;
    s.apply(accounts_with_current("A"));
    // The events are applied one by one in the listed order, which is what tells a correction from
    // a replay and an early commission from a late one.
    for (const auto& e : c.events) s.apply(e);
    EXPECT_EQ(fill_lines(s), c.expected) << c.name;
  }
}

TEST(AppState, FillsBelongToTheCurrentAccount) {
  AppState s;
  s.apply(accounts_with_current("A"));
  // No execution x.9.01 ever comes, so its commission stays in pending_fill_commissions. The
  // switch to B has to clear that store too, or the amount would wait on under the wrong account.
  s.apply(FillsUpdated{"A", {fill("x.1.01", 4)}, {{"x.9.01", 1.0, "USD"}}});
  s.apply(AccountSwitched{"A"});  // the same account: kept
  EXPECT_EQ(s.fills.size(), 1u);
  s.apply(AccountSwitched{"B"});
  EXPECT_TRUE(s.fills.empty());
  EXPECT_TRUE(s.pending_fill_commissions.empty());
  s.apply(FillsUpdated{"B", {fill("y.1.01", 1)}, {}});
  // The account changes here through AccountsUpdated and not AccountSwitched; both ways must clear
  // the fills.
  s.apply(accounts_with_current("A"));
  EXPECT_TRUE(s.fills.empty());
}

TEST(BrokerEvent, KindNamesFollowTheAlternatives) {
  // Default-made events are enough, because the name depends only on which alternative the variant
  // holds and not on its contents.
  const std::pair<BrokerEvent, std::string_view> cases[] = {
      {AccountsUpdated{}, "AccountsUpdated"},
      {AccountSwitched{}, "AccountSwitched"},
      {MetricsUpdated{}, "MetricsUpdated"},
      {OrdersUpdated{}, "OrdersUpdated"},
      {PositionsUpdated{}, "PositionsUpdated"},
      {InstrumentsUpdated{}, "InstrumentsUpdated"},
      {QuoteUpdated{}, "QuoteUpdated"},
      {ShortLocateDestinations{}, "ShortLocateDestinations"},
      {ShortLocateUpdated{}, "ShortLocateUpdated"},
      {DefaultRoutes{}, "DefaultRoutes"},
      {UserSettings{}, "UserSettings"},
      {Heartbeat{}, "Heartbeat"},
      {ConnectionStatusChanged{}, "ConnectionStatusChanged"},
      {FillsUpdated{}, "FillsUpdated"},
      {OrderStatusReported{}, "OrderStatusReported"},
  };
  // A new alternative in BrokerEvent stops the build until it has a row here. Only the counts are
  // compared, so each row must be of a different kind.
  static_assert(std::size(cases) == std::variant_size_v<BrokerEvent>, "one row per kind");
  for (const auto& [event, name] : cases) EXPECT_EQ(event_kind_name(event), name);
}

}  // namespace
}  // namespace velmo
