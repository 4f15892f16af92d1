// How the simulated DXtrade platform executes orders, on its JSON records without a server:
// what trades at the quote, what a fill does to a position and to the metrics, and which limit
// prices keep an instrument's tick.
#include <gtest/gtest.h>

#include "matching.h"

namespace velmo::sim::dxtrade::matching {
namespace {

// Calls the matching functions one by one on small JSON records. marketable_part picks how much of
// an order trades and at what price; record_fill writes such a fill into the order, while
// apply_to_positions and apply_to_metrics carry it into the account. Fill quantities are signed
// throughout, positive for a buy and negative for a sell, and the expected costs follow that sign.
// Each test builds its own records, so no state passes between them.
Json quote(double bid, double ask, std::optional<double> bid_size = std::nullopt,
           std::optional<double> ask_size = std::nullopt) {
  Json q = {{"symbol", "X"}, {"bid", bid}, {"ask", ask}};
  if (bid_size) q["bidSize"] = *bid_size;
  if (ask_size) q["askSize"] = *ask_size;
  return q;
}

// An absent limit leaves the key out instead of storing null. There is no total quantity either,
// so the rows built here depend on the remaining quantity alone.
Json order(std::string side, std::string type, double remaining,
           std::optional<double> limit = std::nullopt) {
  Json o = {{"side", side}, {"type", type}, {"remainingQuantity", remaining}};
  if (limit) o["limitPrice"] = *limit;
  return o;
}

TEST(MarketablePart, TradesAtTheQuoteUpToItsSize) {
  struct Case {
    std::string what;
    Json order;
    std::optional<Json> quote;
    std::optional<double> quantity;  // signed; none: nothing trades
    // Rows where nothing trades leave this at zero; the loop moves on before comparing it.
    double price = 0;
  };
  // A quote without sizes sets no cap, but a size of 0 means that nothing trades. With sizes 7 and
  // 30, a buy of 50 takes the ask's 30 and a sell of 50 takes the bid's 7, giving -7. A limit only
  // decides whether the order trades: the sell limit at 9 still gets the bid's 9.9.
  const Case cases[] = {
      {"market buy at the ask", order("BUY", "MARKET", 10), quote(9.9, 10), 10, 10},
      {"market sell at the bid", order("SELL", "MARKET", 10), quote(9.9, 10), -10, 9.9},
      {"buy limit at the ask", order("BUY", "LIMIT", 5, 10), quote(9.9, 10), 5, 10},
      {"buy limit a cent under", order("BUY", "LIMIT", 5, 9.99), quote(9.9, 10), std::nullopt},
      {"sell limit through the bid", order("SELL", "LIMIT", 5, 9), quote(9.9, 10), -5, 9.9},
      {"sell limit above the bid", order("SELL", "LIMIT", 5, 9.95), quote(9.9, 10), std::nullopt},
      {"limit without a price", order("BUY", "LIMIT", 5), quote(9.9, 10), std::nullopt},
      {"size at the ask", order("BUY", "MARKET", 50), quote(9.9, 10, 7, 30), 30, 10},
      {"size at the bid", order("SELL", "MARKET", 50), quote(9.9, 10, 7, 30), -7, 9.9},
      {"nothing at the ask", order("BUY", "MARKET", 50), quote(9.9, 10, 7, 0), std::nullopt},
      {"stop orders wait", order("SELL", "STOP", 5), quote(9.9, 10), std::nullopt},
      {"no quote", order("BUY", "MARKET", 5), std::nullopt, std::nullopt},
      {"a record without a side sells by its sign",
       Json{{"type", "MARKET"}, {"quantity", -5}, {"remainingQuantity", 5}}, quote(9.9, 10), -5,
       9.9},
      {"nothing left", order("BUY", "MARKET", 0), quote(9.9, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fill = marketable_part(c.order, c.quote);
    // Has to be an ASSERT: past this point both optionals are dereferenced, which needs them to
    // agree.
    ASSERT_EQ(fill.has_value(), c.quantity.has_value());
    if (!fill) continue;
    EXPECT_EQ(fill->quantity, *c.quantity);
    EXPECT_EQ(fill->price, c.price);
  }
}

TEST(RecordFill, AveragesOverPartsAndCompletesWhenNothingRemains) {
  // The single leg starts as an empty object, so its figures checked at the end must have been
  // written by record_fill.
  Json o = {{"side", "BUY"},       {"type", "MARKET"},
            {"quantity", 50},      {"version", 1},
            {"filledQuantity", 0}, {"remainingQuantity", 50},
            {"averagePrice", 0},   {"legs", Json::array({Json::object()})}};
  record_fill(o, {30, 10}, 7);
  EXPECT_EQ(o["status"], "PARTIALLY_FILLED");
  EXPECT_EQ(o["finalStatus"], false);
  EXPECT_EQ(o["remainingQuantity"], 20);
  // The average is weighted by quantity: (30 × 10 + 20 × 11) / 50 = 10.4. The version goes up by
  // one for each fill, from 1 to 3, and the last argument becomes the time of the last fill.
  record_fill(o, {20, 11}, 8);
  EXPECT_EQ(o["status"], "COMPLETED");
  EXPECT_EQ(o["finalStatus"], true);
  EXPECT_EQ(o["filledQuantity"], 50);
  EXPECT_EQ(o["remainingQuantity"], 0);
  EXPECT_DOUBLE_EQ(o["averagePrice"].get<double>(), 10.4);
  EXPECT_EQ(o["version"], 3);
  EXPECT_EQ(o["lastFillTime"], 8);
  EXPECT_EQ(o["legs"][0]["filledQuantity"], 50);
  EXPECT_EQ(o["legs"][0]["averagePrice"], o["averagePrice"]);
}

// A fill grows a position at a new average, shrinks it at the same cost a share, closes it at
// zero, or turns it over at the fill's price; without one it opens one.
TEST(ApplyToPositions, GrowShrinkCloseAndTurnOver) {
  struct Case {
    std::string what;
    // The cost is the total for the position and carries the sign of the quantity, so a short of
    // 50 at 10 costs -500.
    double held, cost;
    Fill fill;
    std::optional<double> quantity;  // none: the position left
    double new_cost = 0, basis = 0;
  };
  // Growing adds the fill: 1000 + 50 × 13 = 1650, and 1650 / 150 = 11. Shrinking ignores the
  // fill's price: 60 shares stay at 10 each, so 600. Selling 150 out of 100 closes the long and
  // leaves -50 priced wholly at 13, so -650.
  const Case cases[] = {
      {"buy more", 100, 1000, {50, 13}, 150, 1650, 11},
      {"sell some", 100, 1000, {-40, 13}, 60, 600, 10},
      {"sell all", 100, 1000, {-100, 13}, std::nullopt},
      {"sell past zero", 100, 1000, {-150, 13}, -50, -650, 13},
      {"cover a short in part", -50, -500, {20, 9}, -30, -300, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountSpec account;
    account.id = "A";
    account.positions = Json::array({Json{{"positionKey", {{"positionCode", "X-L1"}}},
                                          {"quantity", c.held},
                                          {"cost", c.cost},
                                          {"costBasis", c.cost / c.held},
                                          {"symbol", "X"}}});
    // The position code equals the one in the record's key, which ties the fill to the held
    // position.
    apply_to_positions(account, "X", "X-L1", 7, c.fill, 90001, 5);
    if (!c.quantity) {
      // A position that reaches zero is removed, not kept with a zero quantity.
      EXPECT_TRUE(account.positions.empty());
      continue;
    }
    ASSERT_EQ(account.positions.size(), 1u);
    const Json& p = account.positions[0];
    EXPECT_EQ(p["quantity"].get<double>(), *c.quantity);
    EXPECT_DOUBLE_EQ(p["cost"].get<double>(), c.new_cost);
    EXPECT_DOUBLE_EQ(p["costBasis"].get<double>(), c.basis);
    EXPECT_EQ(p["modifiedTime"], 5);
  }

  AccountSpec empty;
  empty.id = "A";
  // Without a position code a new one is made from the symbol and the number passed next to last,
  // here X-90002. The opening sell is stored as a short with cost -5 × 20 = -100.
  apply_to_positions(empty, "X", std::nullopt, 3004, {-5, 20}, 90002, 5);
  ASSERT_EQ(empty.positions.size(), 1u);
  EXPECT_EQ(empty.positions[0]["positionKey"],
            (Json{{"instrumentId", 3004}, {"positionCode", "X-90002"}}));
  EXPECT_EQ(empty.positions[0]["quantity"], -5);
  EXPECT_EQ(empty.positions[0]["cost"], -100.0);
}

TEST(Metrics, ABuySpendsTheFundsASellBringsThemBack) {
  AccountSpec account;
  account.metrics = Json{{"availableFunds", 1000.0}, {"cashWithoutLoan", 500.0}, {"equity", 9.0}};
  // The trade is worth 3 × 10.1 = 30.3, which leaves both cash figures by the same amount; equity
  // must stay as it was.
  apply_to_metrics(account, {3, 10.1});
  EXPECT_DOUBLE_EQ((*account.metrics)["availableFunds"].get<double>(), 969.7);
  EXPECT_DOUBLE_EQ((*account.metrics)["cashWithoutLoan"].get<double>(), 469.7);
  EXPECT_EQ((*account.metrics)["equity"], 9.0);
  // Brings the funds back to 1000, the figure that the two limit checks below rely on.
  apply_to_metrics(account, {-3, 10.1});
  EXPECT_DOUBLE_EQ((*account.metrics)["availableFunds"].get<double>(), 1000.0);
  EXPECT_EQ(insufficient_funds(account, 1000.0), std::nullopt) << "exactly the funds is enough";
  EXPECT_EQ(insufficient_funds(account, 1000.01),
            "Insufficient funds: the order needs 1000.01, 1000.00 available");
  EXPECT_EQ(insufficient_funds(AccountSpec{}, 1e12), std::nullopt) << "no figure, no check";
}

TEST(PriceIncrement, LimitPricesKeepTheInstrumentsTick) {
  struct Case {
    double increment, price;
    bool valid;
  };
  // Prices are binary fractions, so the check needs some tolerance: 0.3 / 0.1 comes out just below
  // 3, yet 0.3 must pass. It must not be too loose either, since 150.255 lies half a tick off and
  // is refused. The row at 1000000.75 tests the same at a large price.
  const Case cases[] = {
      {0.01, 150.25, true}, {0.01, 150.255, false}, {0.01, 0.3, true}, {0.01, 1.005, false},
      {0.05, 117.85, true}, {0.05, 117.83, false},  {0.1, 0.3, true},  {0.25, 1e6 + 0.75, true},
      {1, 42, true},        {1, 42.5, false},
  };
  for (const Case& c : cases) {
    // The price is dumped as JSON because std::to_string would round it to six decimals.
    SCOPED_TRACE(std::to_string(c.increment) + " " + Json(c.price).dump());
    const Json instrument = {{"symbol", "X"}, {"priceIncrement", c.increment}};
    EXPECT_EQ(!price_increment_problem(instrument, c.price).has_value(), c.valid);
  }
  // A missing increment and a zero one both mean no tick rule, so a price of any precision passes.
  EXPECT_EQ(price_increment_problem(Json{{"symbol", "X"}}, 1.2345), std::nullopt);
  EXPECT_EQ(price_increment_problem(Json{{"symbol", "X"}, {"priceIncrement", 0}}, 1.2345),
            std::nullopt);
}

}  // namespace
}  // namespace velmo::sim::dxtrade::matching
