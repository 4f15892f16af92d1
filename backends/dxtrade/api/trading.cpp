// Trading calls of the DXtrade handle: placing an order (after the platform's pre-check),
// cancelling it, closing a position, and asking for the order history.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "dxtrade/api/handle.h"
#include "dxtrade/api/request.h"
#include "text/number.h"
#include "velmo/debug.h"

namespace velmo::dxtrade {

namespace {

using nlohmann::json;

// The instrument id as a number, when its text is a signed 64-bit decimal ("+5", "-5" and
// "007" are; "", "+", "abc", " 5" and "1e3" are not).
std::optional<std::int64_t> instrument_number(std::string_view text) {
  return text::parse_number<std::int64_t>(text, text::Sign::kOptional);
}

// The side decides the sign; a whole number other than zero goes out as an integer, anything
// else as a float (so zero is 0.0, never -0.0).
json signed_quantity(const std::string& side, double quantity) {
  double q = side == "SELL" ? -std::fabs(quantity) : std::fabs(quantity);
  if (q == 0) return 0.0;
  // Every double in [-2^63, 2^63) that is a whole number converts exactly.
  constexpr double kInt64Bound = 9223372036854775808.0;
  if (std::trunc(q) == q && q >= -kInt64Bound && q < kInt64Bound) {
    return static_cast<std::int64_t>(q);
  }
  return q;
}

// The answer of a trading call: its body text, or the error the call ended with. A trading
// call changes the account, so it is sent once only; `changes` says what may have happened
// when no answer comes.
std::expected<std::string, Error> answer_text(const DxTradeHandle& handle, http::Request request,
                                              std::string changes) {
  request.changes_state = std::move(changes);
  auto sent = handle.agent().send_checked(request);
  if (!sent) return std::unexpected(sent.error());
  return sent->text();
}

}  // namespace

std::expected<std::string, Error> DxTradeHandle::place_order(const OrderRequest& request) {
  // The platform's words for side, order type and time in force are the request's own texts.
  return place_order(request.symbol, std::string(to_text(request.side)), request.quantity,
                     std::string(to_text(request.type)), request.limit_price,
                     std::string(to_text(request.time_in_force)), request.position_effect,
                     request.instrument_id);
}

std::expected<std::string, Error> DxTradeHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    const std::string& time_in_force, std::optional<std::string> position_effect,
    std::optional<std::string> instrument_id) {
  json leg = {{"positionEffect", position_effect.value_or("OPENING")},
              {"ratioQuantity", 1},
              {"symbol", symbol}};
  if (instrument_id) {
    if (auto number = instrument_number(*instrument_id)) leg["instrumentId"] = *number;
  }
  json order = {{"accountId", account_id().value_or("")},
                {"directExchange", false},
                {"legs", json::array({std::move(leg)})},
                {"orderSide", side},
                {"orderType", order_type},
                {"quantity", signed_quantity(side, quantity)},
                {"requestId", api::new_request_id(tracking_id_)},
                {"timeInForce", time_in_force}};
  if ((order_type == "LIMIT" || order_type == "STOP_LIMIT") && limit_price) {
    order["limitPrice"] = *limit_price;
  }
  if (default_stock_route_) order["route"] = *default_stock_route_;
  // A text that is not UTF-8 cannot be written as JSON; the server is sent the complaint and
  // turns it down, which reports the failure the usual way.
  auto rendered = checked_compact_json(order);
  const std::string body =
      rendered ? *rendered : fmt::format("<serialize error: {}>", rendered.error());
  diag("[order] payload: {}", printable(body, Unsafe::kEscape));

  const std::string check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
  diag("[order] POST {} (pre-check)", check_url);
  auto checked =
      agent_->send(api::request(*this, "POST", "/api/prospectiveMetrics/orders/single", body));
  // The pre-check only informs: whatever it says, the order goes out.
  if (auto why = api::failure_description(checked, check_url)) {
    diag("[order] pre-check failed (continuing): {}", printable(*why, Unsafe::kEscape));
  } else {
    diag("[order] pre-check response: {}",
         printable_prefix(checked->text_or_empty(), 500, Unsafe::kEscape));
  }

  const std::string order_url = base_url_ + "/api/orders/single";
  diag("[order] POST {} (order)", order_url);
  return answer_text(*this, api::request(*this, "POST", "/api/orders/single", body),
                     "the order may have been placed: check the orders");
}

std::expected<std::string, Error> DxTradeHandle::cancel_order(const std::string& account_id,
                                                              const std::string& order_id) {
  const std::string path =
      api::target("/api/orders/cancel", {{"accountId", account_id}, {"orderChainId", order_id}});
  return answer_text(*this, api::request(*this, "DELETE", path),
                     "the order may have been cancelled: check the orders");
}

std::expected<std::string, Error> DxTradeHandle::close_position(const std::string& position_code,
                                                                const std::string& symbol) {
  json key = {{"positionCode", position_code}, {"symbol", symbol}};
  if (auto account = account_id()) key["accountId"] = *account;
  const json close = {{"positionKey", std::move(key)},
                      {"requestId", api::new_request_id(api::uuid_text(api::random_uuid()))}};
  auto body = checked_compact_json(close);
  if (!body) return std::unexpected(Error::json(body.error()).with_cause(Cause::local));
  return answer_text(*this, api::request(*this, "POST", "/api/positions/close", *body),
                     "the position may have been closed: check the positions");
}

std::expected<void, Error> DxTradeHandle::request_order_history(std::int64_t from,
                                                                std::int64_t to) {
  const std::string path = api::target(
      "/api/orders/historyToOrders", {{"from", std::to_string(from)}, {"to", std::to_string(to)}});
  const std::string url = base_url_ + path;
  if (debug_enabled()) diag("[orders] POST {}", url);
  // The history itself arrives on the push channel; a failure here is only worth a line.
  auto history = api::request(*this, "POST", path);
  // Sent again, it would have the platform push the whole history twice.
  history.changes_state = "the order history may have been requested: its orders may still arrive";
  auto sent = agent_->send(history);
  if (!debug_enabled()) return {};
  if (auto why = api::failure_description(sent, url)) {
    diag("[orders] historyToOrders failed: {}", printable(*why, Unsafe::kEscape));
  } else {
    diag("[orders] historyToOrders request accepted");
  }
  return {};
}

}  // namespace velmo::dxtrade
