// The trading action's options and their checks before connecting (see trade_options.h).
#include "trading/trade_options.h"

#include <fmt/format.h>

#include <cmath>

#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

// Names a trading action for output and vets its options using nothing but the values given, so a
// refusal needs no session. The check switches on the action, since each one uses different
// fields, and stops at the first problem: the returned text is the reason, and an empty optional
// means the options pass. Symbols and order values are handed to shared checks, while ids and the
// numbers of a close or locate are tested here.
std::string_view action_name(TradeAction action) {
  switch (action) {
    case TradeAction::buy:
      return "buy";
    case TradeAction::sell:
      return "sell";
    case TradeAction::cancel:
      return "cancel";
    case TradeAction::close:
      return "close";
    case TradeAction::locate:
      return "locate";
    case TradeAction::locate_accept:
      return "locate-accept";
    case TradeAction::locate_decline:
      return "locate-decline";
  }
  return "";
}

std::optional<std::string> check_before_connecting(const TradeOptions& options, BrokerType broker) {
  switch (options.action) {
    case TradeAction::buy:
    case TradeAction::sell:
      return check_order_input(options.symbol, options.quantity, options.limit_price);
    case TradeAction::close:
      if (auto refused = check_symbol(options.symbol)) return refused;
      // Both values of a close are optional: an absent one passes, a given 0 is refused.
      if (options.close_quantity &&
          (!std::isfinite(*options.close_quantity) || !(*options.close_quantity > 0))) {
        return fmt::format("The quantity must be a finite number above 0, not {}",
                           *options.close_quantity);
      }
      if (options.limit_price &&
          (!std::isfinite(*options.limit_price) || !(*options.limit_price > 0))) {
        return fmt::format("The limit price must be a finite number above 0, not {}",
                           *options.limit_price);
      }
      return std::nullopt;
    case TradeAction::cancel:
      // With a symbol given, the ids are not looked at.
      if (options.only_symbol) return check_symbol(*options.only_symbol);
      for (const std::string& id : options.order_ids) {
        // An id passes only if printable() leaves it unchanged; the message quotes the escaped
        // form.
        if (id.empty() || printable(id) != id) {
          return fmt::format("The order id {:?} is not a valid id", printable(id, Unsafe::kEscape));
        }
      }
      return std::nullopt;
    case TradeAction::locate:
    case TradeAction::locate_accept:
    case TradeAction::locate_decline:
      if (broker != BrokerType::Dxtrade) return std::string("short locates are a DXtrade service");
      // Accept and decline need just the offer id, so they return before the symbol and quantity
      // tests.
      if (options.action != TradeAction::locate) {
        if (options.offer_id.empty() || printable(options.offer_id) != options.offer_id) {
          return fmt::format("The offer id {:?} is not a valid id",
                             printable(options.offer_id, Unsafe::kEscape));
        }
        return std::nullopt;
      }
      if (auto refused = check_symbol(options.symbol)) return refused;
      // 2.5 differs from its floor 2 and is refused; 100 passes. The ceiling lies below 2^53, up
      // to which a double holds every whole number exactly.
      if (!std::isfinite(options.quantity) || !(options.quantity >= 1) ||
          options.quantity != std::floor(options.quantity) || options.quantity > 9.0e15) {
        return fmt::format("The quantity of a locate must be a whole number above 0, not {}",
                           options.quantity);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmo::cli::trading
