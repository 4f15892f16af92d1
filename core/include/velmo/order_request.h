#pragma once
/// The order a front end asks a back end to place (`BrokerHandle::place_order`), with its side,
/// order type and time in force as enums, and the one text of each enumerator. The texts are
/// the exact words the core takes and the words DXtrade sends on the wire; the Interactive
/// Brokers back end turns them into TWS's own words at its boundary. Case matters: a front end
/// that accepts "gtc" turns it into "GTC" itself before it parses.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

/// "BUY" or "SELL".
enum class OrderSide { buy, sell };

/// "MARKET", "LIMIT" or "STOP_LIMIT". The Interactive Brokers back end places market and limit
/// orders only and refuses a stop-limit order; DXtrade places all three (no stop price is sent).
enum class OrderType { market, limit, stop_limit };

/// "DAY", "GTC" (good till cancelled), "IOC" (immediate or cancel) or "FOK" (fill or kill).
/// The Interactive Brokers back end refuses a fill-or-kill order.
enum class TimeInForce { day, gtc, ioc, fok };

struct OrderRequest {
  std::string symbol;
  OrderSide side = OrderSide::buy;
  /// Sent as given to Interactive Brokers; DXtrade replaces its sign by the side's.
  double quantity = 0;
  OrderType type = OrderType::market;
  /// Used by limit and stop-limit orders only; a limit order without one is refused.
  std::optional<double> limit_price;
  TimeInForce time_in_force = TimeInForce::day;
  /// DXtrade only ("OPENING" when absent).
  std::optional<std::string> position_effect;
  /// DXtrade only: sent when it is a signed 64-bit decimal.
  std::optional<std::string> instrument_id;
  /// Interactive Brokers only: the client-made reference (orderRef) the order carries, chosen
  /// by a caller that records it before the order goes out (new_order_reference()); the back
  /// end makes one when absent.
  std::optional<std::string> order_ref;

  bool operator==(const OrderRequest&) const = default;
};

/// A new client-made order reference: "velmo-" and 16 lower-case hexadecimal digits, random.
/// It stays with the order for its life, so the order can be found again after a lost
/// connection.
std::string new_order_reference();

/// What a back end sent when it placed an order (or a position close): the names the order is
/// followed by on the event stream (OrderStatusReported) and found by again after a lost
/// connection.
struct PlacedOrder {
  /// The broker's order id: Interactive Brokers' order id; on DXtrade the order id of the
  /// order call's answer when it has one, else empty (the order is then known by `order_ref`).
  std::string order_id;
  /// The client-made reference the order carries: Interactive Brokers' orderRef
  /// ("velmo-" and 16 lower-case hexadecimal digits), DXtrade's request id.
  std::optional<std::string> order_ref;
  /// The broker's answer as text (what place_order returns).
  std::string answer;

  bool operator==(const PlacedOrder&) const = default;
};

/// An order built exactly as it would be sent, without placing it.
struct OrderPreview {
  /// What would go out: the JSON body on DXtrade; on Interactive Brokers the order's fields,
  /// one "name=value" per line.
  std::string request;
  /// DXtrade: the answer of the platform's pre-check, which places nothing.
  std::optional<std::string> check;

  bool operator==(const OrderPreview&) const = default;
};

/// One enumerator and its text.
template <class E>
struct OrderWord {
  E value;
  std::string_view text;
};

/// Every enumerator with its text, in declaration order: what a front end lists as the
/// accepted words.
inline constexpr std::array<OrderWord<OrderSide>, 2> kOrderSideWords{{
    {OrderSide::buy, "BUY"},
    {OrderSide::sell, "SELL"},
}};
inline constexpr std::array<OrderWord<OrderType>, 3> kOrderTypeWords{{
    {OrderType::market, "MARKET"},
    {OrderType::limit, "LIMIT"},
    {OrderType::stop_limit, "STOP_LIMIT"},
}};
inline constexpr std::array<OrderWord<TimeInForce>, 4> kTimeInForceWords{{
    {TimeInForce::day, "DAY"},
    {TimeInForce::gtc, "GTC"},
    {TimeInForce::ioc, "IOC"},
    {TimeInForce::fok, "FOK"},
}};

namespace order_words {

template <class E, std::size_t N>
constexpr std::string_view text_of(const std::array<OrderWord<E>, N>& words, E value) noexcept {
  for (const auto& word : words) {
    if (word.value == value) return word.text;
  }
  return {};  // not reached for a declared enumerator
}

template <class E, std::size_t N>
constexpr std::optional<E> value_of(const std::array<OrderWord<E>, N>& words,
                                    std::string_view text) noexcept {
  for (const auto& word : words) {
    if (word.text == text) return word.value;
  }
  return std::nullopt;
}

}  // namespace order_words

/// The text of an enumerator ("BUY", "STOP_LIMIT", "GTC", ...).
constexpr std::string_view to_text(OrderSide side) noexcept {
  return order_words::text_of(kOrderSideWords, side);
}
constexpr std::string_view to_text(OrderType type) noexcept {
  return order_words::text_of(kOrderTypeWords, type);
}
constexpr std::string_view to_text(TimeInForce time_in_force) noexcept {
  return order_words::text_of(kTimeInForceWords, time_in_force);
}

/// The enumerator whose text is exactly `text` (case-sensitive, no spaces), else nullopt.
constexpr std::optional<OrderSide> parse_order_side(std::string_view text) noexcept {
  return order_words::value_of(kOrderSideWords, text);
}
constexpr std::optional<OrderType> parse_order_type(std::string_view text) noexcept {
  return order_words::value_of(kOrderTypeWords, text);
}
constexpr std::optional<TimeInForce> parse_time_in_force(std::string_view text) noexcept {
  return order_words::value_of(kTimeInForceWords, text);
}

}  // namespace velmo
