// What a hotkey sends, priced and sized from a constructed state, on both brokers.
#include "desk/order_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::tui {
namespace {

using namespace std::chrono_literals;

// One hotkey press with the state it meets and the outcome it must have. SendsWhatTheStateSays
// turns the fields into an AppState, an Instrument and a Hotkey, calls plan_hotkey once and
// compares the result with expected. Cases use designated initializers, which must follow the
// order of declaration here, so moving a field breaks the cases that name it. The defaults
// describe a fresh, two-sided quote on "ibkr", and a case names only what differs.
struct PlanCase {
  const char* name;
  // Decides the form of the order: "dxtrade" orders carry an instrument id, mark closing orders as
  // such and respect the quantity increment, while "ibkr" orders do none of these.
  std::string broker = "ibkr";
  std::string action;
  // Needed by the limit actions, which are refused without it. The closing actions leave it empty
  // because their size comes from the position held.
  std::optional<double> quantity;
  // Added to the ask for a buy and subtracted from the bid for a sell. On a closing action its
  // presence also changes the order type: without it the close goes at market, with it the close
  // is a limit order and needs a fresh quote.
  std::optional<double> offset;
  // The side a sell is priced from. Setting it to nullopt removes only this side; the state gets
  // no quote at all when the ask is empty too.
  std::optional<double> bid = 185.50;
  // The side a buy is priced from, including a buy that closes a short position.
  std::optional<double> ask = 185.52;
  // The tick carried by the quote. It counts only when the instrument has no price increment, and
  // when both are empty the tick is one cent.
  std::optional<double> min_tick;
  /// How long ago the quote came; nothing: no quote yet.
  std::optional<std::chrono::milliseconds> quote_age = 100ms;
  // The instrument's own tick, which wins over min_tick. With an ask of 10.02, a min_tick of 0.05
  // alone gives 10.05, but adding an increment of 0.25 here gives 10.25.
  std::optional<double> price_increment;
  // The step in which a quantity may be ordered. On "dxtrade" a configured quantity off the step
  // is refused, while half of a position is rounded down to it. On "ibkr" it has no effect.
  std::optional<double> quantity_increment;
  /// The position in AAPL (with position code P1); nothing: none.
  std::optional<double> held;
  /// The plan's ticket, or "refused: " and a part of the reason.
  std::string expected;
  /// The quote is delayed data.
  bool delayed = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanHotkey : public ::testing::TestWithParam<PlanCase> {};

// Builds the state through the same update events for each case, plans once, then checks one of
// three outcomes: a refusal, a PlannedClose or a PlannedOrder. The first two return early, so the
// checks at the end apply to orders only.
TEST_P(PlanHotkey, SendsWhatTheStateSays) {
  const PlanCase& c = GetParam();
  AppState state;
  Account account;
  account.id = "DU1";
  account.paperMoney = true;
  // The id "DU1" ties things together: the position below is filed under the same account.
  state.apply(AccountsUpdated{{account}, account});
  // The quote's content and its time of arrival are set separately. The state gets the prices
  // here, while the age travels in PlanInput, so NoQuoteYet can have prices in the state and still
  // be refused for lacking a time.
  if (c.bid || c.ask) {
    PriceQuote quote;
    quote.symbol = "AAPL";
    quote.bid = c.bid;
    quote.ask = c.ask;
    quote.min_tick = c.min_tick;
    quote.delayed = c.delayed;
    state.apply(QuoteUpdated{quote});
  }
  if (c.held) {
    Position position;
    position.symbol = "AAPL";
    // Signed: a positive quantity is long and closes with a SELL, a negative one is short and
    // closes with a BUY. So -7 halved becomes BUY 3.
    position.quantity = *c.held;
    position.accountId = "DU1";
    // The code is what a PlannedClose must hand back as position_code further down.
    position.positionKey = PositionKey{std::nullopt, "P1"};
    state.apply(PositionsUpdated{"DU1", {position}});
  }
  Instrument instrument;
  // Expected again in the request, but only for "dxtrade".
  instrument.id = "3438";
  instrument.symbol = "AAPL";
  instrument.priceIncrement = c.price_increment;
  instrument.quantityIncrement = c.quantity_increment;

  // The action enum is derived from the case's text, as it would be from a configured binding,
  // which lets MisspelledAction test "limit_buy," with its stray comma. The key itself is the same
  // for every case and plays no part in what is expected.
  const Hotkey hotkey{Key{'!'}, HotkeyBinding{"Shift+!", c.action, c.quantity, c.offset},
                      hotkey_action(c.action)};
  // Read once and used both for the quote's time and for the plan's clock. The age is then exactly
  // the case's value, so the limit between 5000 ms and 5001 ms does not depend on how fast the
  // test runs.
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> received;
  if (c.quote_age) received = now - *c.quote_age;
  // The instrument is passed by pointer, so the local object has to outlive the call to
  // plan_hotkey.
  const PlanInput input{.state = state,
                        .symbol = "AAPL",
                        .instrument = &instrument,
                        .quote_received = received,
                        .now = now,
                        .broker = c.broker};
  const auto plan = plan_hotkey(hotkey, input);

  constexpr std::string_view kRefused = "refused: ";
  if (c.expected.starts_with(kRefused)) {
    // The text after << is evaluated only when the assertion fails, that is when a plan exists, so
    // dereferencing it there is valid.
    ASSERT_FALSE(plan.has_value()) << "planned " << plan_ticket(*plan);
    // Looks for a part of the reason, not the whole. A case can thus pin just "not above 0" and
    // leave the computed price out.
    EXPECT_NE(plan.error().find(c.expected.substr(kRefused.size())), std::string::npos)
        << plan.error();
    // Holds for each refusal in the table: the user must be told that no order went out.
    EXPECT_TRUE(plan.error().ends_with(": nothing sent")) << plan.error();
    return;
  }
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan_ticket(*plan), c.expected);
  // The plan is a variant inside the expected result, and &*plan gives std::get_if the address of
  // that variant. In these cases a PlannedClose arises only on "dxtrade", for the whole position
  // and without an offset; its ticket starts with CLOSE.
  if (const auto* close = std::get_if<PlannedClose>(&*plan)) {
    EXPECT_EQ(close->position_code, "P1");
    EXPECT_EQ(close->symbol, "AAPL");
    return;
  }
  // If the variant held another type, std::get would throw and GoogleTest would report the case as
  // failed.
  const auto& order = std::get<PlannedOrder>(*plan);
  // A priced order keeps the time of the quote it came from: a ticket is held to it at Enter.
  EXPECT_EQ(order.quote_received,
            order.request.limit_price ? received : decltype(received){std::nullopt});
  if (order.request.limit_price) {
    // The price is exactly the tick's, not a neighbour that prints the same.
    const std::string shown = c.expected.substr(c.expected.find("LMT ") + 4);
    // std::stod stops at the space before DAY, so "185.56 DAY" reads as 185.56. EXPECT_EQ compares
    // the doubles exactly; a price computed as 185.56000000000003 would fail here even though its
    // ticket looks right.
    EXPECT_EQ(*order.request.limit_price, std::stod(shown));
    ASSERT_TRUE(order.tick.has_value());
  }
  // The prefix covers both close_half and close_position.
  const bool closing = c.action.starts_with("close");
  const bool dxtrade = c.broker == "dxtrade";
  // Market and limit orders that close on "dxtrade" both need this mark. On "ibkr" a close is
  // simply an opposite order and the field must stay empty.
  EXPECT_EQ(order.request.position_effect,
            closing && dxtrade ? std::optional<std::string>("CLOSING") : std::nullopt);
  EXPECT_EQ(order.request.instrument_id,
            dxtrade ? std::optional<std::string>("3438") : std::nullopt);
  EXPECT_EQ(order.request.time_in_force, TimeInForce::day);
  // Set on either broker, unlike position_effect, so code reading the plan can tell a close from a
  // new order without asking for the broker.
  EXPECT_EQ(order.closing, closing);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PlanHotkey,
    ::testing::Values(
        PlanCase{.name = "BuyAtTheAsk",
                 .action = "limit_buy",
                 .quantity = 1,
                 .expected = "BUY 1 AAPL LMT 185.52 DAY"},
        PlanCase{.name = "BuyOffsetRoundsUp",
                 .action = "limit_buy",
                 .quantity = 2,
                 .offset = 0.033,
                 .expected = "BUY 2 AAPL LMT 185.56 DAY"},
        PlanCase{.name = "SellAtTheBidMinusOffset",
                 .action = "limit_sell",
                 .quantity = 1,
                 .offset = 0.05,
                 .expected = "SELL 1 AAPL LMT 185.45 DAY"},
        PlanCase{.name = "SellOffsetRoundsDown",
                 .action = "limit_sell",
                 .quantity = 1,
                 .offset = 0.053,
                 .expected = "SELL 1 AAPL LMT 185.44 DAY"},
        PlanCase{.name = "BuyNoiseAboveTheTickStaysOnIt",
                 .action = "limit_buy",
                 .quantity = 1,
                 .offset = 0.0100000001,
                 .ask = 185.51,
                 .expected = "BUY 1 AAPL LMT 185.52 DAY"},
        PlanCase{.name = "SellNoiseBelowTheTickStaysOnIt",
                 .action = "limit_sell",
                 .quantity = 1,
                 .offset = 0.0100000001,
                 .bid = 185.53,
                 .expected = "SELL 1 AAPL LMT 185.52 DAY"},
        PlanCase{.name = "QuoteTickWithoutInstrumentIncrement",
                 .action = "limit_buy",
                 .quantity = 1,
                 .ask = 10.02,
                 .min_tick = 0.05,
                 .expected = "BUY 1 AAPL LMT 10.05 DAY"},
        PlanCase{.name = "InstrumentIncrementBeforeQuoteTick",
                 .action = "limit_buy",
                 .quantity = 1,
                 .ask = 10.02,
                 .min_tick = 0.05,
                 .price_increment = 0.25,
                 .expected = "BUY 1 AAPL LMT 10.25 DAY"},
        PlanCase{.name = "CentWhenNothingSaysTheTick",
                 .action = "limit_buy",
                 .quantity = 1,
                 .ask = 10.005,
                 .expected = "BUY 1 AAPL LMT 10.01 DAY"},
        PlanCase{.name = "DelayedQuoteIsRefused",
                 .action = "limit_buy",
                 .quantity = 1,
                 .expected = "refused: the quote for AAPL is delayed",
                 .delayed = true},
        PlanCase{.name = "DelayedQuoteIsRefusedForASellToo",
                 .action = "limit_sell",
                 .quantity = 1,
                 .offset = 0.05,
                 .expected = "refused: the quote for AAPL is delayed",
                 .delayed = true},
        PlanCase{.name = "DxtradeQuantityOnItsIncrement",
                 .broker = "dxtrade",
                 .action = "limit_buy",
                 .quantity = 3000,
                 .quantity_increment = 1000,
                 .expected = "BUY 3000 AAPL LMT 185.52 DAY"},
        PlanCase{.name = "DxtradeFractionalQuantityOnItsIncrement",
                 .broker = "dxtrade",
                 .action = "limit_sell",
                 .quantity = 0.3,
                 .quantity_increment = 0.1,
                 .expected = "SELL 0.3 AAPL LMT 185.50 DAY"},
        PlanCase{.name = "DxtradeQuantityOffItsIncrementIsRefused",
                 .broker = "dxtrade",
                 .action = "limit_buy",
                 .quantity = 1500,
                 .quantity_increment = 1000,
                 .expected = "refused: the quantity 1500 is not a whole multiple of AAPL's "
                             "quantity increment 1000"},
        PlanCase{.name = "DxtradeSellOffAFractionalIncrementIsRefused",
                 .broker = "dxtrade",
                 .action = "limit_sell",
                 .quantity = 0.25,
                 .quantity_increment = 0.1,
                 .expected = "refused: quantity increment 0.1"},
        PlanCase{.name = "IbIgnoresAQuantityIncrement",
                 .action = "limit_buy",
                 .quantity = 3,
                 .quantity_increment = 100,
                 .expected = "BUY 3 AAPL LMT 185.52 DAY"},
        PlanCase{.name = "DxtradeFineIncrement",
                 .broker = "dxtrade",
                 .action = "limit_buy",
                 .quantity = 1000,
                 .bid = 1.08519,
                 .ask = 1.08523,
                 .price_increment = 0.00001,
                 .expected = "BUY 1000 AAPL LMT 1.08523 DAY"},
        PlanCase{.name = "DxtradeSellOnIncrement",
                 .broker = "dxtrade",
                 .action = "limit_sell",
                 .quantity = 1000,
                 .offset = 0.00006,
                 .bid = 1.08519,
                 .ask = 1.08523,
                 .price_increment = 0.00005,
                 .expected = "SELL 1000 AAPL LMT 1.08510 DAY"},
        PlanCase{.name = "QuoteFiveSecondsOldIsFresh",
                 .action = "limit_buy",
                 .quantity = 1,
                 .quote_age = 5000ms,
                 .expected = "BUY 1 AAPL LMT 185.52 DAY"},
        PlanCase{
            .name = "StaleQuote",
            .action = "limit_buy",
            .quantity = 1,
            .quote_age = 5001ms,
            .expected = "refused: the quote for AAPL is more than 5 s old (no update for 5 s)"},
        PlanCase{.name = "NoQuoteYet",
                 .action = "limit_sell",
                 .quantity = 1,
                 .quote_age = std::nullopt,
                 .expected = "refused: no quote for AAPL yet"},
        PlanCase{.name = "QuoteWithoutTheSideNeeded",
                 .action = "limit_buy",
                 .quantity = 1,
                 .ask = std::nullopt,
                 .expected = "refused: the quote for AAPL has no ask"},
        PlanCase{.name = "SellPricedBelowZero",
                 .action = "limit_sell",
                 .quantity = 1,
                 .offset = 0.10,
                 .bid = 0.05,
                 .expected = "refused: not above 0"},
        PlanCase{.name = "MisspelledAction",
                 .action = "limit_buy,",
                 .quantity = 1,
                 .expected = "refused: unknown action"},
        PlanCase{.name = "NoQuantity", .action = "limit_buy", .expected = "refused: no quantity"}),
    [](const auto& info) { return std::string(info.param.name); });

// Halves round down in size, whatever the sign: on "ibkr" 7 / 2 = 3.5 becomes 3 whole shares, and
// 1 / 2 becomes 0, which is refused. On "dxtrade" the step is the quantity increment: 2500 / 2 =
// 1250 becomes 1000 with a step of 1000, 7 / 2 stays 3.5 with a step of 0.5, and 1500 / 2 = 750 is
// below one step and is refused. A market close uses no price, so a missing or delayed quote does
// not block it. With an offset, pricing follows the limit rules: a short of 4 buys at 185.52 +
// 0.033, rounded up to 185.56.
INSTANTIATE_TEST_SUITE_P(Closes, PlanHotkey,
                         ::testing::Values(PlanCase{.name = "MarketCloseGoesOnADelayedQuote",
                                                    .action = "close_position",
                                                    .held = 7,
                                                    .expected = "SELL 7 AAPL MKT DAY",
                                                    .delayed = true},
                                           PlanCase{.name = "IbHalfOfLongRoundsToWholeShares",
                                                    .action = "close_half",
                                                    .held = 7,
                                                    .expected = "SELL 3 AAPL MKT DAY"},
                                           PlanCase{.name = "IbHalfOfShortBuys",
                                                    .action = "close_half",
                                                    .held = -7,
                                                    .expected = "BUY 3 AAPL MKT DAY"},
                                           PlanCase{.name = "IbHalfOfOneShareIsNothing",
                                                    .action = "close_half",
                                                    .held = 1,
                                                    .expected = "refused: nothing to close"},
                                           PlanCase{.name = "IbHalfIgnoresAQuantityIncrement",
                                                    .action = "close_half",
                                                    .quantity_increment = 0.5,
                                                    .held = 7,
                                                    .expected = "SELL 3 AAPL MKT DAY"},
                                           PlanCase{.name = "IbWholeIsAnOppositeOrder",
                                                    .action = "close_position",
                                                    .held = 7,
                                                    .expected = "SELL 7 AAPL MKT DAY"},
                                           PlanCase{.name = "IbWholeWithOffsetIsAMarketableLimit",
                                                    .action = "close_position",
                                                    .offset = 0.053,
                                                    .held = 7,
                                                    .expected = "SELL 7 AAPL LMT 185.44 DAY"},
                                           PlanCase{.name = "IbShortWholeWithOffsetBuysAboveTheAsk",
                                                    .action = "close_position",
                                                    .offset = 0.033,
                                                    .held = -4,
                                                    .expected = "BUY 4 AAPL LMT 185.56 DAY"},
                                           PlanCase{.name = "OffsetCloseNeedsAFreshQuote",
                                                    .action = "close_half",
                                                    .offset = 0.01,
                                                    .quote_age = 6000ms,
                                                    .held = 8,
                                                    .expected = "refused: (no update for 6 s)"},
                                           PlanCase{.name = "MarketCloseNeedsNoQuote",
                                                    .action = "close_half",
                                                    .bid = std::nullopt,
                                                    .ask = std::nullopt,
                                                    .quote_age = std::nullopt,
                                                    .held = 8,
                                                    .expected = "SELL 4 AAPL MKT DAY"},
                                           PlanCase{
                                               .name = "NothingHeld",
                                               .action = "close_position",
                                               .expected = "refused: no position in AAPL to close"},
                                           PlanCase{.name = "DxtradeWholeIsThePlatformsClose",
                                                    .broker = "dxtrade",
                                                    .action = "close_position",
                                                    .held = 2500,
                                                    .expected = "CLOSE SELL 2500 AAPL"},
                                           PlanCase{.name = "DxtradeShortWholeBuysBack",
                                                    .broker = "dxtrade",
                                                    .action = "close_position",
                                                    .held = -3,
                                                    .expected = "CLOSE BUY 3 AAPL"},
                                           PlanCase{.name = "DxtradeWholeWithOffsetIsAClosingLimit",
                                                    .broker = "dxtrade",
                                                    .action = "close_position",
                                                    .offset = 0.05,
                                                    .held = 10,
                                                    .expected = "SELL 10 AAPL LMT 185.45 DAY"},
                                           PlanCase{.name = "DxtradeHalfInQuantityIncrements",
                                                    .broker = "dxtrade",
                                                    .action = "close_half",
                                                    .quantity_increment = 1000,
                                                    .held = 2500,
                                                    .expected = "SELL 1000 AAPL MKT DAY"},
                                           PlanCase{.name = "DxtradeHalfInFractionalIncrements",
                                                    .broker = "dxtrade",
                                                    .action = "close_half",
                                                    .quantity_increment = 0.5,
                                                    .held = 7,
                                                    .expected = "SELL 3.5 AAPL MKT DAY"},
                                           PlanCase{.name = "DxtradeHalfBelowOneIncrement",
                                                    .broker = "dxtrade",
                                                    .action = "close_half",
                                                    .quantity_increment = 1000,
                                                    .held = 1500,
                                                    .expected = "refused: nothing to close"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterized ones, because the table always supplies a symbol and an
// instrument. Here the state is empty, the symbol is empty and the instrument is null, and
// plan_hotkey has to answer with an error without touching the null pointer.
TEST(PlanHotkey, RefusesWithoutAnActiveInstrumentAndForAnUnknownAction) {
  AppState state;
  const PlanInput input{.state = state,
                        .symbol = "",
                        .instrument = nullptr,
                        .quote_received = std::nullopt,
                        .now = std::chrono::steady_clock::now(),
                        .broker = "ibkr"};
  // A valid action and quantity, so the missing instrument is what the refusal must name.
  const Hotkey buy{Key{'b'}, HotkeyBinding{"b", "limit_buy", 1.0, std::nullopt},
                   HotkeyAction::limit_buy};
  const auto no_symbol = plan_hotkey(buy, input);
  ASSERT_FALSE(no_symbol.has_value());
  EXPECT_NE(no_symbol.error().find("no active instrument"), std::string::npos) << no_symbol.error();

  // Uses the same input without an instrument, yet the error must speak of the action. The action
  // therefore has to be checked before the symbol; swapping the two checks would give "no active
  // instrument" here and fail the test.
  const Hotkey odd{Key{'z'}, HotkeyBinding{"z", "buy_everything", 1.0, std::nullopt},
                   HotkeyAction::unknown};
  const auto unknown = plan_hotkey(odd, input);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("unknown action"), std::string::npos) << unknown.error();
}

}  // namespace
}  // namespace velmo::tui
