// How the simulated gateway answers orders: fills at the quote, resting orders, rejections with
// the gateway's reasons, partial fills and refused cancels, read back with our own decoder.
#include <gtest/gtest.h>
#include <tws/decoder.h>
#include <tws/field_writer.h>
#include <velmo/sim/sim_gateway.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/paper_scenario.h"
#include "support/raw_client.h"

namespace velmo::sim {
namespace {

using testing::Fields;
using testing::quiet_paper;
using testing::RawClient;
using namespace std::chrono_literals;

// The paper scenario's quotes: AAPL bid 185.5 / ask 185.52, MSFT bid 420.1 / ask 420.15; TSLA
// has none (last price 251.35). DU1234567 holds 100 AAPL and has 109406.33 of available funds.

struct Placed {
  std::string symbol = "AAPL";
  std::string action = "BUY";
  std::string quantity = "10";
  std::string type = "MKT";
  std::string limit;  // empty: none
  std::string ref = "velmo-00112233445566ff";
};

/// A PLACE_ORDER of a 176 client (115 fields) for DU1234567.
Fields place_order(int id, const Placed& p) {
  Fields f(115);
  f[0] = "3";
  f[1] = std::to_string(id);
  f[2] = "0";
  f[3] = p.symbol;
  f[4] = "STK";
  f[9] = "SMART";
  f[11] = "USD";
  f[16] = p.action;
  f[17] = p.quantity;
  f[18] = p.type;
  f[19] = p.limit;
  f[21] = "DAY";
  f[23] = "DU1234567";
  f[26] = p.ref;
  return f;
}

std::string number(double value) { return tws::format_double(value); }

/// The line of one message (see trace).
struct TraceLine {
  bool all;
  std::string operator()(const tws::OrderStatus& m) const {
    std::string line = m.status + " " + number(m.filled) + "/" + number(m.remaining);
    if (m.avg_fill_price > 0) line += " @" + number(m.avg_fill_price);
    return line;
  }
  std::string operator()(const tws::ExecutionData& m) const {
    std::string line = "fill " + m.side + " " + number(m.shares) + "@" + number(m.price) + " cum " +
                       number(m.cum_qty) + " avg " + number(m.avg_price);
    return all ? line + " ref=" + m.order_ref : line;
  }
  std::string operator()(const tws::ErrorMessage& m) const {
    return std::to_string(m.code) + " " + m.message;
  }
  std::string operator()(const tws::OpenOrder& m) const {
    return all ? "open " + m.state.status + " ref=" + m.order.order_ref : "";
  }
  std::string operator()(const tws::CommissionReport& m) const {
    return all ? "commission " + number(m.commission) + " " + m.currency : "";
  }
  std::string operator()(const tws::PositionData& m) const {
    return "position " + m.contract.symbol + " " + number(m.position);
  }
  std::string operator()(const auto&) const { return ""; }  // quotes and the like
};

/// One line per message of an order's life: statuses with their fill figures, fills, errors,
/// positions. OPEN_ORDER and COMMISSION_REPORT are left out (empty) unless `all`; other
/// messages (quotes) always.
std::string trace(const Fields& fields, bool all = false) {
  std::string payload;
  for (const auto& field : fields) {
    payload += field;
    payload += '\0';
  }
  auto decoded = tws::decode_message(payload);
  if (!decoded || !*decoded) return "undecoded " + (fields.empty() ? "" : fields[0]);
  return std::visit(TraceLine{all}, **decoded);
}

class GatewayOrders : public ::testing::Test {
 protected:
  void start(Scenario scenario = quiet_paper()) {
    auto started = SimGateway::start(std::move(scenario), {0, Fault::none});
    ASSERT_TRUE(started.has_value()) << started.error();
    gateway_ = std::move(*started);
    client_ = std::make_unique<RawClient>(gateway_->port());
    ASSERT_TRUE(client_->connected());
    client_->start(3);
  }

  /// Everything the gateway answers to `request`: a CURRENT_TIME asked right after ends it.
  std::vector<std::string> answer(const Fields& request, bool all = false) {
    client_->send(request);
    client_->send({"49", "1"});
    std::vector<std::string> lines;
    const auto frames = client_->read_until("49");
    EXPECT_TRUE(!frames.empty() && frames.back()[0] == "49") << "the answer did not end";
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      if (auto line = trace(frames[i], all); !line.empty()) lines.push_back(std::move(line));
    }
    return lines;
  }

  /// DU1234567's position in `symbol`, as REQ_POSITIONS lists it ("" when none).
  std::string position(const std::string& symbol) {
    client_->send({"61", "1"});
    std::string quantity;
    for (const auto& f : client_->read_until("62")) {
      if (f[0] == "61" && f[2] == "DU1234567" && f[4] == symbol) quantity = f[14];
    }
    client_->send({"64", "1"});
    return quantity;
  }

  std::unique_ptr<SimGateway> gateway_;
  std::unique_ptr<RawClient> client_;
};

constexpr const char* kFundsReason =
    "201 Order rejected - reason:YOUR ORDER IS NOT ACCEPTED. IN ORDER TO OBTAIN THE DESIRED "
    "POSITION YOUR AVAILABLE FUNDS [109406.33 USD] MUST EXCEED THE ORDER VALUE ";

// The whole life of a marketable order: each state change is OPEN_ORDER then ORDER_STATUS,
// the fill is EXECUTION_DATA and COMMISSION_REPORT, and the orderRef comes back in both.
TEST_F(GatewayOrders, AMarketOrderIsSubmittedAndFillsAtTheAsk) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(answer(place_order(101, {}), true),
            (std::vector<std::string>{
                "open PreSubmitted ref=velmo-00112233445566ff",
                "PreSubmitted 0/10",
                "open Submitted ref=velmo-00112233445566ff",
                "Submitted 0/10",
                "fill BOT 10@185.52 cum 10 avg 185.52 ref=velmo-00112233445566ff",
                "open Filled ref=velmo-00112233445566ff",
                "Filled 10/0 @185.52",
                "commission 1 USD",
            }));
  EXPECT_EQ(position("AAPL"), "110");
  // A filled order is over: its cancel is refused, naming the state.
  EXPECT_EQ(answer({"4", "1", "101", ""}),
            (std::vector<std::string>{"10148 OrderId 101 that needs to be cancelled cannot be "
                                      "cancelled, state: Filled."}));
}

struct PlaceCase {
  const char* name;
  std::function<void(Scenario&)> knobs;
  Placed order;
  std::vector<std::string> answer;
};

class GatewayPlacement : public GatewayOrders, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(GatewayPlacement, AnswersAsAGatewayDoes) {
  const PlaceCase& c = GetParam();
  Scenario scenario = quiet_paper();
  if (c.knobs) c.knobs(scenario);
  ASSERT_NO_FATAL_FAILURE(start(std::move(scenario)));
  EXPECT_EQ(answer(place_order(101, c.order)), c.answer);
}

const std::vector<std::string> kRestingBuy{"PreSubmitted 0/10", "Submitted 0/10"};

INSTANTIATE_TEST_SUITE_P(
    Table, GatewayPlacement,
    ::testing::Values(
        PlaceCase{"MarketSellAtTheBid",
                  nullptr,
                  {.action = "SELL", .quantity = "4"},
                  {"PreSubmitted 0/4", "Submitted 0/4", "fill SLD 4@185.5 cum 4 avg 185.5",
                   "Filled 4/0 @185.5"}},
        PlaceCase{"LimitBuyAtTheAskFills",
                  nullptr,
                  {.type = "LMT", .limit = "185.52"},
                  {"PreSubmitted 0/10", "Submitted 0/10", "fill BOT 10@185.52 cum 10 avg 185.52",
                   "Filled 10/0 @185.52"}},
        // Through the quote: the ask, not the limit.
        PlaceCase{"LimitBuyThroughTheAskFillsAtTheAsk",
                  nullptr,
                  {.type = "LMT", .limit = "190"},
                  {"PreSubmitted 0/10", "Submitted 0/10", "fill BOT 10@185.52 cum 10 avg 185.52",
                   "Filled 10/0 @185.52"}},
        PlaceCase{"LimitSellThroughTheBidFillsAtTheBid",
                  nullptr,
                  {.action = "SELL", .quantity = "5", .type = "LMT", .limit = "180.05"},
                  {"PreSubmitted 0/5", "Submitted 0/5", "fill SLD 5@185.5 cum 5 avg 185.5",
                   "Filled 5/0 @185.5"}},
        PlaceCase{
            "LimitBuyBelowTheAskRests", nullptr, {.type = "LMT", .limit = "185.51"}, kRestingBuy},
        PlaceCase{"LimitSellAboveTheBidRests",
                  nullptr,
                  {.action = "SELL", .type = "LMT", .limit = "185.51"},
                  kRestingBuy},
        PlaceCase{"MarketWithoutAQuoteFillsAtTheLastPrice",
                  nullptr,
                  {.symbol = "TSLA", .quantity = "2"},
                  {"PreSubmitted 0/2", "Submitted 0/2", "fill BOT 2@251.35 cum 2 avg 251.35",
                   "Filled 2/0 @251.35"}},
        PlaceCase{"MarketClosedKeepsALimitPreSubmitted",
                  [](Scenario& s) { s.order_handling.market_closed = true; },
                  {.type = "LMT", .limit = "150"},
                  {"PreSubmitted 0/10"}},
        PlaceCase{"MarketClosedFillsNothing",
                  [](Scenario& s) { s.order_handling.market_closed = true; },
                  {},
                  {"PreSubmitted 0/10"}},
        PlaceCase{"MarketOrdersMayRestToo",
                  [](Scenario& s) { s.order_handling.market = "submit"; },
                  {},
                  kRestingBuy},
        PlaceCase{"PartialFillLeavesTheRestWorking",
                  [](Scenario& s) { s.order_handling.available_at_quote = 4; },
                  {},
                  {"PreSubmitted 0/10", "Submitted 0/10", "fill BOT 4@185.52 cum 4 avg 185.52",
                   "Submitted 4/6 @185.52"}},
        // 590 * 185.52 = 109456.80: over the funds by a little.
        PlaceCase{"OverTheAvailableFunds",
                  nullptr,
                  {.quantity = "590"},
                  {std::string(kFundsReason) + "[109456.80 USD]", "Inactive 0/590"}},
        PlaceCase{"JustWithinTheAvailableFunds",
                  nullptr,
                  {.quantity = "589"},
                  {"PreSubmitted 0/589", "Submitted 0/589",
                   "fill BOT 589@185.52 cum 589 avg 185.52", "Filled 589/0 @185.52"}},
        // A limit is worth its limit: 600 * 185 = 111000.
        PlaceCase{"RestingLimitOverTheFunds",
                  nullptr,
                  {.quantity = "600", .type = "LMT", .limit = "185"},
                  {std::string(kFundsReason) + "[111000.00 USD]", "Inactive 0/600"}},
        // Selling the 100 held needs no funds; only what a sell opens beyond them counts:
        // (700 - 100) * 185.5 = 111300.
        PlaceCase{"SellingWhatIsHeldNeedsNoFunds",
                  nullptr,
                  {.action = "SELL", .quantity = "100"},
                  {"PreSubmitted 0/100", "Submitted 0/100", "fill SLD 100@185.5 cum 100 avg 185.5",
                   "Filled 100/0 @185.5"}},
        PlaceCase{"ShortingBeyondTheHoldingNeedsFunds",
                  nullptr,
                  {.action = "SELL", .quantity = "700"},
                  {std::string(kFundsReason) + "[111300.00 USD]", "Inactive 0/700"}},
        PlaceCase{"InsufficientFundsForced",
                  [](Scenario& s) { s.order_handling.insufficient_funds = true; },
                  {.quantity = "1", .type = "LMT", .limit = "150"},
                  {std::string(kFundsReason) + "[150.00 USD]", "Inactive 0/1"}},
        PlaceCase{"LimitOffTheMinimumTick",
                  nullptr,
                  {.type = "LMT", .limit = "150.255"},
                  {"110 The price does not conform to the minimum price variation for this "
                   "contract."}},
        PlaceCase{"LimitOnACoarserTick",
                  [](Scenario& s) { s.contracts[0].min_tick = 0.05; },
                  {.type = "LMT", .limit = "150.12"},
                  {"110 The price does not conform to the minimum price variation for this "
                   "contract."}},
        PlaceCase{"LimitOnTheCoarserTick",
                  [](Scenario& s) { s.contracts[0].min_tick = 0.05; },
                  {.type = "LMT", .limit = "150.15"},
                  kRestingBuy},
        PlaceCase{"NoQuantity",
                  nullptr,
                  {.quantity = "0"},
                  {"201 Order rejected - reason:Invalid order size."}},
        PlaceCase{"NegativeQuantity",
                  nullptr,
                  {.quantity = "-5"},
                  {"201 Order rejected - reason:Invalid order size."}},
        PlaceCase{"UnknownSymbol",
                  nullptr,
                  {.symbol = "NOSUCH"},
                  {"200 No security definition has been found for the request"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The quotes move: a fill is at the quote last sent, not the first one.
TEST_F(GatewayOrders, FillsFollowTheQuoteOfTheMoment) {
  Scenario scenario = quiet_paper();
  // After the first quote the second comes four times in a row: the cancel below stops the
  // quotes long before the first would come again.
  scenario.quotes.interval_ms = 50;
  ASSERT_FALSE(scenario.quotes.symbols.empty());
  ASSERT_EQ(scenario.quotes.symbols[0].symbol, "AAPL");
  for (int i = 0; i < 4; ++i) {
    scenario.quotes.symbols[0].ticks.push_back({185.6, 185.61, 185.6, 100, 100, 100});
  }
  ASSERT_NO_FATAL_FAILURE(start(std::move(scenario)));
  client_->send({"1",     "11", "1",   "0", "AAPL", "STK", "", "0.0", "",  "",
                 "SMART", "",   "USD", "",  "",     "0",   "", "0",   "0", ""});
  // The first quote's ask, then the second's.
  bool moved = false;
  for (int i = 0; i < 50 && !moved; ++i) {
    for (const auto& f : client_->read_until("1", 1s)) {
      if (f[0] == "1" && f[3] == "2" && f[4] == "185.61") moved = true;
    }
  }
  ASSERT_TRUE(moved) << "the second quote did not come";
  client_->send({"2", "1", "1"});  // no more quotes, so only the order's answer follows
  const auto lines = answer(place_order(101, {.quantity = "1"}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"PreSubmitted 0/1", "Submitted 0/1",
                                      "fill BOT 1@185.61 cum 1 avg 185.61", "Filled 1/0 @185.61"}));
}

// A partial fill's rest fills later at the same price, moving the position twice; an order
// whose rest does not fill can still be cancelled, keeping what filled.
TEST_F(GatewayOrders, TheRestOfAPartialFillFillsLaterOrIsCancelled) {
  Scenario scenario = quiet_paper();
  scenario.order_handling.available_at_quote = 4;
  scenario.order_handling.rest_fills_after_ms = 50;
  ASSERT_NO_FATAL_FAILURE(start(std::move(scenario)));
  client_->send({"61", "1"});
  client_->read_until("62");
  client_->send(place_order(101, {}));
  std::vector<std::string> lines;
  // The first fill and the rest, each with the position after it.
  for (int positions = 0; positions < 2;) {
    const auto frames = client_->read_until("61");
    ASSERT_FALSE(frames.empty()) << "the rest did not fill; so far: "
                                 << ::testing::PrintToString(lines);
    for (const auto& f : frames) {
      if (auto line = trace(f); !line.empty()) lines.push_back(line);
      if (f[0] == "61") ++positions;
    }
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"PreSubmitted 0/10", "Submitted 0/10",
                                      "fill BOT 4@185.52 cum 4 avg 185.52", "Submitted 4/6 @185.52",
                                      "position AAPL 104", "fill BOT 6@185.52 cum 10 avg 185.52",
                                      "Filled 10/0 @185.52", "position AAPL 110"}));
  client_->send({"62", "1"});

  Scenario never = quiet_paper();
  never.order_handling.available_at_quote = 4;
  ASSERT_NO_FATAL_FAILURE(start(std::move(never)));
  answer(place_order(101, {}));
  EXPECT_EQ(answer({"4", "1", "101", ""}),
            (std::vector<std::string>{"PendingCancel 4/6 @185.52", "Cancelled 4/6 @185.52",
                                      "202 Order Canceled - reason:"}));
  EXPECT_EQ(position("AAPL"), "104");
}

// What a cancel of an order that never worked gets: a rejected order is in its final state, an
// order refused before it existed is not known at all.
TEST_F(GatewayOrders, CancelsOfRejectedOrdersAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  answer(place_order(101, {.quantity = "1000"}));               // funds: Inactive
  answer(place_order(102, {.symbol = "NOSUCH"}));               // 200
  answer(place_order(103, {.type = "LMT", .limit = "1.001"}));  // 110
  const struct {
    const char* id;
    std::string answer;
  } cases[] = {
      {"101", "10148 OrderId 101 that needs to be cancelled cannot be cancelled, state: Inactive."},
      {"102", "10147 OrderId 102 that needs to be cancelled is not found."},
      {"103", "10147 OrderId 103 that needs to be cancelled is not found."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer({"4", "1", c.id, ""}), (std::vector<std::string>{c.answer})) << c.id;
  }
  // The ids are used all the same: the next valid one is above them.
  client_->send({"8", "1", "1"});
  EXPECT_EQ(client_->read_frame().fields, (Fields{"9", "1", "104"}));
}

TEST(GatewayOrderKnobs, AreReadFromTheScenarioFile) {
  const auto scenario = parse_scenario(R"({"order_handling": {
    "market_closed": true, "available_at_quote": 4, "rest_fills_after_ms": 250,
    "insufficient_funds": true},
    "open_orders": [{"order_id": 5, "contract": {"symbol": "AAPL"}, "order_ref": "velmo-1"}]})");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  const OrderHandling& h = scenario->order_handling;
  EXPECT_TRUE(h.market_closed);
  EXPECT_EQ(h.available_at_quote, 4);
  EXPECT_EQ(h.rest_fills_after_ms, 250);
  EXPECT_TRUE(h.insufficient_funds);
  EXPECT_EQ(h.market, "fill");
  EXPECT_EQ(h.limit, "submit");
  EXPECT_EQ(scenario->open_orders[0].order_ref, "velmo-1");

  for (const char* bad : {R"({"order_handling": {"available_at_quote": -1}})",
                          R"({"order_handling": {"rest_fills_after_ms": -5}})",
                          R"({"order_handling": {"market_closed": "yes"}})"}) {
    const auto refused = parse_scenario(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_NE(refused.error().find("order_handling"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace velmo::sim
