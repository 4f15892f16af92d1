// Order placement and its preview, cancellation and the refused position close.
#include <fmt/format.h>
#include <tws/field_writer.h>
#include <tws/requests.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <utility>
#include <variant>

#include "ibkr/api/handle.h"
#include "ibkr/decode/convert.h"
#include "ibkr/snapshots.h"
#include "ibkr/tws_error.h"
#include "text/number.h"

namespace velmo::ibkr {

namespace {

// TWS's words for the side and the time in force of the request.
std::string tws_action(OrderSide side) { return side == OrderSide::buy ? "BUY" : "SELL"; }

/// A request this back end cannot make as asked: retrying it as it is cannot help.
std::unexpected<Error> request_error(std::string text) {
  return std::unexpected(
      Error::config(std::move(text)).with_cause(Cause::local).with_retryable(false));
}

std::unexpected<Error> client_error(std::string_view what, const tws::Error& why) {
  return std::unexpected(
      with_tws_cause(Error::config(fmt::format("{}: {}", what, why.message())), why));
}

// This back end sends day, good-till-cancelled and immediate-or-cancel orders only. A
// fill-or-kill order sent as another time in force would be another order than the one asked
// for (as a day order it would rest all day), so it is refused.
std::optional<std::string> tws_time_in_force(TimeInForce time_in_force) {
  switch (time_in_force) {
    case TimeInForce::day:
      return "DAY";
    case TimeInForce::gtc:
      return "GTC";
    case TimeInForce::ioc:
      return "IOC";
    case TimeInForce::fok:
      break;
  }
  return std::nullopt;
}

/// The order and its contract as they go to TWS, every check made: nothing here needs TWS.
struct TwsOrder {
  tws::Contract contract;
  tws::Order order;
};

std::expected<TwsOrder, Error> tws_order(const OrderRequest& request, std::string account) {
  tws::Order order;
  order.action = tws_action(request.side);
  order.total_quantity = request.quantity;
  switch (request.type) {
    case OrderType::market:
      order.order_type = "MKT";
      break;
    case OrderType::limit:
      if (!request.limit_price) return request_error("Limit price required for LIMIT orders");
      order.order_type = "LMT";
      order.lmt_price = request.limit_price;
      break;
    case OrderType::stop_limit:
      return request_error(fmt::format("Unsupported order type: {}", to_text(request.type)));
  }
  const auto tif = tws_time_in_force(request.time_in_force);
  if (!tif) {
    return request_error(
        fmt::format("Unsupported time in force: {}", to_text(request.time_in_force)));
  }
  order.tif = *tif;
  order.account = std::move(account);
  order.order_ref = request.order_ref.value_or(new_order_reference());
  TwsOrder built{tws::Contract::stock(request.symbol), std::move(order)};
  // What PLACE_ORDER cannot carry (a symbol that is not printable ASCII) is refused here too,
  // before an order id is taken.
  if (auto encoded = tws::encode_place_order(0, built.contract, built.order); !encoded) {
    return client_error("Failed to place order", encoded.error());
  }
  return built;
}

// A cancelled status, or the error 202 "Order Canceled - reason:" that TWS sends for an order
// it has cancelled.
bool confirms_cancel(const tws::OrderUpdate& update) {
  if (const auto* status = std::get_if<tws::OrderStatus>(&update)) {
    return is_cancelled_status(status->status);
  }
  const auto* error = std::get_if<tws::ErrorMessage>(&update);
  return error && error->code == tws::kCodeOrderCancelled;
}

}  // namespace

void IbkrHandle::note_order_id(int order_id) const {
  int seen = highest_order_id_.load();
  while (order_id > seen && !highest_order_id_.compare_exchange_weak(seen, order_id)) {
  }
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
  return text::parse_number<std::int32_t>(text);
}

std::expected<PlacedOrder, Error> IbkrHandle::submit_order(const OrderRequest& request) {
  // Every check comes before any contact with TWS, so a refused order consumes no order id.
  auto built = tws_order(request, account_id());
  if (!built) return std::unexpected(built.error());
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  // The client's counter, unless the gateway reported a higher id since (orders placed by
  // others on the account): then past every id seen, each order its own.
  const int counted = (*client)->next_order_id();
  int seen = highest_order_id_.load();
  int order_id = std::max(counted, seen + 1);
  while (!highest_order_id_.compare_exchange_weak(seen, std::max(seen, order_id)))
    order_id = std::max(counted, seen + 1);
  remember_order_ref(order_id, built->order.order_ref);
  if (auto sent = (*client)->submit_order(order_id, built->contract, built->order); !sent) {
    return client_error("Failed to place order", sent.error());
  }
  return PlacedOrder{.order_id = std::to_string(order_id),
                     .order_ref = built->order.order_ref,
                     .answer = fmt::format("Order {} submitted", order_id)};
}

std::expected<std::string, Error> IbkrHandle::place_order(const OrderRequest& request) {
  auto placed = submit_order(request);
  if (!placed) return std::unexpected(placed.error());
  return std::move(placed->answer);
}

std::expected<OrderPreview, Error> IbkrHandle::preview_order(const OrderRequest& request) {
  auto built = tws_order(request, account_id());
  if (!built) return std::unexpected(built.error());
  const tws::Order& o = built->order;
  const tws::Contract& c = built->contract;
  // The values as PLACE_ORDER writes them: an unset limit price is an empty field.
  const std::pair<std::string_view, std::string> fields[] = {
      {"action", o.action},
      {"totalQuantity", tws::format_double(o.total_quantity)},
      {"orderType", o.order_type},
      {"lmtPrice", o.lmt_price ? tws::format_double(*o.lmt_price) : std::string()},
      {"tif", o.tif},
      {"account", o.account},
      {"orderRef", o.order_ref},
      {"symbol", c.symbol},
      {"secType", c.sec_type},
      {"exchange", c.exchange},
      {"currency", c.currency},
  };
  OrderPreview preview;
  for (const auto& [name, value] : fields) {
    preview.request += fmt::format("{}={}\n", name, value);
  }
  return preview;
}

std::expected<std::string, Error> IbkrHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    const std::string& time_in_force, std::optional<std::string> position_effect,
    std::optional<std::string> instrument_id) {
  // TWS's own words only, checked before any contact with TWS: a side or a time in force
  // read loosely would place another order than the one asked for.
  OrderType type = OrderType::market;
  if (order_type == "LIMIT") {
    type = OrderType::limit;
  } else if (order_type != "MARKET") {
    return request_error(fmt::format("Unsupported order type: {}", order_type));
  }
  const auto parsed_side = parse_order_side(side);
  if (!parsed_side) return request_error(fmt::format("Unsupported side: {}", side));
  const auto tif = parse_time_in_force(time_in_force);
  if (!tif || !tws_time_in_force(*tif)) {
    return request_error(fmt::format("Unsupported time in force: {}", time_in_force));
  }
  return place_order(OrderRequest{.symbol = symbol,
                                  .side = *parsed_side,
                                  .quantity = quantity,
                                  .type = type,
                                  .limit_price = limit_price,
                                  .time_in_force = *tif,
                                  .position_effect = std::move(position_effect),
                                  .instrument_id = std::move(instrument_id)});
}

std::expected<std::string, Error> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                                           const std::string& order_id_text) {
  const auto order_id = parse_order_id(order_id_text);
  if (!order_id) return request_error(fmt::format("Invalid order ID: {}", order_id_text));
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto answers = (*client)->cancel_order(*order_id);
  if (!answers) {
    return client_error("Failed to cancel order", answers.error());
  }
  // Only a cancelled status, or TWS's 202 "Order Canceled" notice, confirms the cancel. An
  // error for the order (10147: no such order id, 10148: it can no longer be cancelled, e.g.
  // filled), the connection closing first or TWS saying nothing for too long means the order
  // may still be working: telling the trader it was cancelled would be wrong, so those are
  // failures. A disconnect from another thread closes the connection, which ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + limits_.cancel_timeout;
  std::optional<tws::OrderUpdate> last;
  for (;;) {
    auto update = answers->next_for(deadline - std::chrono::steady_clock::now());
    if (!update) break;
    if (confirms_cancel(*update)) {
      return fmt::format("Order {} cancelled", *order_id);
    }
    last = std::move(update);
  }
  if (shutdown_->load()) {
    return std::unexpected(Error::config("IBKR client disconnected").with_cause(Cause::local));
  }
  if (!answers->ended()) {
    return std::unexpected(
        Error::config(
            fmt::format("TWS did not confirm the cancel within {}; the order may still be working",
                        duration_text(limits_.cancel_timeout)))
            .with_cause(Cause::transport)
            // Sent and unanswered: the caller checks the order before anything is sent again.
            .with_retryable(false));
  }
  if (const auto* error = last ? std::get_if<tws::ErrorMessage>(&*last) : nullptr) {
    // The gateway turned the cancel down (10147, 10148): asking again gets the same answer.
    return std::unexpected(Error::config(fmt::format("Failed to cancel order: TWS error {}: {}",
                                                     error->code, error->message))
                               .with_tws_code(error->code)
                               .with_retryable(false));
  }
  if (auto error = answers->error()) return client_error("Failed to cancel order", *error);
  return std::unexpected(Error::config("Failed to cancel order: TWS did not confirm the cancel"));
}

std::expected<std::string, Error> IbkrHandle::close_position(const std::string& /*position_code*/,
                                                             const std::string& symbol) {
  return request_error(fmt::format("Use close_symbol_position for {} instead", symbol));
}

}  // namespace velmo::ibkr
