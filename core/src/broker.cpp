/*
 * Turns an order given as texts into a typed request, and gives plain answers for broker
 * operations that have nothing behind them here: an empty success, an empty list or a local error
 * that is not worth retrying. An order in text form is parsed first and then goes to the overload
 * that takes an OrderRequest; submit_order and submit_close wrap the text answer of the simpler
 * call in a PlacedOrder. The rest supports event streams: a reason for the end that is shared
 * under a mutex, an ordered shutdown, and names for events and order progress.
 */
#include "velmo/broker.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>
#include <variant>

namespace velmo {

// The first reason wins: a later call finds reason_ filled and changes nothing, so follow-on
// failures cannot hide what ended the stream first.
void StreamEndReason::set(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!reason_) reason_ = std::move(reason);
}

// Returns a copy made under the lock, so the caller can use it while another thread calls set.
// Empty until a reason has been set.
std::optional<std::string> StreamEndReason::get() const {
  std::lock_guard lock(mutex_);
  return reason_;
}
void end_stream(StreamStart stream) {
  {
    // The receiver moves into a local that dies at the closing brace, so it is gone before the
    // join starts. Joining first would wait for the thread while its receiver still existed.
    EventReceiver gone = std::move(stream.receiver);
  }
  stream.thread.join();
}

std::string new_order_reference() {
  std::random_device random;  // 32 bits per call
  // Held in 64 bits because shifting a 32-bit value by 32 is undefined. With high 1 and low 2 the
  // result is velmo-0000000100000002; the zero padding keeps each reference at 22 characters.
  const std::uint64_t high = random();
  const std::uint64_t low = random();
  return fmt::format("velmo-{:016x}", (high << 32) | (low & 0xffffffffu));
}

namespace {
std::expected<void, Error> short_locate_unsupported() {
  return std::unexpected(
      Error::http("Short locate not supported").with_cause(Cause::local).with_retryable(false));
}
}  // namespace

std::expected<std::string, Error> BrokerHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    const std::string& time_in_force, std::optional<std::string> position_effect,
    std::optional<std::string> instrument_id) {
  const auto unsupported = [](std::string_view what, const std::string& text) {
    return std::unexpected(Error::config(fmt::format("Unsupported {}: {}", what, text)));
  };
  // The order type first: before the typed request it was the one text a back end refused.
  const auto type = parse_order_type(order_type);
  if (!type) return unsupported("order type", order_type);
  const auto parsed_side = parse_order_side(side);
  if (!parsed_side) return unsupported("order side", side);
  const auto tif = parse_time_in_force(time_in_force);
  if (!tif) return unsupported("time in force", time_in_force);
  // Only the three parsed texts are checked here; quantity, limit price, position effect and
  // instrument id pass on as given.
  return place_order(OrderRequest{.symbol = symbol,
                                  .side = *parsed_side,
                                  .quantity = quantity,
                                  .type = *type,
                                  .limit_price = limit_price,
                                  .time_in_force = *tif,
                                  .position_effect = std::move(position_effect),
                                  .instrument_id = std::move(instrument_id)});
}

std::expected<PlacedOrder, Error> BrokerHandle::submit_order(const OrderRequest& request) {
  auto answer = place_order(request);
  if (!answer) return std::unexpected(answer.error());
  // place_order yields only a text, so the order id stays empty and the reference unset; a caller
  // must not take the empty id for a real one.
  return PlacedOrder{.order_id = {}, .order_ref = std::nullopt, .answer = std::move(*answer)};
}

std::expected<OrderPreview, Error> BrokerHandle::preview_order(const OrderRequest&) {
  return std::unexpected(
      Error::config("Order preview not supported").with_cause(Cause::local).with_retryable(false));
}

std::expected<PlacedOrder, Error> BrokerHandle::submit_close(const std::string& position_code,
                                                             const std::string& symbol) {
  auto answer = close_position(position_code, symbol);
  if (!answer) return std::unexpected(answer.error());
  return PlacedOrder{.order_id = {}, .order_ref = std::nullopt, .answer = std::move(*answer)};
}

std::expected<void, Error> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) {
  return {};
}
// An empty list is a success, so a caller cannot tell it from an account that holds no positions.
std::expected<std::vector<Position>, Error> BrokerHandle::get_positions() {
  return std::vector<Position>{};
}
std::expected<std::vector<Order>, Error> BrokerHandle::get_orders() { return std::vector<Order>{}; }
std::expected<void, Error> BrokerHandle::request_order_history(std::int64_t, std::int64_t) {
  return {};
}
std::expected<void, Error> BrokerHandle::request_short_locate(const std::string&, std::int64_t) {
  return short_locate_unsupported();
}
std::expected<void, Error> BrokerHandle::accept_short_locate(const std::string&) {
  return short_locate_unsupported();
}
std::expected<void, Error> BrokerHandle::decline_short_locate(const std::string&) {
  return short_locate_unsupported();
}
void BrokerHandle::disconnect() {}

namespace {
// One name per BrokerEvent alternative, in the variant's order.
constexpr std::array<std::string_view, 15> kEventKindNames = {
    "AccountsUpdated",
    "AccountSwitched",
    "MetricsUpdated",
    "OrdersUpdated",
    "PositionsUpdated",
    "InstrumentsUpdated",
    "QuoteUpdated",
    "ShortLocateDestinations",
    "ShortLocateUpdated",
    "DefaultRoutes",
    "UserSettings",
    "Heartbeat",
    "ConnectionStatusChanged",
    "FillsUpdated",
    "OrderStatusReported",
};
// Compares the counts only: when alternatives of the variant change places, the names must be
// moved by hand to match, since index() picks the name by position.
static_assert(kEventKindNames.size() == std::variant_size_v<BrokerEvent>,
              "every BrokerEvent alternative needs its name");
}  // namespace

std::string_view event_kind_name(const BrokerEvent& event) {
  return kEventKindNames[event.index()];
}

std::string_view order_progress_name(OrderProgress progress) {
  switch (progress) {
    case OrderProgress::pending:
      return "PENDING";
    case OrderProgress::working:
      return "WORKING";
    case OrderProgress::partially_filled:
      return "PARTIALLY_FILLED";
    case OrderProgress::filled:
      return "FILLED";
    case OrderProgress::cancelled:
      return "CANCELLED";
    case OrderProgress::rejected:
      return "REJECTED";
  }
  return "PENDING";  // not reached for a declared enumerator
}

}  // namespace velmo
