// Trading calls of the DXtrade handle: placing an order (after the platform's pre-check) or
// only building it and asking the pre-check, cancelling an order, closing a position, and
// asking for the order history.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "dxtrade/api/handle.h"
#include "dxtrade/api/request.h"
#include "dxtrade/decode/types.h"
#include "json/read.h"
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

constexpr std::string_view kPreCheckPath = "/api/prospectiveMetrics/orders/single";
constexpr std::string_view kOrderPath = "/api/orders/single";

// The order's words as the platform gets them: the typed request's texts, or the texts a
// caller gave, unchanged.
struct OrderWords {
  std::string symbol;
  std::string side;
  double quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  static OrderWords of(const OrderRequest& r) {
    return {r.symbol,          std::string(to_text(r.side)),
            r.quantity,        std::string(to_text(r.type)),
            r.limit_price,     std::string(to_text(r.time_in_force)),
            r.position_effect, r.instrument_id};
  }
};

// An order body as it goes out (to the pre-check and to the order call alike) and the request
// id written into it.
struct BuiltOrder {
  std::string body;
  std::string request_id;
};

BuiltOrder build_order(const DxTradeHandle& handle, const OrderWords& o) {
  json leg = {{"positionEffect", o.position_effect.value_or("OPENING")},
              {"ratioQuantity", 1},
              {"symbol", o.symbol}};
  if (o.instrument_id) {
    if (auto number = instrument_number(*o.instrument_id)) leg["instrumentId"] = *number;
  }
  std::string request_id = api::new_request_id(handle.tracking_id());
  json order = {{"accountId", handle.account_id().value_or("")},
                {"directExchange", false},
                {"legs", json::array({std::move(leg)})},
                {"orderSide", o.side},
                {"orderType", o.order_type},
                {"quantity", signed_quantity(o.side, o.quantity)},
                {"requestId", request_id},
                {"timeInForce", o.time_in_force}};
  if ((o.order_type == "LIMIT" || o.order_type == "STOP_LIMIT") && o.limit_price) {
    order["limitPrice"] = *o.limit_price;
  }
  if (const auto& route = handle.default_stock_route()) order["route"] = *route;
  // A text that is not UTF-8 cannot be written as JSON; the server is sent the complaint and
  // turns it down, which reports the failure the usual way.
  auto rendered = checked_compact_json(order);
  return {rendered ? *rendered : fmt::format("<serialize error: {}>", rendered.error()),
          std::move(request_id)};
}

// The platform's id for what a trading call created, when its answer names one: the answer's
// "orderId", else its "id" (text or whole number); empty for any other answer.
std::string order_id_in(const std::string& answer) {
  auto parsed = parse_json(answer);
  if (!parsed || !parsed->is_object()) return "";
  for (const char* name : {"orderId", "id"}) {
    const auto it = parsed->find(name);
    if (it != parsed->end() && (it->is_string() || it->is_number_integer())) {
      return types::value_to_string(*it);
    }
  }
  return "";
}

// The "[order]" lines (always printed), the pre-check (its failure is printed and ignored),
// then the order itself, sent once.
std::expected<PlacedOrder, Error> send_order(const DxTradeHandle& handle, const BuiltOrder& order) {
  diag("[order] payload: {}", printable(order.body, Unsafe::kEscape));
  const std::string check_url = handle.base_url() + std::string(kPreCheckPath);
  diag("[order] POST {} (pre-check)", check_url);
  auto checked = handle.agent().send(api::request(handle, "POST", kPreCheckPath, order.body));
  // The pre-check only informs: whatever it says, the order goes out.
  if (auto why = api::failure_description(checked, check_url)) {
    diag("[order] pre-check failed (continuing): {}", printable(*why, Unsafe::kEscape));
  } else {
    diag("[order] pre-check response: {}",
         printable_prefix(checked->text_or_empty(), 500, Unsafe::kEscape));
  }

  diag("[order] POST {}{} (order)", handle.base_url(), kOrderPath);
  auto answer = answer_text(handle, api::request(handle, "POST", kOrderPath, order.body),
                            "the order may have been placed: check the orders");
  if (!answer) return std::unexpected(answer.error());
  return PlacedOrder{.order_id = order_id_in(*answer),
                     .order_ref = order.request_id,
                     .answer = std::move(*answer)};
}

}  // namespace

std::expected<std::string, Error> DxTradeHandle::place_order(const OrderRequest& request) {
  auto placed = submit_order(request);
  if (!placed) return std::unexpected(placed.error());
  return std::move(placed->answer);
}

std::expected<std::string, Error> DxTradeHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    const std::string& time_in_force, std::optional<std::string> position_effect,
    std::optional<std::string> instrument_id) {
  auto placed = send_order(
      *this, build_order(*this, {symbol, side, quantity, order_type, limit_price, time_in_force,
                                 std::move(position_effect), std::move(instrument_id)}));
  if (!placed) return std::unexpected(placed.error());
  return std::move(placed->answer);
}

std::expected<PlacedOrder, Error> DxTradeHandle::submit_order(const OrderRequest& request) {
  return send_order(*this, build_order(*this, OrderWords::of(request)));
}

std::expected<OrderPreview, Error> DxTradeHandle::preview_order(const OrderRequest& request) {
  const BuiltOrder order = build_order(*this, OrderWords::of(request));
  const std::string check_url = base_url_ + std::string(kPreCheckPath);
  if (debug_enabled()) diag("[order] POST {} (pre-check, preview)", check_url);
  // The pre-check places nothing, so unlike the order it may be sent again by the client.
  auto checked = agent_->send_checked(api::request(*this, "POST", kPreCheckPath, order.body));
  if (!checked) return std::unexpected(checked.error());
  auto check = checked->text();
  if (!check) return std::unexpected(check.error());
  if (debug_enabled()) {
    diag("[order] pre-check response: {}", printable_prefix(*check, 500, Unsafe::kEscape));
  }
  return OrderPreview{.request = order.body, .check = std::move(*check)};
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
  auto closed = submit_close(position_code, symbol);
  if (!closed) return std::unexpected(closed.error());
  return std::move(closed->answer);
}

std::expected<PlacedOrder, Error> DxTradeHandle::submit_close(const std::string& position_code,
                                                              const std::string& symbol) {
  json key = {{"positionCode", position_code}, {"symbol", symbol}};
  if (auto account = account_id()) key["accountId"] = *account;
  std::string request_id = api::new_request_id(api::uuid_text(api::random_uuid()));
  const json close = {{"positionKey", std::move(key)}, {"requestId", request_id}};
  auto body = checked_compact_json(close);
  if (!body) return std::unexpected(Error::json(body.error()).with_cause(Cause::local));
  auto answer = answer_text(*this, api::request(*this, "POST", "/api/positions/close", *body),
                            "the position may have been closed: check the positions");
  if (!answer) return std::unexpected(answer.error());
  return PlacedOrder{.order_id = order_id_in(*answer),
                     .order_ref = std::move(request_id),
                     .answer = std::move(*answer)};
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
