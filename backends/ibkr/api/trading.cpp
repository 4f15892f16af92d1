// Order placement, cancellation and the refused position close.
#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "ibkr/api/handle.h"
#include "ibkr/decode/convert.h"
#include "ibkr/snapshots.h"
#include "text/number.h"

namespace velmo::ibkr {

namespace {

std::unexpected<Error> config_error(std::string text) {
  return std::unexpected(Error::config(std::move(text)));
}

std::string tws_time_in_force(const std::string& time_in_force) {
  if (time_in_force == "GTC" || time_in_force == "IOC") return time_in_force;
  return "DAY";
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

std::optional<std::int32_t> parse_order_id(std::string_view text) {
  return text::parse_number<std::int32_t>(text);
}

std::expected<std::string, Error> IbkrHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    const std::string& time_in_force, std::optional<std::string> /*position_effect*/,
    std::optional<std::string> /*instrument_id*/) {
  // Every check comes before any contact with TWS, so a refused order consumes no order id.
  tws::Order order;
  order.action = side == "BUY" ? "BUY" : "SELL";
  order.total_quantity = quantity;
  if (order_type == "MARKET") {
    order.order_type = "MKT";
  } else if (order_type == "LIMIT") {
    if (!limit_price) return config_error("Limit price required for LIMIT orders");
    order.order_type = "LMT";
    order.lmt_price = limit_price;
  } else {
    return config_error(fmt::format("Unsupported order type: {}", order_type));
  }
  order.tif = tws_time_in_force(time_in_force);
  order.account = account_id();

  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  const int order_id = (*client)->next_order_id();
  if (auto sent = (*client)->submit_order(order_id, tws::Contract::stock(symbol), order); !sent) {
    return config_error(fmt::format("Failed to place order: {}", sent.error().message()));
  }
  return fmt::format("Order {} submitted", order_id);
}

std::expected<std::string, Error> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                                           const std::string& order_id_text) {
  const auto order_id = parse_order_id(order_id_text);
  if (!order_id) return config_error(fmt::format("Invalid order ID: {}", order_id_text));
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto answers = (*client)->cancel_order(*order_id);
  if (!answers) {
    return config_error(fmt::format("Failed to cancel order: {}", answers.error().message()));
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
  if (shutdown_->load()) return config_error("IBKR client disconnected");
  if (!answers->ended()) {
    return config_error(
        fmt::format("TWS did not confirm the cancel within {}; the order may still be working",
                    duration_text(limits_.cancel_timeout)));
  }
  if (const auto* error = last ? std::get_if<tws::ErrorMessage>(&*last) : nullptr) {
    return config_error(
        fmt::format("Failed to cancel order: TWS error {}: {}", error->code, error->message));
  }
  if (auto error = answers->error()) {
    return config_error(fmt::format("Failed to cancel order: {}", error->message()));
  }
  return config_error("Failed to cancel order: TWS did not confirm the cancel");
}

std::expected<std::string, Error> IbkrHandle::close_position(const std::string& /*position_code*/,
                                                             const std::string& symbol) {
  return config_error(fmt::format("Use close_symbol_position for {} instead", symbol));
}

}  // namespace velmo::ibkr
