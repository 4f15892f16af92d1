// Market-data items -> PriceQuote updates (see quote.h).
#include "ibkr/decode/quote.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <variant>

namespace velmo::ibkr {

namespace {

// Tick ids (TWS tick types); the delayed ones carry the same values 15-20 minutes late.
enum class Side { Bid, Ask, Last };

// Each case pairs a live tick type with its delayed twin. Other types give nothing, and the item
// is then dropped.
std::optional<Side> price_side(int tick_type) {
  switch (tick_type) {
    case 1:
    case 66:
      return Side::Bid;
    case 2:
    case 67:
      return Side::Ask;
    case 4:
    case 68:
      return Side::Last;
    default:
      return std::nullopt;
  }
}

// Sizes have tick types of their own, and 0 is a valid one (bid size), so it must not be taken for
// "unset".
std::optional<Side> size_side(int tick_type) {
  switch (tick_type) {
    case 0:
    case 69:
      return Side::Bid;
    case 3:
    case 70:
      return Side::Ask;
    case 5:
    case 71:
      return Side::Last;
    default:
      return std::nullopt;
  }
}

void set_size(PriceQuote& q, Side side, double size) {
  switch (side) {
    case Side::Bid:
      q.bid_size = size;
      break;
    case Side::Ask:
      q.ask_size = size;
      break;
    case Side::Last:
      q.last_size = size;
      break;
  }
}

constexpr int kLastTimestamp = 45;
constexpr int kDelayedLastTimestamp = 88;
constexpr int kDelayedData = 3;
constexpr int kDelayedFrozenData = 4;

// One overload for each kind of item that std::visit may pass in. A quote carries the symbol and
// only the fields its item speaks of. The symbol is held by reference, so the visitor must not
// outlive the caller's string.
struct ToQuote {
  const std::string& symbol;

  // Any negative price is dropped, not -1 alone. A price of 0 with size 300 is kept as a real
  // quote; with no size, or size 0, it is not.
  std::optional<PriceQuote> operator()(const tws::TickPrice& t) const {
    const auto side = price_side(t.tick_type);
    // -1, or 0 with no size, is the gateway's "no data at the moment".
    if (!side || t.price < 0 || (t.price == 0 && t.size.value_or(0) == 0)) return std::nullopt;
    PriceQuote q{.symbol = symbol};
    switch (*side) {
      case Side::Bid:
        q.bid = t.price;
        break;
      case Side::Ask:
        q.ask = t.price;
        break;
      case Side::Last:
        q.last = t.price;
        break;
    }
    if (t.size) set_size(q, *side, *t.size);
    return q;
  }
  std::optional<PriceQuote> operator()(const tws::TickSize& t) const {
    const auto side = size_side(t.tick_type);
    // Only an absent size is dropped. A size of 0 is passed on, as it says that nothing is left at
    // that side.
    if (!side || !t.size) return std::nullopt;
    PriceQuote q{.symbol = symbol};
    set_size(q, *side, *t.size);
    return q;
  }
  std::optional<PriceQuote> operator()(const tws::TickString& t) const {
    if (t.tick_type != kLastTimestamp && t.tick_type != kDelayedLastTimestamp) return std::nullopt;
    std::int64_t seconds = 0;
    const char* end = t.value.data() + t.value.size();
    const auto [ptr, ec] = std::from_chars(t.value.data(), end, seconds);
    // The whole text must be one positive integer: "1700000000" passes, while "1700000000.5" stops
    // at the point and is dropped.
    if (ec != std::errc() || ptr != end || seconds <= 0) return std::nullopt;
    // Checked before the multiplication to milliseconds below, because signed overflow is
    // undefined behaviour.
    if (seconds > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
    return PriceQuote{.symbol = symbol, .timestamp = seconds * 1000};
  }
  std::optional<PriceQuote> operator()(const tws::TickReqParams& t) const {
    // Written as a negated comparison so that NaN is dropped along with 0 and negative values.
    if (!(t.min_tick > 0)) return std::nullopt;
    return PriceQuote{.symbol = symbol, .min_tick = t.min_tick};
  }
  // This kind and the next hold no quote values; tick_says_delayed is what reads them.
  std::optional<PriceQuote> operator()(const tws::MarketDataType&) const { return std::nullopt; }
  std::optional<PriceQuote> operator()(const tws::ErrorMessage&) const { return std::nullopt; }
};

}  // namespace

std::optional<PriceQuote> quote_from_tick(const std::string& symbol, const tws::MarketData& item) {
  return std::visit(ToQuote{symbol}, item);
}

// False means only that this item does not announce delayed data, not that the data is live: a
// price with a delayed tick type gives false too.
bool tick_says_delayed(const tws::MarketData& item) {
  if (const auto* type = std::get_if<tws::MarketDataType>(&item)) {
    return type->market_data_type == kDelayedData || type->market_data_type == kDelayedFrozenData;
  }
  if (const auto* e = std::get_if<tws::ErrorMessage>(&item)) {
    return e->code == tws::kCodeDelayedMarketData;
  }
  return false;
}

}  // namespace velmo::ibkr
