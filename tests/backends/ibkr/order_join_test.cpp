// Joining an order's data with its latest status: the join keeps only part of a status, and must
// still give what the converter gives for the whole message.
#include "ibkr/decode/order_join.h"

#include <gtest/gtest.h>

#include "ibkr/decode/convert.h"
#include "ibkr/stream/open_orders.h"
#include "velmo/state.h"

namespace velmo::ibkr {
namespace {

tws::OpenOrder order_data(int order_id) {
  tws::OpenOrder data;
  data.order_id = order_id;
  data.contract = tws::Contract::stock("AAPL");
  data.contract.con_id = 265598;
  data.order.action = "BUY";
  data.order.total_quantity = 100;
  data.order.order_type = "LMT";
  data.order.lmt_price = 150.25;
  data.order.tif = "DAY";
  data.order.account = "DU123456";
  data.state.status = "PreSubmitted";
  return data;
}

// Every field set, so that a converter reading a field the join does not keep would differ.
tws::OrderStatus full_status(int order_id, const char* word, double filled) {
  tws::OrderStatus status;
  status.order_id = order_id;
  status.status = word;
  status.filled = filled;
  status.remaining = 100 - filled;
  status.avg_fill_price = 150.2;
  status.perm_id = 987654321;
  status.parent_id = 3;
  status.last_fill_price = 150.1;
  status.client_id = 2001;
  status.why_held = "locate";
  status.mkt_cap_price = 151;
  return status;
}

tws::ExecutionData execution(int order_id, double shares, double cum_qty) {
  tws::ExecutionData e;
  e.order_id = order_id;
  e.contract = tws::Contract::stock("AAPL");
  e.exec_id = "0000e0d5.6575a1b2." + std::to_string(static_cast<int>(cum_qty)) + ".01";
  e.side = "BOT";
  e.shares = shares;
  e.price = 150.1;
  e.cum_qty = cum_qty;
  e.avg_price = 150.2;
  return e;
}

// An execution changes the order's figures before its ORDER_STATUS comes, and a status or
// open-order data that still tells the older figures does not take them back.
TEST(OrderJoin, AnExecutionChangesTheFillFiguresAtOnce) {
  const tws::OpenOrder data = order_data(7);
  OrderJoin join;
  EXPECT_EQ(join.on_execution(execution(7, 40, 40)), std::nullopt);  // nothing known yet
  join.on_open_order(data);
  (void)join.on_status(full_status(7, "Submitted", 0));

  const auto partial = join.on_execution(execution(7, 40, 40));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->status, "WORKING");
  EXPECT_EQ(partial->filledQuantity, 40.0);
  EXPECT_EQ(partial->remainingQuantity, 60.0);
  EXPECT_EQ(partial->averagePrice, 150.2);

  const auto filled = join.on_execution(execution(7, 60, 100));
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->status, "FILLED");
  EXPECT_EQ(filled->remainingQuantity, 0.0);
  // The gateway's OPEN_ORDER that follows the fill is joined with the filled figures.
  EXPECT_EQ(join.on_open_order(data).status, "FILLED");
  // An execution replayed later (an older cumulative quantity) does not lower them.
  const auto replayed = join.on_execution(execution(7, 40, 40));
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->filledQuantity, 100.0);
}

/// The list a state holds after it was given `before` and then the event telling `change`
/// (only the changed order travels, taken from `after`, the stream's list after the change).
std::vector<Order> mirrored(std::vector<Order> before, const OpenOrdersChange& change,
                            const std::vector<Order>& after) {
  AppState state;
  state.apply(OrdersUpdated{"", std::move(before)});
  OrdersUpdated event{"", {}, change.change, change.slot};
  if (change.change == OrderListChange::put) {
    EXPECT_LT(change.slot, after.size());
    if (change.slot < after.size()) event.orders.push_back(after[change.slot]);
  }
  state.apply(std::move(event));
  return state.orders;
}

TEST(OpenOrders, AnExecutionChangesAnOrderKnownFromTheSnapshot) {
  Order listed = order_from_ibkr(order_data(7), std::nullopt);
  OpenOrders orders({listed}, {OrderKey{7, 0}});
  EXPECT_EQ(orders.apply_execution(execution(8, 1, 1)), std::nullopt);
  const auto partial = orders.apply_execution(execution(7, 30, 30));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->change, OrderListChange::put);
  EXPECT_EQ(partial->slot, 0u);
  ASSERT_EQ(orders.orders().size(), 1u);
  EXPECT_EQ(orders.orders()[0].filledQuantity, 30.0);
  EXPECT_EQ(orders.orders()[0].remainingQuantity, 70.0);
  const auto full = orders.apply_execution(execution(7, 70, 100));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->change, OrderListChange::erase);
  EXPECT_TRUE(orders.orders().empty());  // filled: no longer open
}

TEST(Converters, AnExecutionAsAFill) {
  tws::ExecutionData e = execution(7, 40, 40);
  e.perm_id = 987654321;
  e.account = "DU123456";
  e.time = "20250102 09:30:01 US/Eastern";
  const Fill fill = fill_from_ibkr(e);
  EXPECT_EQ(fill, (Fill{.execId = "0000e0d5.6575a1b2.40.01",
                        .orderId = "7",
                        .permId = "987654321",
                        .account = "DU123456",
                        .symbol = "AAPL",
                        .side = "BUY",
                        .quantity = 40,
                        .price = 150.1,
                        .time = "20250102 09:30:01 US/Eastern"}));
  e.side = "SLD";
  e.perm_id = 0;
  EXPECT_EQ(fill_from_ibkr(e).side, "SELL");
  EXPECT_EQ(fill_from_ibkr(e).permId, std::nullopt);
  EXPECT_EQ(commission_from_ibkr({"x.01", 1.25, "USD", std::nullopt, std::nullopt, 0}),
            (FillCommission{"x.01", 1.25, "USD"}));
}

TEST(OrderJoin, JoinsWithTheLatestStatusAsTheConverterDoes) {
  const tws::OpenOrder data = order_data(7);
  const tws::OrderStatus first = full_status(7, "Submitted", 10);
  const tws::OrderStatus latest = full_status(7, "Filled", 100);

  OrderJoin snapshot;  // status first, then the data
  EXPECT_EQ(snapshot.on_status(first), std::nullopt);
  EXPECT_EQ(snapshot.on_status(latest), std::nullopt);
  EXPECT_EQ(snapshot.joined(data), order_from_ibkr(data, latest));

  OrderJoin stream;  // data first: each status gives the joined order at once
  EXPECT_EQ(stream.on_open_order(data), order_from_ibkr(data, std::nullopt));
  EXPECT_EQ(stream.on_status(first), order_from_ibkr(data, first));
  EXPECT_EQ(stream.on_open_order(data), order_from_ibkr(data, first));
  EXPECT_EQ(stream.on_status(latest), order_from_ibkr(data, latest));

  OrderJoin other;  // another order's status does not join
  other.on_status(full_status(8, "Filled", 100));
  EXPECT_EQ(other.joined(data), order_from_ibkr(data, std::nullopt));
}

TEST(OrderJoin, OrdersPlacedInTwsAreJoinedByTheirPermanentIds) {
  // Order id 0 for both: each status joins its own order's data only.
  tws::OpenOrder first = order_data(0);
  first.order.perm_id = 501;
  tws::OpenOrder second = order_data(0);
  second.order.perm_id = 502;
  second.contract.symbol = "AMD";
  tws::OrderStatus status = full_status(0, "Cancelled", 0);
  status.perm_id = 502;

  OrderJoin join;
  join.on_open_order(first);
  join.on_open_order(second);
  EXPECT_EQ(join.on_status(status), order_from_ibkr(second, status));
  EXPECT_EQ(join.joined(first), order_from_ibkr(first, std::nullopt));
  // A status sent before TWS gave the order its permanent id still finds an API order.
  tws::OpenOrder api = order_data(7);
  api.order.perm_id = 503;
  join.on_open_order(api);
  tws::OrderStatus early = full_status(7, "Submitted", 0);
  early.perm_id = 0;
  EXPECT_EQ(join.on_status(early), order_from_ibkr(api, early));
}

/// The stream's list as the snapshot of connect left it: an API order and two orders placed in
/// TWS itself, all known only from the snapshot (the stream has not seen their data).
OpenOrders snapshot_orders() {
  std::vector<Order> orders;
  std::vector<OrderKey> keys;
  for (const auto& [id, perm] : {std::pair{7, 501}, {0, 502}, {0, 503}}) {
    tws::OpenOrder data = order_data(id);
    data.order.perm_id = perm;
    orders.push_back(order_from_ibkr(data, std::nullopt));
    keys.push_back(order_key(data));
  }
  return OpenOrders(std::move(orders), std::move(keys));
}

struct StatusCase {
  const char* name;
  int order_id;
  std::int64_t perm_id;
  const char* word;
  double filled;
  // The list's statuses afterwards, and the fill figures of the order the status names.
  std::vector<std::string> statuses;
  std::optional<double> filled_after;
};

TEST(OpenOrders, AStatusAloneChangesAnOrderKnownFromTheSnapshot) {
  const std::vector<StatusCase> cases{
      {"partial fill by order id", 7, 0, "Submitted", 40, {"WORKING", "PENDING", "PENDING"}, 40},
      {"partial fill by permanent id",
       0,
       503,
       "Submitted",
       25,
       {"PENDING", "PENDING", "WORKING"},
       25},
      {"cancel of one placed in TWS", 0, 502, "Cancelled", 0, {"PENDING", "PENDING"}, {}},
      {"fill", 7, 501, "Filled", 100, {"PENDING", "PENDING"}, {}},
      {"another order id", 8, 0, "Cancelled", 0, {"PENDING", "PENDING", "PENDING"}, {}},
      {"order id 0 without permanent id",
       0,
       0,
       "Cancelled",
       0,
       {"PENDING", "PENDING", "PENDING"},
       {}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenOrders list = snapshot_orders();
    tws::OrderStatus status = full_status(c.order_id, c.word, c.filled);
    status.perm_id = c.perm_id;
    const std::vector<Order> before = list.orders();
    const auto change = list.apply_status(status);
    std::vector<std::string> statuses;
    std::optional<double> filled_after;
    for (const Order& o : list.orders()) {
      statuses.push_back(o.status.value_or("-"));
      if (o.status == "WORKING") filled_after = o.filledQuantity;
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(filled_after, c.filled_after);
    EXPECT_EQ(change.has_value(), statuses.size() < 3 || filled_after.has_value());
    if (change) {
      EXPECT_EQ(mirrored(before, *change, list.orders()), list.orders());
    }
  }
}

TEST(OpenOrders, EachChangeIsOneTheStateMakesToTheSameList) {
  // Data of new orders, of listed ones and of finished ones, in a sequence that appends,
  // replaces in the middle, takes out of the middle and of the end.
  OpenOrders list = snapshot_orders();
  std::vector<Order> held = list.orders();
  const auto version = [](int id, std::int64_t perm, const char* status) {
    tws::OpenOrder data = order_data(id);
    data.order.perm_id = perm;
    data.state.status = status;
    return data;
  };
  const tws::OpenOrder steps[] = {
      version(9, 601, "Submitted"),  // new: joins the end
      version(0, 502, "Submitted"),  // listed, in the middle
      version(0, 502, "Cancelled"),  // out of the middle
      version(10, 602, "Filled"),    // finished, never listed: no change
      version(9, 601, "Filled"),     // out of the end
      version(7, 501, "Inactive"),   // rejected orders stay listed
  };
  for (const tws::OpenOrder& step : steps) {
    SCOPED_TRACE(std::to_string(step.order_id) + " " + step.state.status);
    const auto change = list.update(order_key(step), order_from_ibkr(step, std::nullopt));
    if (!change) {
      EXPECT_EQ(list.orders(), held);
      continue;
    }
    held = mirrored(std::move(held), *change, list.orders());
    EXPECT_EQ(held, list.orders());
  }
  EXPECT_EQ(held.size(), 2u);
}

TEST(OrderJoin, ForgetsAFinishedOrderAndNothingElse) {
  OrderJoin join;
  tws::OpenOrder api = order_data(7);
  api.order.perm_id = 0;  // the permanent id comes with the status
  join.on_open_order(api);
  tws::OpenOrder other = order_data(8);
  join.on_open_order(other);
  tws::OrderStatus filled = full_status(7, "Filled", 100);
  filled.perm_id = 701;
  ASSERT_TRUE(join.on_status(filled).has_value());
  EXPECT_EQ(join.size(), 2u);

  // By the permanent id learnt late: the order id's entry goes too.
  join.forget(OrderKey{0, 701});
  EXPECT_EQ(join.size(), 1u);
  EXPECT_EQ(join.data_of(OrderKey{7, 0}), nullptr);
  EXPECT_EQ(join.on_status(filled), std::nullopt);  // no data any more
  ASSERT_NE(join.data_of(OrderKey{8, 0}), nullptr);
  tws::OrderStatus working = full_status(8, "Submitted", 1);
  working.perm_id = 801;
  EXPECT_EQ(join.on_status(working), order_from_ibkr(other, working));
  join.forget(OrderKey{99, 0});  // an order it never knew: nothing happens
  EXPECT_EQ(join.size(), 2u);    // 8, and the status of 7 kept for later
}

}  // namespace
}  // namespace velmo::ibkr
