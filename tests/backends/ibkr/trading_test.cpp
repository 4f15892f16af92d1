// The trading and lookup operations of IbkrHandle against the simulated gateway, checked by
// what the gateway received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tws/message_ids.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "ibkr/api/handle.h"
#include "sim_session.h"
#include "velmo/ibkr/connect.h"

namespace velmo::ibkr {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// Positions in a PLACE_ORDER message (the message id is field 0).
constexpr std::size_t kOrderIdField = 1, kSymbolField = 3, kSecTypeField = 4, kExchangeField = 9,
                      kCurrencyField = 11, kActionField = 16, kQuantityField = 17,
                      kOrderTypeField = 18, kLimitPriceField = 19, kTifField = 21,
                      kAccountField = 23, kOrderRefField = 26;

/// "velmo-" and 16 lower-case hexadecimal digits.
bool is_order_ref(const std::string& text) {
  // The size test comes first because && stops there for a short text, so begin() + 6 never passes
  // the end. The 22 is the 6 characters of the prefix plus 16 digits; an upper-case "A" among the
  // digits fails.
  return text.size() == 22 && text.starts_with("velmo-") &&
         std::all_of(text.begin() + 6, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each test gets a new gateway and a new session from SetUp, so order ids start again at 101 and
// the counts of received messages hold nothing from another test. Expectations such as "Order 101
// submitted" depend on that.
class IbkrTrading : public testing::Test {
 protected:
  // The ASSERT macros only return from this function. GoogleTest then skips the test body but
  // still runs TearDown, which may find the fixture half built.
  void SetUp() override {
    gateway_ = start_gateway(paper_scenario());
    ASSERT_TRUE(gateway_);
    auto session = connect(ibkr_config(gateway_->port()));
    ASSERT_TRUE(session) << session.error().to_string();
    // The tests call the concrete handle directly. The cast gives null when the session holds
    // another kind of handle, and the next assertion stops the test before anything dereferences
    // it.
    handle_ = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
    ASSERT_TRUE(handle_);
  }
  void TearDown() override {
    // The handle is still null when SetUp stopped early, for instance because connect failed.
    if (handle_) handle_->disconnect();
  }

  // Sends an order in the text form, with symbol, position effect and instrument id fixed so that
  // a test varies only what it is about. The result is returned unchecked, which lets the same
  // helper serve accepted and refused orders.
  std::expected<std::string, Error> place(const std::string& side, const std::string& type,
                                          std::optional<double> price, const std::string& tif,
                                          double quantity = 10) {
    return handle_->place_order("AAPL", side, quantity, type, price, tif, "OPEN", "265598");
  }

  /// The fields of the last PLACE_ORDER the gateway received, once it has received `count`.
  std::vector<std::string> last_place_order(std::size_t count = 1) {
    // An EXPECT is used because ASSERT macros work only in functions returning void. The count is
    // the total since the gateway started, not since the last call: a test's third order needs 3,
    // as a smaller count is already met by the earlier orders and could yield the wrong message.
    EXPECT_TRUE(gateway_->wait_for_received(tws::out::kPlaceOrder, kWait, count))
        << "the gateway did not receive order " << count;
    auto placed = gateway_->received(tws::out::kPlaceOrder);
    return placed.empty() ? std::vector<std::string>{} : placed.back().fields;
  }

  // Declared before the handle, so it is destroyed after it: members go in reverse order, and the
  // fixture drops its handle while the gateway still exists.
  std::unique_ptr<sim::SimGateway> gateway_;
  std::shared_ptr<IbkrHandle> handle_;
};

// One row pairs the typed values of a request with the words expected on the wire. A market order
// expects an empty limit field even when the row carries a price.
struct PlaceCase {
  const char* name;
  OrderSide side;
  OrderType type;
  std::optional<double> price;
  TimeInForce tif;
  std::string action, tws_type, limit_field, tws_tif;
};

// Inherits the fixture, so every row runs against its own gateway and sees the ids 101, 102 and
// 103 for its three orders.
class IbkrPlaceOrder : public IbkrTrading, public testing::WithParamInterface<PlaceCase> {};

// The typed request goes out with TWS's words and an orderRef of its own, which submit_order
// names with the order id; the same order given as texts sends the same fields but for the id
// and the orderRef, so a caller of the text form sees the wire of before the typed request.
TEST_P(IbkrPlaceOrder, SendsAStockOrderForTheCurrentAccount) {
  const PlaceCase& c = GetParam();
  const OrderRequest request{.symbol = "AAPL",
                             .side = c.side,
                             .quantity = 10,
                             .type = c.type,
                             .limit_price = c.price,
                             .time_in_force = c.tif,
                             .position_effect = "OPEN",
                             .instrument_id = "265598"};
  const auto placed = handle_->submit_order(request);
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->order_id, "101");
  EXPECT_EQ(placed->answer, "Order 101 submitted");
  // Kept as a copy for the whole test: the text form of the order is compared with these fields
  // further down.
  const auto fields = last_place_order();
  // The orderRef position, 26, is the highest one read here, so this single check for at least 27
  // fields covers all the indexing below.
  ASSERT_GT(fields.size(), kOrderRefField);
  EXPECT_TRUE(is_order_ref(fields[kOrderRefField])) << fields[kOrderRefField];
  EXPECT_EQ(placed->order_ref, fields[kOrderRefField]);
  EXPECT_EQ(fields[kOrderIdField], "101");
  EXPECT_EQ(fields[kSymbolField], "AAPL");
  EXPECT_EQ(fields[kSecTypeField], "STK");
  EXPECT_EQ(fields[kExchangeField], "SMART");
  EXPECT_EQ(fields[kCurrencyField], "USD");
  EXPECT_EQ(fields[kActionField], c.action);
  // The quantity is a double in the request, yet a whole number goes out without a decimal point:
  // 10 becomes "10", not "10.0".
  EXPECT_EQ(fields[kQuantityField], "10");
  EXPECT_EQ(fields[kOrderTypeField], c.tws_type);
  EXPECT_EQ(fields[kLimitPriceField], c.limit_field);
  EXPECT_EQ(fields[kTifField], c.tws_tif);
  EXPECT_EQ(fields[kAccountField], "DU1234567");

  // The texts come from to_text on the same enum values, so both forms describe one order and a
  // difference on the wire can only come from the path taken.
  ASSERT_EQ(place(std::string(to_text(c.side)), std::string(to_text(c.type)), c.price,
                  std::string(to_text(c.tif))),
            "Order 102 submitted");
  auto as_text = last_place_order(2);
  ASSERT_EQ(as_text.size(), fields.size());
  EXPECT_TRUE(is_order_ref(as_text[kOrderRefField])) << as_text[kOrderRefField];
  EXPECT_NE(as_text[kOrderRefField], fields[kOrderRefField]) << "each order has its own";
  // Only the id and the orderRef may differ between the two orders. Overwriting them with the
  // first order's values lets one comparison of the whole vectors cover every other field,
  // including those that have no position constant.
  as_text[kOrderIdField] = "101";
  as_text[kOrderRefField] = fields[kOrderRefField];
  EXPECT_EQ(as_text, fields);

  // A reference the caller chose (and recorded before sending) is the one the order carries.
  OrderRequest chosen = request;
  chosen.order_ref = "velmo-00112233445566ff";
  // The reference is checked twice, in the result and in the third message, since a caller that
  // recorded it beforehand must find the same text in both places.
  const auto with_ref = handle_->submit_order(chosen);
  ASSERT_TRUE(with_ref) << with_ref.error().to_string();
  EXPECT_EQ(with_ref->order_ref, "velmo-00112233445566ff");
  const auto chosen_fields = last_place_order(3);
  ASSERT_GT(chosen_fields.size(), kOrderRefField);
  EXPECT_EQ(chosen_fields[kOrderRefField], "velmo-00112233445566ff");
}

// The limit rows also fix how prices are written: 145.5 stays "145.5" and 99.0 becomes "99". The
// last row gives a market order a price of 12.5 and still expects an empty field. The lambda turns
// each row's name into the test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, IbkrPlaceOrder,
    testing::Values(PlaceCase{"MarketBuyDay", OrderSide::buy, OrderType::market, std::nullopt,
                              TimeInForce::day, "BUY", "MKT", "", "DAY"},
                    PlaceCase{"MarketSellGtc", OrderSide::sell, OrderType::market, std::nullopt,
                              TimeInForce::gtc, "SELL", "MKT", "", "GTC"},
                    PlaceCase{"LimitIoc", OrderSide::sell, OrderType::limit, 145.5,
                              TimeInForce::ioc, "SELL", "LMT", "145.5", "IOC"},
                    PlaceCase{"LimitBuyGtc", OrderSide::buy, OrderType::limit, 99.0,
                              TimeInForce::gtc, "BUY", "LMT", "99", "GTC"},
                    PlaceCase{"MarketIgnoresAPrice", OrderSide::buy, OrderType::market, 12.5,
                              TimeInForce::day, "BUY", "MKT", "", "DAY"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only TWS's own words are taken: a lower-case "buy" or a fill-or-kill order sent as TWS
// would read it would be another order than the one asked for (a sell, a day order).
TEST_F(IbkrTrading, RefusedOrdersNeverReachTwsNorConsumeAnOrderId) {
  struct Case {
    std::string side, type;
    std::optional<double> price;
    std::string tif;
    std::string error;
  };
  // Each row has exactly one thing wrong, so the expected message does not depend on the order of
  // the checks. STOP_LIMIT carries a price, for example, to keep the missing-price error out of
  // the picture. The comparison is case-sensitive: "market" and "gtc" are refused although their
  // upper-case forms are accepted.
  const std::vector<Case> cases = {
      {"BUY", "STOP_LIMIT", 10.0, "DAY", "Unsupported order type: STOP_LIMIT"},
      {"BUY", "market", std::nullopt, "DAY", "Unsupported order type: market"},
      {"BUY", "LIMIT", std::nullopt, "DAY", "Limit price required for LIMIT orders"},
      {"buy", "MARKET", std::nullopt, "DAY", "Unsupported side: buy"},
      {"SHORT", "MARKET", std::nullopt, "DAY", "Unsupported side: SHORT"},
      {"", "LIMIT", 10.0, "DAY", "Unsupported side: "},
      {"BUY", "MARKET", std::nullopt, "FOK", "Unsupported time in force: FOK"},
      {"SELL", "LIMIT", 10.0, "gtc", "Unsupported time in force: gtc"},
      {"SELL", "MARKET", std::nullopt, "", "Unsupported time in force: "},
      {"BUY", "MARKET", std::nullopt, "GTD", "Unsupported time in force: GTD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto refused = place(c.side, c.type, c.price, c.tif);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::config(c.error));
    // The cause is checked as local because the refusal is made on this side, before anything is
    // sent to the gateway.
    EXPECT_EQ(refused.error().cause, Cause::local);
    EXPECT_FALSE(refused.error().retryable);
  }
  // Rows that leave out members rely on the defaults of OrderRequest, which must be acceptable by
  // themselves or another error would appear first. In the last row the two escaped bytes are the
  // UTF-8 form of one non-ASCII letter, which makes the symbol unsendable.
  const struct {
    OrderRequest request;
    std::string error;
  } typed[] = {
      {{.symbol = "AAPL", .quantity = 1, .type = OrderType::stop_limit, .limit_price = 1.0},
       "Unsupported order type: STOP_LIMIT"},
      {{.symbol = "AAPL",
        .quantity = 1,
        .type = OrderType::limit,
        .limit_price = 99.0,
        .time_in_force = TimeInForce::fok},
       "Unsupported time in force: FOK"},
      {{.symbol = "AAPL",
        .side = OrderSide::sell,
        .quantity = 1,
        .time_in_force = TimeInForce::fok},
       "Unsupported time in force: FOK"},
      // What the wire cannot carry.
      {{.symbol = "\xc3\x84PL", .quantity = 1},
       "Failed to place order: cannot send symbol: only printable ASCII characters can be sent to "
       "the gateway"},
  };
  // Submitting, placing and previewing must refuse a request with the same error, so a preview
  // cannot accept what a later order would reject. Even the preview's text begins with "Failed to
  // place order" for the unsendable symbol.
  for (const auto& c : typed) {
    SCOPED_TRACE(c.error);
    const auto submitted = handle_->submit_order(c.request);
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error(), Error::config(c.error));
    const auto placed = handle_->place_order(c.request);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), Error::config(c.error));
    const auto previewed = handle_->preview_order(c.request);
    ASSERT_FALSE(previewed);
    EXPECT_EQ(previewed.error(), Error::config(c.error));
  }
  // Must stay ahead of the valid orders below, which do reach the gateway.
  EXPECT_FALSE(gateway_->was_received(tws::out::kPlaceOrder));

  // The first accepted order still gets the first id the gateway announced.
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 101 submitted");
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 102 submitted");
}

// The gateway refuses an id it has seen (103): once it reported a higher one (orders placed
// elsewhere on the account), the next order goes past it; a lower one changes nothing.
TEST_F(IbkrTrading, AnOrderIdTheGatewayReportedIsNeverTakenAgain) {
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 101 submitted");
  // Counting alone would give 102 next. The reported 235 moves the sequence, so the next order
  // takes 236.
  handle_->note_order_id(235);
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 236 submitted");
  EXPECT_EQ(last_place_order(2).at(kOrderIdField), "236");
  // 120 lies below the 236 already used. Taking it over would make the next order 121; the
  // sequence goes on to 237 instead.
  handle_->note_order_id(120);
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 237 submitted");
  EXPECT_EQ(last_place_order(3).at(kOrderIdField), "237");
}

// Each word TWS takes goes out as it is.
TEST_F(IbkrTrading, TextsAreSentAsTheirTwsWords) {
  struct Case {
    std::string side, tif;
  };
  const std::vector<Case> cases = {
      {"BUY", "GTC"}, {"SELL", "DAY"}, {"SELL", "IOC"}, {"BUY", "DAY"}, {"SELL", "GTC"},
  };
  std::size_t placed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + "/" + c.tif);
    ASSERT_TRUE(place(c.side, "MARKET", std::nullopt, c.tif));
    // The counter is raised before the call, so the wait asks for 1, 2, 3 and so on in total. With
    // a fixed count the second round could read the first round's order.
    const auto fields = last_place_order(++placed);
    // The time-in-force position, 21, is the higher of the two read below, so this guards both.
    ASSERT_GT(fields.size(), kTifField);
    EXPECT_EQ(fields[kActionField], c.side);
    EXPECT_EQ(fields[kTifField], c.tif);
  }
}

// The preview is the order's fields as they would be sent, for the current account, and
// nothing goes to TWS: the next order placed still gets the first order id.
TEST_F(IbkrTrading, PreviewShowsTheOrderAndSendsNothing) {
  struct Case {
    OrderRequest request;
    std::string expected;  // without the orderRef's line
  };
  // The first row leaves out the time in force and expects DAY from the default. The second shows
  // a fractional quantity kept as 2.5 and a market order's price of 12.0 dropped, leaving
  // "lmtPrice=" with nothing after it.
  const std::vector<Case> cases = {
      {{.symbol = "AAPL",
        .side = OrderSide::buy,
        .quantity = 10,
        .type = OrderType::limit,
        .limit_price = 150.25},
       "action=BUY\ntotalQuantity=10\norderType=LMT\nlmtPrice=150.25\ntif=DAY\n"
       "account=DU1234567\nsymbol=AAPL\nsecType=STK\nexchange=SMART\ncurrency=USD\n"},
      {{.symbol = "MSFT",
        .side = OrderSide::sell,
        .quantity = 2.5,
        .type = OrderType::market,
        .limit_price = 12.0,
        .time_in_force = TimeInForce::gtc},
       "action=SELL\ntotalQuantity=2.5\norderType=MKT\nlmtPrice=\ntif=GTC\n"
       "account=DU1234567\nsymbol=MSFT\nsecType=STK\nexchange=SMART\ncurrency=USD\n"},
  };
  std::map<int, std::size_t> received_before;
  for (int asked : {tws::out::kPlaceOrder, tws::out::kReqIds, tws::out::kReqContractData,
                    tws::out::kReqMktData}) {
    // Connecting may already have sent some of these requests, so the counts are recorded here and
    // compared at the end rather than expected to be zero.
    received_before[asked] = gateway_->received(asked).size();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.symbol);
    const auto preview = handle_->preview_order(c.request);
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_FALSE(preview->check);
    // The orderRef differs in each preview, so its line is checked for form and left out, and the
    // remaining text can be compared exactly.
    std::string without_ref;
    std::size_t refs = 0;
    std::istringstream lines(preview->request);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("orderRef=")) {
        ++refs;
        // "orderRef=" is 9 characters long, so what follows is the reference alone.
        EXPECT_TRUE(is_order_ref(line.substr(9))) << line;
        // At this moment the collected text holds only the lines before the orderRef, so its
        // ending shows which line came directly ahead.
        EXPECT_TRUE(without_ref.ends_with("account=DU1234567\n")) << "orderRef after account";
        continue;
      }
      // getline removes the line break, and the expected texts contain one after every line.
      without_ref += line + "\n";
    }
    EXPECT_EQ(refs, 1u) << preview->request;
    EXPECT_EQ(without_ref, c.expected);
  }
  ASSERT_TRUE(handle_->switch_account("DU7654321"));
  const auto other = handle_->preview_order(cases[0].request);
  ASSERT_TRUE(other);
  // The search includes the line breaks on both sides, so only a complete account line matches.
  EXPECT_NE(other->request.find("\naccount=DU7654321\n"), std::string::npos) << other->request;

  // What an order could need from TWS: an id, the contract, a quote, the order itself.
  for (int asked : {tws::out::kPlaceOrder, tws::out::kReqIds, tws::out::kReqContractData,
                    tws::out::kReqMktData}) {
    EXPECT_EQ(gateway_->received(asked).size(), received_before.at(asked)) << asked;
  }
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY"), "Order 101 submitted");
}

TEST(IbkrOrderRef, IsVelmoAndSixteenRandomHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string ref = new_order_reference();
    // Stops at the first malformed reference. The loop below indexes positions 6 to 21 of every
    // stored text and needs all of them to have 22 characters.
    ASSERT_TRUE(is_order_ref(ref)) << ref;
    seen.insert(ref);
  }
  // A set keeps one copy of equal texts, so a single repeat would leave 1999. With 16 random
  // hexadecimal digits a repeat among 2000 is practically impossible.
  EXPECT_EQ(seen.size(), 2000u) << "orderRefs repeat";
  // Random in every digit, not a counter: each position takes many values.
  for (std::size_t at = 6; at < 22; ++at) {
    std::set<char> digits;
    for (const std::string& ref : seen) digits.insert(ref[at]);
    // Of 16 possible digits more than 8 must turn up at each position. A plain counter would fail
    // at the leading positions, where 2000 steps leave the digit at 0.
    EXPECT_GT(digits.size(), 8u) << "digit " << at;
  }
}

// No local check on the quantity stops this order: place_order succeeds for -5, and the sign
// arrives as part of the field's text.
TEST_F(IbkrTrading, NegativeQuantityIsSentUnchanged) {
  ASSERT_TRUE(place("BUY", "MARKET", std::nullopt, "DAY", -5));
  EXPECT_EQ(last_place_order()[kQuantityField], "-5");
}

TEST_F(IbkrTrading, CancelParsesTheIdStrictlyAndWaitsForTheOutcome) {
  struct Case {
    std::string input;
    std::expected<std::string, Error> expected;
    // The gateway's code for a cancel it turned down; asking again gets the same answer.
    std::optional<int> tws_code = std::nullopt;
  };
  // The rows run in order against one gateway and share its state: "+12" cancels order 12, and
  // only because of that does the final "12" meet the refusal for a cancelled order. A leading
  // plus is accepted and a leading space is not; 99999999999 is beyond the range of a 32-bit
  // integer.
  const std::vector<Case> cases = {
      {" 12", std::unexpected(Error::config("Invalid order ID:  12"))},
      {"1.0", std::unexpected(Error::config("Invalid order ID: 1.0"))},
      {"99999999999", std::unexpected(Error::config("Invalid order ID: 99999999999"))},
      {"", std::unexpected(Error::config("Invalid order ID: "))},
      // A known working order: the gateway answers with its Cancelled status.
      {"+12", "Order 12 cancelled"},
      // An id TWS does not know: the order the trader meant may still be working, so the
      // error is reported, not a cancel.
      {"999",
       std::unexpected(
           Error::config("Failed to cancel order: TWS error 10147: OrderId 999 that needs to be "
                         "cancelled is not found.")),
       10147},
      // Already cancelled: TWS refuses with 10148.
      {"12",
       std::unexpected(
           Error::config("Failed to cancel order: TWS error 10148: OrderId 12 that needs to be "
                         "cancelled cannot be cancelled, state: Cancelled.")),
       10148},
  };
  for (const Case& c : cases) {
    const auto cancelled = handle_->cancel_order("ignored", c.input);
    EXPECT_EQ(cancelled, c.expected) << '"' << c.input << '"';
    // A successful result holds no error, and reading one from it would be undefined behaviour.
    if (cancelled) continue;
    // Inputs refused while parsing never got an answer from TWS, so for them the expected code is
    // absent.
    EXPECT_EQ(cancelled.error().tws_code, c.tws_code) << '"' << c.input << '"';
    EXPECT_FALSE(cancelled.error().retryable) << '"' << c.input << '"';
  }
  std::vector<std::string> cancelled_ids;
  for (const auto& message : gateway_->received(tws::out::kCancelOrder)) {
    cancelled_ids.push_back(message.fields.at(2));
  }
  // Seven inputs lead to three messages: the four malformed ones were refused before sending.
  // "+12" went out as plain "12", so the parsed number is sent and not the caller's text.
  EXPECT_THAT(cancelled_ids, ElementsAre("12", "999", "12"));
  // Order 12 is gone from the open orders.
  auto orders = handle_->get_orders();
  ASSERT_TRUE(orders);
  // The id is optional. An order without one compares unequal to "12" and passes.
  for (const auto& order : *orders) EXPECT_NE(order.orderId, "12");
}

// Uses no fixture, since it needs a scenario and a gateway fault of its own, both given when the
// gateway starts.
TEST(IbkrTradingOrders, GetOrdersRightAfterPlaceOrderListsEachOrderOnce) {
  // TWS's own messages about the new order come while it lists the open orders: the list
  // holds each order once, the two placed in TWS itself (order id 0) apart.
  auto gateway =
      start_gateway(with_tws_placed_orders(), sim::Fault::repeat_new_order_in_open_orders);
  ASSERT_TRUE(gateway);
  auto session = connect(ibkr_config(gateway->port()));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_EQ(session->handle->place_order("AAPL", "BUY", 2, "LIMIT", 150.0, "DAY", std::nullopt,
                                         std::nullopt),
            "Order 101 submitted");
  // Called straight after the order with no wait in between, so that the new order's own messages
  // can fall into the listing.
  auto orders = session->handle->get_orders();
  ASSERT_TRUE(orders);
  std::vector<std::string> listed;
  for (const Order& o : *orders)
    listed.push_back(o.orderId.value_or("-") + " " + o.instrument.value_or("-"));
  // Two entries share the id 0, so merging by order id alone would lose NVDA or AMD. The new order
  // 101 must appear once although the gateway repeats it. The sequence of the list is left open.
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("11 AAPL", "12 MSFT", "13 TSLA", "0 NVDA",
                                                      "0 AMD", "101 AAPL"));
  session->handle->disconnect();
}

TEST(IbkrTradingBounds, ACancelTwsNeverConfirmsFailsAfterItsBound) {
  auto gateway = start_gateway(paper_scenario(), sim::Fault::ignore_cancel);
  ASSERT_TRUE(gateway);
  SnapshotLimits limits;
  // Kept short so the test ends quickly. The error text quotes the bound, so changing 50 here
  // means changing the expected message too.
  limits.cancel_timeout = std::chrono::milliseconds(50);
  auto session = connect(ibkr_config(gateway->port()), StreamTiming{}, limits);
  ASSERT_TRUE(session) << session.error().to_string();
  BrokerHandle& handle = *session->handle;
  EXPECT_EQ(velmo::test::call_within([&] { return handle.cancel_order("", "11"); },
                                     "the unconfirmed cancel to end"),
            std::unexpected(Error::config(
                "TWS did not confirm the cancel within 50 ms; the order may still be working")));
  session->handle->disconnect();
}

// One call that can be caught while waiting, together with the fault that keeps it waiting and the
// message that shows it has started.
struct DisconnectCase {
  const char* name;
  sim::Fault fault;
  int request;  // what the gateway receives, and leaves unanswered, once the call is under way
  std::size_t times;  // that many of it, counting the connect's own
  // The calls return different value types, so each is reduced to success or error to fit one
  // table.
  std::function<std::expected<void, Error>(BrokerHandle&)> call;
};

TEST(IbkrTradingBounds, DisconnectFromAnotherThreadEndsAWaitingCall) {
  // Bounds far beyond the test: only the disconnect can end these calls.
  SnapshotLimits limits;
  limits.answer_timeout = limits.cancel_timeout = std::chrono::minutes(10);
  // Drops the value and keeps the error, which is the only part these cases compare.
  auto ignore = [](auto result) -> std::expected<void, Error> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // Positions and open orders need a count of 2 because connecting already asks for each once;
  // waiting for 1 would return before the call under test had sent anything. The connect sends no
  // cancel, so there 1 is enough.
  const std::vector<DisconnectCase> cases{
      {"cancel", sim::Fault::ignore_cancel, tws::out::kCancelOrder, 1,
       [&](BrokerHandle& h) { return ignore(h.cancel_order("", "11")); }},
      {"positions", sim::Fault::stall_later_positions, tws::out::kReqPositions, 2,
       [&](BrokerHandle& h) { return ignore(h.get_positions()); }},
      {"open orders", sim::Fault::stall_later_open_orders, tws::out::kReqAllOpenOrders, 2,
       [&](BrokerHandle& h) { return ignore(h.get_orders()); }},
  };
  for (const DisconnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = start_gateway(paper_scenario(), c.fault);
    ASSERT_TRUE(gateway);
    auto session = connect(ibkr_config(gateway->port()), StreamTiming{}, limits);
    ASSERT_TRUE(session) << session.error().to_string();
    BrokerHandle& handle = *session->handle;
    // The explicit launch policy forces a separate thread. A deferred call would not start until
    // its result was asked for, and the wait for its request below would fail.
    auto pending = std::async(std::launch::async, [&] { return c.call(handle); });
    // Disconnecting before the request is out would fail the call with the same error text,
    // without ever testing that a waiting call is woken.
    ASSERT_TRUE(gateway->wait_for_received(c.request, kWait, c.times));
    handle.disconnect();
    EXPECT_EQ(velmo::test::get_within(pending, "the call to end after the disconnect"),
              std::unexpected(Error::config("IBKR client disconnected")));
  }
}

TEST_F(IbkrTrading, ClosePositionIsAlwaysRefused) {
  // The refusal names the symbol, the second argument, so the caller learns which operation to use
  // and for what.
  EXPECT_EQ(handle_->close_position("265598", "AAPL"),
            std::unexpected(Error::config("Use close_symbol_position for AAPL instead")));
}

TEST_F(IbkrTrading, SearchSymbolNamesTypesAndLeavesEmptyDescriptionsAbsent) {
  auto found = handle_->search_symbol("SP");
  ASSERT_TRUE(found) << found.error().to_string();
  // Stops here on a wrong count, as the lines below index both entries.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], (SymbolSuggest{"756733", "SPY", "SPDR S&P 500 ETF TRUST", "Stock"}));
  // A missing description must be absent rather than an empty text; the two compare unequal.
  EXPECT_EQ((*found)[1], (SymbolSuggest{"416904", "SPX", std::nullopt, "Index"}));
  auto cash = handle_->search_symbol("EUR");
  ASSERT_TRUE(cash);
  ASSERT_FALSE(cash->empty());
  EXPECT_EQ(cash->front().type, "ForexPair");
}

TEST_F(IbkrTrading, InstrumentInfoUsesTheFirstListing) {
  auto aapl = handle_->get_instrument_info("AAPL");
  ASSERT_TRUE(aapl) << aapl.error().to_string();
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.priceIncrement = 0.01;
  expected.tradingHours =
      "20250102:0400-20250102:2000; 20250103:0400-20250103:2000; 20250104:CLOSED";
  // Compares the complete struct, so a member not set above must still hold its default, and one
  // filled by surprise fails the test.
  EXPECT_EQ(*aapl, expected);

  auto spy = handle_->get_instrument_info("SPY");
  ASSERT_TRUE(spy);
  EXPECT_EQ(spy->description, "SPDR S&P 500 ETF TRUST");

  // An unknown symbol is an error, not an Instrument with empty members.
  EXPECT_EQ(handle_->get_instrument_info("ZZZZ"),
            std::unexpected(Error::config("No contract found for ZZZZ")));
}

TEST_F(IbkrTrading, SwitchAccountToAnUnknownIdSucceedsWithNoPositions) {
  // The switch does not check the id against the known accounts. It succeeds, and the effect shows
  // only afterwards, when no position matches.
  ASSERT_TRUE(handle_->switch_account("DU0000000"));
  auto positions = handle_->get_positions();
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->empty());
  ASSERT_TRUE(handle_->switch_account("DU7654321"));
  positions = handle_->get_positions();
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->front().symbol, "SPY");
  // Orders are not filtered by account.
  auto orders = handle_->get_orders();
  ASSERT_TRUE(orders);
  // The same session showed no positions and then one as the account changed, while the orders of
  // the scenario are all listed whatever account is current.
  EXPECT_EQ(orders->size(), 3u);
}

TEST_F(IbkrTrading, EveryOperationFailsAfterDisconnect) {
  handle_->disconnect();
  const Error disconnected = Error::config("IBKR client disconnected");
  // Every call up to get_orders is well formed, so the lost connection is the only reason left for
  // it to fail.
  EXPECT_EQ(place("BUY", "MARKET", std::nullopt, "DAY").error(), disconnected);
  EXPECT_EQ(handle_->cancel_order("", "12").error(), disconnected);
  EXPECT_EQ(handle_->search_symbol("A").error(), disconnected);
  EXPECT_EQ(handle_->get_instrument_info("AAPL").error(), disconnected);
  EXPECT_EQ(handle_->get_positions().error(), disconnected);
  EXPECT_EQ(handle_->get_orders().error(), disconnected);
  // Checks that need no TWS still come first.
  EXPECT_EQ(handle_->cancel_order("", "x").error(), Error::config("Invalid order ID: x"));
  // STOP is refused for its type although the client is gone, which fixes the order of the checks:
  // arguments first, connection second.
  EXPECT_EQ(place("BUY", "STOP", 1.0, "DAY").error(),
            Error::config("Unsupported order type: STOP"));
  EXPECT_TRUE(gateway_->wait_for_open_connections(0, kWait));

  ::testing::internal::CaptureStderr();
  // A repeated disconnect must be harmless, because TearDown calls it once more after this test.
  // The capture starts after the first one, so the text holds only what the second prints: it sets
  // the flag again, finds no client and stops.
  handle_->disconnect();
  const std::string second = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(second,
            "[ibkr] disconnect: setting shutdown flag\n[ibkr] disconnect: client already gone\n");
}

TEST_F(IbkrTrading, ShortLocatesUseTheInterfaceDefaults) {
  // This refusal is an http error, unlike the config errors expected elsewhere in these tests, so
  // the kind matters as well as the text.
  EXPECT_EQ(handle_->request_short_locate("AAPL", 100),
            std::unexpected(Error::http("Short locate not supported")));
  // In contrast to the short locate, these two report success.
  EXPECT_TRUE(handle_->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(handle_->request_order_history(0, 1));
}

}  // namespace
}  // namespace velmo::ibkr
