// From decoded push messages to the broker-neutral events the application state applies.
#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types {

namespace {

using Events = std::vector<BrokerEvent>;
using M = DxTradeMessage;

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
Events to_events(M::AccountSwitched m) { return {velmo::AccountSwitched{std::move(m.account_id)}}; }
Events to_events(M::AccountMetrics m) {
  return {MetricsUpdated{std::move(m.account_id), std::move(m.metrics)}};
}
Events to_events(M::Orders m) {
  return {OrdersUpdated{std::move(m.account_id), std::move(m.orders)}};
}
Events to_events(M::Positions m) {
  return {PositionsUpdated{std::move(m.account_id), std::move(m.positions)}};
}
Events to_events(M::Instruments m) { return {InstrumentsUpdated{std::move(m.instruments)}}; }
Events to_events(M::Quotes m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::Trades m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::Summaries m) { return quote_events(std::move(m.quotes)); }
Events to_events(M::ShortLocateDestinations m) {
  return {velmo::ShortLocateDestinations{std::move(m.destinations)}};
}
Events to_events(M::ShortLocateUpdate m) { return {ShortLocateUpdated{std::move(m.request)}}; }
Events to_events(M::ShortLocateOrders m) {
  Events out;
  out.reserve(m.requests.size());
  for (auto& r : m.requests) out.emplace_back(ShortLocateUpdated{std::move(r)});
  return out;
}
Events to_events(M::DefaultRoutes m) { return {velmo::DefaultRoutes{std::move(m.routes)}}; }
Events to_events(M::UserSettings m) { return {velmo::UserSettings{std::move(m.settings)}}; }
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
