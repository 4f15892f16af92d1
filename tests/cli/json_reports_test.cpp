// The four reports as JSON documents, from constructed states: member names and order, null
// for absent values, the current flag, and text that is not UTF-8.

#include "json_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace velmo::cli {
namespace {

// Fills the state through update events and plants values that JSON cannot carry as they are: NaN
// in openPl, infinity in limitPrice and the byte 0xff in symbol. Fields left unset must come out
// as null, so setting one more here changes the expected text of the cases below.
AppState filled_state() {
  AppState state;
  Account a1{"A1", "Main", "MARGIN", std::vector<std::string>{"STOCK"}, "USD", true};
  Account a2{"B2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  // The second argument makes A1 the current account, which is why B2 is expected with
  // "current":false.
  state.apply(AccountsUpdated{{a1, a2}, a1});
  AccountMetrics metrics;
  metrics.equity = 1000.5;
  metrics.openPl = std::nan("");
  state.apply(MetricsUpdated{"A1", metrics});
  Position p;
  p.positionKey = PositionKey{"42", std::nullopt};
  p.quantity = -3;
  p.stopLoss = nlohmann::json{{"price", 9.5}};
  p.symbol = "X\xff";
  state.apply(PositionsUpdated{"A1", {p}});
  Order o;
  o.orderId = "7";
  o.side = "BUY";
  o.limitPrice = INFINITY;
  state.apply(OrdersUpdated{"A1", {o}});
  return state;
}

// What follows orderId in the expected order. Two members matter: side is the one with a value,
// and limitPrice is null although filled_state sets it, because infinity is written as null.
constexpr const char* kOrderNulls =
    R"("orderCode":null,"version":null,"clientOrderId":null,"actionCode":null,"legCount":null,)"
    R"("type":null,"instrument":null,"status":null,"finalStatus":null,"side":"BUY","tif":null,)"
    R"("legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,"quantity":null,)"
    R"("limitPrice":null,"averagePrice":null,"filledQuantity":null,"remainingQuantity":null,)"
    R"("timeInForce":null)";

TEST(JsonReports, EachReportIsOneDocumentWithTheModelsNames) {
  struct Case {
    Report report;
    // A function, so that each case builds a state of its own and a lambda can supply the empty
    // one.
    std::function<AppState()> state;
    std::string expected;
  };
  // The empty state shows two different rules: Status gives null for the account and the metrics
  // with counts of 0, while Positions still gives an array, with nothing in it. The quantity set
  // as -3 is printed as -3.0.
  const Case cases[] = {
      {Report::Status, filled_state,
       R"({"account":{"id":"A1","accountCode":"Main","cashType":"MARGIN",)"
       R"("tradeAssetTypes":["STOCK"],"currency":"USD","paperMoney":true,"current":true},)"
       R"("metrics":{"availableFunds":null,"openPl":null,"equity":1000.5,"initialMargin":null,)"
       R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
       R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
       R"("dayOpenPl":null},"positionCount":1,"orderCount":1})"},
      {Report::Status, [] { return AppState{}; },
       R"({"account":null,"metrics":null,"positionCount":0,"orderCount":0})"},
      {Report::Positions, filled_state,
       R"({"positions":[{"uid":null,"accountId":null,)"
       R"("positionKey":{"instrumentId":"42","positionCode":null},"quantity":-3.0,"cost":null,)"
       R"("costBasis":null,"openCost":null,"marginRate":null,"time":null,"modifiedTime":null,)"
       R"("userLogin":null,"takeProfit":null,"stopLoss":{"price":9.5},"symbol":"X�"}]})"},
      {Report::Positions, [] { return AppState{}; }, R"({"positions":[]})"},
      {Report::Orders, filled_state,
       std::string(R"({"orders":[{"account":null,"orderId":"7",)") + kOrderNulls + "}]}"},
      {Report::Accounts, filled_state,
       R"({"accounts":[{"id":"A1","accountCode":"Main","cashType":"MARGIN",)"
       R"("tradeAssetTypes":["STOCK"],"currency":"USD","paperMoney":true,"current":true},)"
       R"({"id":"B2","accountCode":null,"cashType":null,"tradeAssetTypes":null,"currency":null,)"
       R"("paperMoney":false,"current":false}]})"},
  };
  for (const auto& c : cases) {
    // The whole line is compared, so a change in member order, spacing or number format fails like
    // a wrong value.
    EXPECT_EQ(report_json_line(c.report, c.state()), c.expected);
  }
}

}  // namespace
}  // namespace velmo::cli
