// The client's requests (see tws/client.h): what each one sends and which answers belong to
// it. A new request needs its encoder (requests.cpp), the decoders of its answers
// (decoder.cpp) and a member here; answers that carry the request id (`req_id`) reach it
// without any routing code.
#include <tws/client.h>
#include <tws/requests.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "connection.h"

namespace tws {

namespace {

using detail::Channel;

/// Reads answers of type Item into the channel until the End marker.
template <class Item, class End>
bool read_until_end(Channel<Item>& out, IncomingMessage& m) {
  // The item is moved out of m, so the message must not be read again after this. The result tells
  // whether the request is finished: false keeps it open for further answers.
  if (auto* item = std::get_if<Item>(&m)) {
    out.push(std::move(*item));
    return false;
  }
  // Closing the channel is what lets a consumer tell a complete list from one that is still
  // arriving.
  if (std::holds_alternative<End>(m)) {
    out.close();
    return true;
  }
  // Any other message type is ignored and leaves the channel open.
  return false;
}

bool read_pnl(Channel<Pnl>& out, IncomingMessage& m) {
  if (auto* item = std::get_if<Pnl>(&m)) out.push(std::move(*item));
  return false;  // a subscription: never finished by data
}

// One message carries the whole result, so the list goes in as a single item and the request ends
// at once. A search without matches still pushes an empty list, which keeps it apart from a
// failure.
bool read_symbol_samples(Channel<std::vector<ContractDescription>>& out, IncomingMessage& m) {
  if (auto* item = std::get_if<SymbolSamples>(&m)) {
    out.push(std::move(item->descriptions));
    out.close();
    return true;
  }
  return false;
}

// Works like read_until_end, but the channel carries the details alone and not the message around
// them, so the payload has to be unwrapped first.
bool read_contract_details(Channel<ContractDetails>& out, IncomingMessage& m) {
  if (auto* item = std::get_if<ContractData>(&m)) {
    out.push(std::move(item->details));
    return false;
  }
  if (std::holds_alternative<ContractDataEnd>(m)) {
    out.close();
    return true;
  }
  return false;
}

bool read_market_data(Channel<MarketData>& out, IncomingMessage& m) {
  // The visitor is instantiated for each alternative of IncomingMessage. Those that MarketData can
  // be built from are pushed, and for the others the body is empty. A new alternative of
  // MarketData that is also an incoming message therefore passes through without a change here.
  std::visit(
      [&]<class M>(M& item) {
        if constexpr (std::is_constructible_v<MarketData, M&&>) out.push(std::move(item));
      },
      m);
  return false;  // a stream: never finished by data
}

}  // namespace

// Answers from the accounts the registry already knows, and sends a request only if there are none
// yet; the timeout matters only in that case.
Expected<std::vector<std::string>> Client::managed_accounts(
    std::optional<std::chrono::milliseconds> timeout) {
  auto known = conn_->registry().known_accounts();
  if (!known) return unexpected<Error>(known.error());
  // Two layers: the Expected was checked above, and this tests the optional inside it. An empty
  // optional means not known yet, which is not an error.
  if (*known) return std::move(**known);
  return request_managed_accounts(timeout);
}

// Always sends a request, even when the accounts are already known.
Expected<std::vector<std::string>> Client::request_managed_accounts(
    std::optional<std::chrono::milliseconds> timeout) {
  return conn_->registry().next_accounts(encode_req_managed_accts(), timeout);
}

// The same id goes into the request and its cancel message, which is encoded here and handed to
// the stream along with the channel. The other keyed streams below follow this pattern.
Expected<Stream<AccountSummary>> Client::account_summary(std::string_view group,
                                                         std::string_view tags) {
  auto& registry = conn_->registry();
  const int id = registry.next_request_id();
  auto ch = registry.start_keyed<AccountSummary>(id, encode_req_account_summary(id, group, tags),
                                                 read_until_end<AccountSummary, AccountSummaryEnd>,
                                                 {.answer_name = "account summary"});
  // On failure no stream is made, so there is nothing to cancel.
  if (!ch) return unexpected<Error>(ch.error());
  return registry.keyed_stream(id, *ch, encode_cancel_account_summary(id));
}

Expected<Stream<PositionData>> Client::positions() { return conn_->registry().join_positions(); }

Expected<Stream<OrderUpdate>> Client::all_open_orders() {
  return conn_->registry().join_open_orders();
}

Expected<Stream<OrderUpdate>> Client::order_updates() {
  return conn_->registry().subscribe_order_updates();
}

Expected<Stream<Pnl>> Client::pnl(std::string_view account, std::string_view model_code) {
  auto& registry = conn_->registry();
  const int id = registry.next_request_id();
  // A subscription, read as it comes: no budget (it has no end marker).
  auto ch = registry.start_keyed<Pnl>(id, encode_req_pnl(id, account, model_code), read_pnl, {});
  if (!ch) return unexpected<Error>(ch.error());
  return registry.keyed_stream(id, *ch, encode_cancel_pnl(id));
}

Expected<Stream<MarketData>> Client::market_data(const Contract& contract,
                                                 std::string_view generic_ticks) {
  auto& registry = conn_->registry();
  const int id = registry.next_request_id();
  // A stream without an end marker: no budget. Its warnings (10167 before delayed ticks) are
  // items, not the end.
  auto ch = registry.start_keyed<MarketData>(
      id, encode_req_mkt_data(id, contract, generic_ticks), read_market_data,
      {.pass_warnings = true, .bell = registry.market_data_bell()});
  if (!ch) return unexpected<Error>(ch.error());
  return registry.keyed_stream(id, *ch, encode_cancel_mkt_data(id));
}

// This is the same bell that market_data() attaches to each of its channels, so one bell covers
// all market data streams of this client.
std::shared_ptr<const Bell> Client::market_data_bell() const {
  return conn_->registry().market_data_bell();
}

// Goes straight to the transport without an id or a channel: the result tells only whether sending
// worked.
Expected<void> Client::request_market_data_type(int market_data_type) {
  return conn_->transport().send(encode_req_market_data_type(market_data_type));
}

int Client::next_order_id() noexcept { return conn_->registry().next_order_id(); }

Expected<void> Client::request_ids() { return conn_->transport().send(encode_req_ids(1)); }

// Returns the request id and not a stream, so the caller needs it to match the answers. An
// encoding error returns before anything is sent, though the id is already used up.
Expected<int> Client::request_executions(std::string_view account) {
  const int id = conn_->registry().next_request_id();
  auto payload = encode_req_executions(id, account);
  if (!payload) return unexpected<Error>(payload.error());
  if (auto sent = conn_->transport().send(*payload); !sent) return unexpected<Error>(sent.error());
  return id;
}

// The order id comes from the caller, and no channel is opened here. Success means the order was
// handed to the transport, not that the gateway accepted it.
Expected<void> Client::submit_order(int order_id, const Contract& contract, const Order& order) {
  auto payload = encode_place_order(order_id, contract, order);
  if (!payload) return unexpected<Error>(payload.error());
  return conn_->transport().send(*payload);
}

Expected<Stream<OrderUpdate>> Client::cancel_order(int order_id) {
  return conn_->registry().watch_cancel(order_id, encode_cancel_order(order_id));
}

Expected<std::vector<ContractDescription>> Client::matching_symbols(std::string_view pattern) {
  auto& registry = conn_->registry();
  const int id = registry.next_request_id();
  auto ch = registry.start_keyed<std::vector<ContractDescription>>(
      id, encode_req_matching_symbols(id, pattern), read_symbol_samples,
      {.answer_name = "symbol search"});
  if (!ch) return unexpected<Error>(ch.error());
  // The first item is the complete answer, so one pop is enough.
  if (auto list = (*ch)->pop()) return std::move(*list);
  // No list arrived: the channel's own error comes first, and the registry's close error stands in
  // when the channel has none.
  return unexpected<Error>((*ch)->error().value_or(registry.close_error()));
}

// Gathers the details into one vector, in the order they arrive, until the channel has no more. A
// contract that matches nothing gives an empty vector through the empty_result_code option, not an
// error.
Expected<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
  auto& registry = conn_->registry();
  const int id = registry.next_request_id();
  // 200 is the gateway's way of saying that nothing matches (no END follows).
  auto ch = registry.start_keyed<ContractDetails>(
      id, encode_req_contract_data(id, contract), read_contract_details,
      {.answer_name = "contract details", .empty_result_code = kCodeNoSecurityDefinition});
  if (!ch) return unexpected<Error>(ch.error());
  std::vector<ContractDetails> all;
  while (auto item = (*ch)->pop()) all.push_back(std::move(*item));
  // The loop ends the same way on completion and on failure, so the error has to be checked
  // afterwards. If there is one, the details gathered so far are dropped and a partial list is
  // never returned as complete.
  if (auto e = (*ch)->error()) return unexpected<Error>(*e);
  return all;
}

}  // namespace tws
