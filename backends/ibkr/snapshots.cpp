// Account summary, positions and open orders as one request-answer exchange each.
#include "ibkr/snapshots.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <variant>

#include "ibkr/decode/convert.h"
#include "ibkr/decode/order_join.h"
#include "ibkr/snapshot_list.h"
#include "json/read.h"
#include "text/number.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::ibkr {

const std::string_view kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

using Timeout = std::optional<std::chrono::milliseconds>;

std::optional<double> figure(const std::map<std::string, double>& values, const char* tag) {
  const auto it = values.find(tag);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

/// Reads one answer to its end, handing each item to `on_item` as an rvalue (it may take the
/// item apart; a 1.4 KB message is not moved once more on the way). With a `timeout`, a wait for
/// the next item (or the end) longer than that fails, naming the `request`. An answer that the
/// client ended for growing past its budget fails too; any other early end (the connection
/// closing, a gateway error for the request) ends it normally, with what came so far.
template <class T, class OnItem>
std::expected<void, Error> read_answer(tws::Stream<T>& stream, std::string_view request,
                                       Timeout timeout, OnItem on_item) {
  for (;;) {
    if (timeout ? stream.next_batch_for(*timeout, on_item) : stream.next_batch(on_item)) continue;
    if (!stream.ended()) return std::unexpected(unanswered_request_error(request, *timeout));
    if (auto e = stream.error(); e && e->kind() == tws::ErrorKind::TooLarge) {
      return std::unexpected(Error::config(e->message()).with_cause(Cause::answer));
    }
    return {};
  }
}

std::expected<std::optional<AccountMetrics>, Error> account_summary(tws::Client& client,
                                                                    const std::string& account_id,
                                                                    Timeout timeout) {
  auto stream = client.account_summary("All", kAccountSummaryTags);
  if (!stream) return std::nullopt;

  std::map<std::string, double> values;
  auto read = read_answer(*stream, "account summary", timeout, [&](tws::AccountSummary&& item) {
    if (item.account != account_id) return;
    if (const auto value = parse_number(item.value)) {
      values[item.tag] = *value;
    } else if (text::parse_number<double>(item.value)) {
      note_non_finite("[tws]", "account summary", item.tag);  // a number, but no amount
    }
  });
  stream->cancel();
  if (!read) return std::unexpected(read.error());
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

std::expected<std::vector<Position>, Error> positions(tws::Client& client,
                                                      const std::string& account_id,
                                                      Timeout timeout) {
  auto stream = client.positions();
  if (!stream) {
    diag("[ibkr] failed to fetch positions: {}",
         printable(stream.error().message(), Unsafe::kEscape));
    return std::vector<Position>{};
  }
  SnapshotList<Position> positions;
  auto read = read_answer(*stream, "positions", timeout, [&](tws::PositionData&& item) {
    if (item.account != account_id || item.position == 0) return;
    const std::string contract_id = std::to_string(item.contract.con_id);
    Position& position = positions.emplace_back();
    position.uid = item.account + "-" + contract_id;
    position.accountId = item.account;
    position.positionKey = PositionKey{contract_id, item.contract.symbol};
    position.quantity = item.position;
    position.cost = std::abs(item.position) * item.avg_cost;
    position.costBasis = item.avg_cost;
    position.symbol = std::move(item.contract.symbol);
    if (!item.contract.sec_type.empty()) {
      position.instrumentType = security_type_name(item.contract.sec_type);
    }
    if (!item.contract.local_symbol.empty()) position.localSymbol = item.contract.local_symbol;
  });
  stream->cancel();
  if (!read) return std::unexpected(read.error());
  return positions.take();
}

std::expected<KeyedOrders, Error> open_orders(tws::Client& client, Timeout timeout) {
  auto stream = client.all_open_orders();
  if (!stream) {
    diag("[ibkr] failed to fetch open orders: {}",
         printable(stream.error().message(), Unsafe::kEscape));
    return KeyedOrders{};
  }
  OrderJoin join;
  SnapshotList<Order> orders;
  std::vector<OrderKey> keys;
  OrderIndex listed;
  // One entry per order, joined with the status seen before its data; a status that comes
  // after the order's data does not change the list. TWS's own messages about an order
  // (just placed, or changing) may come in the middle of the answer: a second open-order
  // message for a listed order takes its place instead of listing it twice.
  auto read = read_answer(*stream, "open orders", timeout, [&](const tws::OrderUpdate& update) {
    if (const auto* data = std::get_if<tws::OpenOrder>(&update)) {
      const OrderKey key = order_key(*data);
      if (const auto at = listed.find(key)) {
        orders[*at] = join.joined(*data);
        listed.add(key, *at);
      } else {
        listed.add(key, keys.size());
        keys.push_back(key);
        orders.push_back(join.joined(*data));
      }
    } else if (const auto* status = std::get_if<tws::OrderStatus>(&update)) {
      join.on_status(*status);
    }
  });
  if (!read) return std::unexpected(read.error());
  return KeyedOrders{orders.take(), std::move(keys)};
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

Error unanswered_request_error(std::string_view request, std::chrono::milliseconds timeout) {
  return Error::config(fmt::format("the gateway did not answer the {} request within {}", request,
                                   duration_text(timeout)))
      .with_cause(Cause::transport);
}

// Without bounds the summary never fails: an answer past its budget counts as no answer.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id) {
  return account_summary(client, account_id, std::nullopt).value_or(std::nullopt);
}

std::expected<std::optional<AccountMetrics>, Error> fetch_account_summary(
    tws::Client& client, const std::string& account_id, const SnapshotLimits& limits) {
  return account_summary(client, account_id, limits.answer_timeout);
}

std::expected<std::vector<Position>, Error> fetch_positions(tws::Client& client,
                                                            const std::string& account_id,
                                                            const SnapshotLimits& limits) {
  return positions(client, account_id, limits.answer_timeout);
}

std::expected<std::vector<Order>, Error> fetch_open_orders(tws::Client& client,
                                                           const SnapshotLimits& limits) {
  auto result = open_orders(client, limits.answer_timeout);
  if (!result) return std::unexpected(result.error());
  return std::move(result->orders);
}

std::expected<KeyedOrders, Error> fetch_keyed_open_orders(tws::Client& client,
                                                          const SnapshotLimits& limits) {
  return open_orders(client, limits.answer_timeout);
}

}  // namespace velmo::ibkr
