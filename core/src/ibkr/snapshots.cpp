// Account summary, positions and open orders as one request-answer exchange each.
#include "velmo/ibkr/snapshots.h"

#include <cmath>
#include <map>
#include <variant>

#include "ibkr/order_join.h"
#include "velmo/debug.h"
#include "velmo/ibkr/types.h"

namespace velmo::ibkr {

// Tags are requested by name, and figure() looks them up by the same spelling, so a tag dropped
// here leaves its metric unset. UnrealizedPnL and RealizedPnL are not named because they come with
// the $LEDGER rows.
const std::string_view kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

// Uses find() rather than operator[], so that a tag the server did not send stays unset instead of
// reading as 0.
std::optional<double> figure(const std::map<std::string, double>& values, const char* tag) {
  const auto it = values.find(tag);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Gathers the rows into a map by tag first, since they arrive one at a time, and then picks out
// the metrics. Returns nothing when the request fails or no row of this account holds a number.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id) {
  auto stream = client.account_summary("All", kAccountSummaryTags);
  if (!stream) return std::nullopt;

  std::map<std::string, double> values;
  while (auto item = stream->next()) {
    // The request covers all accounts, so rows of the others are dropped here.
    if (item->account != account_id) continue;
    // Text values that do not parse as a number are skipped; a later row with the same tag
    // replaces the earlier one.
    if (const auto value = parse_number(item->value)) values[item->tag] = *value;
  }
  stream->cancel();
  if (values.empty()) return std::nullopt;

  AccountMetrics metrics;
  metrics.availableFunds = figure(values, "AvailableFunds");
  metrics.openPl = figure(values, "UnrealizedPnL");
  metrics.equity = figure(values, "EquityWithLoanValue");
  metrics.initialMargin = figure(values, "InitMarginReq");
  metrics.maintenanceMargin = figure(values, "MaintMarginReq");
  metrics.netLiquidation = figure(values, "NetLiquidation");
  metrics.cashWithoutLoan = figure(values, "TotalCashValue");
  metrics.stockBuyingPower = figure(values, "BuyingPower");
  metrics.dayClosedPl = figure(values, "RealizedPnL");
  return metrics;
}

// A failed request gives an empty list, just as an account without positions does; only the
// diagnostic line tells them apart.
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id) {
  auto stream = client.positions();
  if (!stream) {
    diag("[ibkr] failed to fetch positions: {}", stream.error().message());
    return {};
  }
  std::vector<Position> positions;
  while (auto item = stream->next()) {
    // A quantity of 0 is a position already closed, not a holding.
    if (item->account != account_id || item->position == 0) continue;
    const std::string contract_id = std::to_string(item->contract.con_id);
    Position position;
    // Account and contract id together keep the same contract apart in two accounts: account A1
    // and contract 42 give "A1-42".
    position.uid = item->account + "-" + contract_id;
    position.accountId = item->account;
    position.positionKey = PositionKey{contract_id, item->contract.symbol};
    position.quantity = item->position;
    // The cost stays positive for a short position: -100 at an average of 50 gives 5000, while
    // `quantity` keeps the sign.
    position.cost = std::abs(item->position) * item->avg_cost;
    position.costBasis = item->avg_cost;
    position.symbol = item->contract.symbol;
    positions.push_back(std::move(position));
  }
  stream->cancel();
  return positions;
}

// Takes no account id and filters nothing, so the list may span several accounts. The join starts
// empty on each call and carries nothing over from an earlier snapshot.
std::vector<Order> fetch_open_orders(tws::Client& client) {
  auto stream = client.all_open_orders();
  if (!stream) {
    diag("[ibkr] failed to fetch open orders: {}", stream.error().message());
    return {};
  }
  OrderJoin join;
  std::vector<Order> orders;
  // One entry per open-order message, joined with the status seen before it; a status that
  // comes after the order's data does not change the list.
  while (auto update = stream->next()) {
    if (const auto* data = std::get_if<tws::OpenOrder>(&*update)) {
      orders.push_back(join.on_open_order(*data));
    } else if (const auto* status = std::get_if<tws::OrderStatus>(&*update)) {
      // Adds no entry by itself; it only feeds the join for order data still to come.
      join.on_status(*status);
    }
  }
  return orders;
}

}  // namespace velmo::ibkr
