// Joining an order's data with its latest status: the join keeps only part of a status, and must
// still give what the converter gives for the whole message.
#include "ibkr/decode/order_join.h"

#include <gtest/gtest.h>

#include "ibkr/decode/convert.h"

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

}  // namespace
}  // namespace velmo::ibkr
