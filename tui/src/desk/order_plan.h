#pragma once
/// What a hotkey sends, priced from what the screen shows: the order (or DXtrade's own close of
/// a whole position) with its price on the instrument's increment, or why nothing can be sent.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desk/hotkeys.h"
#include "velmo/order_request.h"
#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo::tui {

/// An order, with the price increment its price was put on (for the ticket and the checks).
struct PlannedOrder {
  OrderRequest request;
  std::optional<double> tick;
  /// An order that closes (part of) a position: logged as a close.
  bool closing = false;
  /// When the quote its price was taken from came (PlanInput::quote_received); nothing for an
  /// order not priced from a quote.
  std::optional<std::chrono::steady_clock::time_point> quote_received;
};

/// DXtrade's close of a whole position (submit_close).
struct PlannedClose {
  std::string position_code;
  std::string symbol;
  /// The side of the closing order: sell for a long position, buy for a short one.
  OrderSide side = OrderSide::sell;
  double quantity = 0;
};

using Plan = std::variant<PlannedOrder, PlannedClose>;

/// The ticket as the trader reads it: "BUY 1 AAPL LMT 185.57 DAY"; a DXtrade close reads
/// "CLOSE SELL 10 EURUSD".
std::string plan_ticket(const Plan& plan);

/// A quote older than this is stale: no order is priced from it.
inline constexpr std::chrono::seconds kQuoteMaxAge{5};

/// Why a plan priced from a quote may no longer be sent at `now`: its quote is older than
/// kQuoteMaxAge, the hotkey's own rule ("the quote that priced this ticket is 8 s old: press
/// the key again"). Nothing for a fresh one or one not priced from a quote.
std::optional<std::string> stale_price(const Plan& plan, std::chrono::steady_clock::time_point now);

/// What a hotkey is priced from.
struct PlanInput {
  const AppState& state;
  /// The active instrument's symbol.
  std::string symbol;
  /// Its details when fetched (the price and quantity increments), else null.
  const Instrument* instrument = nullptr;
  /// When the screen applied the symbol's last QuoteUpdated; nothing before the first.
  std::optional<std::chrono::steady_clock::time_point> quote_received;
  std::chrono::steady_clock::time_point now;
  /// "ibkr" or "dxtrade" (BrokerHandle::broker_name).
  std::string_view broker;
};

/// The price increment of the active instrument: the instrument's priceIncrement, else the
/// quote's min_tick, else 0.01.
double price_increment(const PlanInput& input);

/// The order `hotkey` sends for the active instrument, or why it sends nothing (no symbol, no
/// quote or a stale one where a price is needed, nothing to close, no quantity, an unknown
/// action): "no quote for AAPL yet: nothing sent", without the hotkey's name, which the caller
/// puts in front.
std::expected<Plan, std::string> plan_hotkey(const Hotkey& hotkey, const PlanInput& input);

}  // namespace velmo::tui
