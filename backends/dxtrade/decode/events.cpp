// From decoded push messages to the broker-neutral events the application state applies.
#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types {

namespace {

using Events = std::vector<BrokerEvent>;
using M = DxTradeMessage;

// One event in a list of its own. (A braced list would copy the event, and with it a whole
// book of positions, out of its initializer list.)
Events one(BrokerEvent event) {
  Events out;
  out.push_back(std::move(event));
  return out;
}

std::vector<Account> normalized(std::vector<DxTradeAccount> accounts) {
  std::vector<Account> out;
  out.reserve(accounts.size());
  for (auto& a : accounts) out.push_back(std::move(a).into_normalized());
  return out;
}

Events quote_events(std::vector<PriceQuote> quotes) {
  Events out;
  out.reserve(quotes.size());
  for (auto& q : quotes) out.emplace_back(QuoteUpdated{std::move(q)});
  return out;
}

Events to_events(M::Accounts m) {
  std::optional<Account> current;
  if (m.current) current = std::move(*m.current).into_normalized();
  Events out;
  out.emplace_back(AccountsUpdated{normalized(std::move(m.accounts)), std::move(current)});
  return out;
}
Events to_events(M::AccountSwitched m) {
  return one(velmo::AccountSwitched{std::move(m.account_id)});
}
Events to_events(M::AccountMetrics m) {
  return one(MetricsUpdated{std::move(m.account_id), std::move(m.metrics)});
}
// The platform's status words in the broker-neutral progress; both spellings of the final
// ones, and anything unknown is not yet acknowledged.
OrderProgress progress_of(const std::optional<std::string>& status) {
  struct Word {
    std::string_view status;
    OrderProgress progress;
  };
  static constexpr Word kWords[] = {
      {"WORKING", OrderProgress::working},    {"NEW", OrderProgress::working},
      {"PLACED", OrderProgress::working},     {"PARTIALLY_FILLED", OrderProgress::partially_filled},
      {"COMPLETED", OrderProgress::filled},   {"FILLED", OrderProgress::filled},
      {"CANCELED", OrderProgress::cancelled}, {"CANCELLED", OrderProgress::cancelled},
      {"EXPIRED", OrderProgress::cancelled},  {"REJECTED", OrderProgress::rejected},
  };
  if (status) {
    for (const Word& w : kWords) {
      if (w.status == *status) return w.progress;
    }
  }
  return OrderProgress::pending;
}

OrderStatusReported status_report(const std::string& account_id, const Order& order,
                                  std::optional<std::string> reason) {
  return OrderStatusReported{
      .account_id = account_id.empty() ? order.account.value_or("") : account_id,
      .order_id = order.orderId.value_or(""),
      .order_ref = order.clientOrderId,
      .order_chain_id = order.orderChainId,
      .progress = progress_of(order.status),
      .status = order.status.value_or(""),
      .reason = std::move(reason),
      .filled_quantity = order.filledQuantity,
      .remaining_quantity = order.remainingQuantity,
      .average_price = order.averagePrice};
}

// The list for the state first, then what each order's status is, for those who follow one.
Events to_events(M::Orders m) {
  Events out;
  out.reserve(m.orders.size() + 1);  // the list stays where it is while the reports follow
  const std::vector<Order>& orders =
      std::get<OrdersUpdated>(out.emplace_back(OrdersUpdated{m.account_id, std::move(m.orders)}))
          .orders;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    out.emplace_back(status_report(m.account_id, orders[i],
                                   i < m.reasons.size() ? std::move(m.reasons[i]) : std::nullopt));
  }
  return out;
}
Events to_events(M::Positions m) {
  return one(PositionsUpdated{std::move(m.account_id), std::move(m.positions)});
}
Events to_events(M::Instruments m) { return one(InstrumentsUpdated{std::move(m.instruments)}); }
Events to_events(M::Quotes m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::Trades m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::Summaries m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::ShortLocateDestinations m) {
  return one(velmo::ShortLocateDestinations{std::move(m.destinations)});
}
Events to_events(M::ShortLocateUpdate m) { return one(ShortLocateUpdated{std::move(m.request)}); }
Events to_events(M::ShortLocateOrders m) {
  Events out;
  out.reserve(m.requests.size());
  for (auto& r : m.requests) out.emplace_back(ShortLocateUpdated{std::move(r)});
  return out;
}
Events to_events(M::DefaultRoutes m) { return one(velmo::DefaultRoutes{std::move(m.routes)}); }
Events to_events(M::UserSettings m) { return one(velmo::UserSettings{std::move(m.settings)}); }
Events to_events(M::Unhandled m) {
  if (debug_enabled()) {
    diag("[ws] Unhandled message type={} body={}", printable(m.message_type, Unsafe::kEscape),
         printable_prefix(compact_json(m.body), 200, Unsafe::kEscape));
  }
  return {};
}

}  // namespace

std::vector<BrokerEvent> DxTradeMessage::into_broker_events() && {
  return std::visit([](auto&& m) { return to_events(std::move(m)); }, std::move(value));
}

}  // namespace velmo::dxtrade::types
