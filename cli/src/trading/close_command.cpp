// close (see close_command.h).
#include "trading/close_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "trading/cancel_command.h"
#include "trading/order_command.h"
#include "trading/ticket.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

/// Says which working orders on the symbol could close the position further than this close.
void note_working_orders(const AppState& state, const std::string& symbol, OrderSide closing) {
  std::string listed;
  for (const Order& order : working_orders(state, symbol)) {
    // An order without a side compares unequal here and is left out. Closing a long position lists
    // its working sell orders and passes over the buys.
    if (order.side != to_text(closing)) continue;
    if (!listed.empty()) listed += ", ";
    listed += fmt::format(
        "order {} {} {}", printable(cancel_id(order)), printable(order.side.value_or("?")),
        order.quantity ? quantity_text(std::abs(*order.quantity)) : std::string("?"));
  }
  if (!listed.empty()) {
    diag("Note: working orders on {} could close the position further: {}", printable(symbol),
         listed);
  }
}

/// The platform's own close of a whole DXtrade position, followed as an order is.
int platform_close(TradeContext& context, ActionRun& run, const OrderRequest& request,
                   const Position& position, const TradeOptions& options) {
  const std::string ticket = ticket_text(request);
  const Account& account = *context.state.current_account;
  const auto code = position.positionKey ? position.positionKey->positionCode : std::nullopt;
  // A missing key, a missing code and an empty code all end here, before the intent is recorded,
  // because submit_close identifies the position by this code and not by its symbol.
  if (!code || code->empty()) {
    std::string reason = "The position in " + request.symbol + " has no position code to close";
    diag("{}", printable(reason));
    run.finish("refused", std::move(reason));
    return kRefused;
  }
  // The intent comes before the dry-run branch, so a dry run is recorded too, and a false return
  // stops the close before anything is asked or sent.
  if (!run.intent()) return kRefused;
  if (options.dry_run) {
    show_line(context, fmt::format("Dry run: close of position {} ({}), account {} (nothing sent)",
                                   printable(*code), ticket, printable(account.id)));
    run.finish("dry-run");
    return kDone;
  }
  if (!consent_given(context, run, account, "close of " + ticket, options.yes)) return kRefused;
  // The closing order carries the close's request id as its reference.
  SendOptions send = send_options(options);
  // Lets the follower accept the position's disappearance as the answer; report_outcome then
  // reports the order as filled even without an order report.
  send.closing_symbol = request.symbol;
  return follow_sent(context, run, context.handle.submit_close(*code, request.symbol), ticket,
                     send);
}

}  // namespace

// Entries with a zero or absent quantity are passed over, so a flat position counts as none. The
// pointer refers into state.positions and must not be used once an event has changed that list.
const Position* find_position(const AppState& state, const std::string& symbol) {
  const auto it = std::find_if(
      state.positions.begin(), state.positions.end(),
      [&](const Position& p) { return p.symbol == symbol && p.quantity.value_or(0) != 0; });
  return it == state.positions.end() ? nullptr : &*it;
}

std::expected<double, std::string> close_size(double position, bool half,
                                              std::optional<double> quantity, double half_increment,
                                              std::optional<double> quantity_increment) {
  const double held = std::abs(position);
  // Written as a negation so that NaN is refused along with zero.
  if (!(held > 0)) return std::unexpected(std::string("no position to close"));
  double size = held;
  if (quantity) {
    // A quantity equal to the position but for binary noise is the position.
    if (*quantity > held * (1 + 1e-12)) {
      return std::unexpected(fmt::format("--quantity {} is above the position of {}",
                                         quantity_text(*quantity), quantity_text(held)));
    }
    // Clamping removes the noise let through above: 0.30000000000000004 against a holding of 0.3
    // becomes 0.3, so the order cannot exceed the position. It comes before the rounding, which
    // goes down and keeps that bound.
    size = std::min(*quantity, held);
    if (quantity_increment) size = floor_to_increment(size, *quantity_increment);
  } else if (half) {
    // With an increment of 1, half of 5 is 2.5 and becomes 2; half of 1 is 0.5, becomes 0 and is
    // refused below.
    size = floor_to_increment(held / 2, half_increment);
  }
  if (!(size > 0)) {
    return std::unexpected(fmt::format("nothing to close: {} of the position of {} rounds to 0",
                                       half ? "half" : "the quantity", quantity_text(held)));
  }
  return size;
}

int run_close(TradeContext& context, const TradeOptions& options) {
  const bool ibkr = context.handle.broker_name() == "ibkr";
  const Position* position = find_position(context.state, options.symbol);
  const double held = position ? position->quantity.value_or(0) : 0;
  OrderRequest request;
  request.symbol = options.symbol;
  // A short position is bought back and a long one sold. Without a position this falls to sell
  // with quantity 0, which serves just the refused entry, since the null check below returns.
  request.side = held < 0 ? OrderSide::buy : OrderSide::sell;
  request.type = options.limit_price ? OrderType::limit : OrderType::market;
  request.limit_price = options.limit_price;
  request.time_in_force = options.time_in_force;
  request.quantity = std::abs(held);
  // Created before the checks so that each refusal below can be finished on it. It starts with the
  // full held quantity; set_request replaces that once the size is known.
  ActionRun run(context, "close", audit_request(request));
  // Has to precede platform_close, which dereferences the state's current account without a check
  // of its own.
  if (current_account(context) == nullptr) {
    run.finish("refused", std::string("No current account"));
    return kRefused;
  }
  if (position == nullptr) {
    std::string reason = "No position in " + options.symbol + " to close";
    diag("{}", printable(reason));
    run.finish("refused", std::move(reason));
    return kRefused;
  }

  // A limit price does not make a close partial: it is still whole here, but takes the
  // opposite-order path instead of platform_close.
  const bool whole = !options.half && !options.close_quantity;
  // DXtrade quantities go in the instrument's increments; Interactive Brokers' in whole shares
  // for a half, as given otherwise.
  double half_increment = 1;
  std::optional<double> quantity_increment;
  if (!ibkr && !whole) {
    auto instrument = context.handle.get_instrument_info(options.symbol);
    if (!instrument) {
      std::string reason = "Cannot read the quantity increment of " + options.symbol + ": " +
                           instrument.error().to_string();
      diag("{}", printable(reason));
      run.finish("refused", std::move(reason));
      return kRefused;
    }
    // An instrument that states no increment is treated as trading in whole units. The same value
    // then rounds both a half and a given quantity.
    half_increment = instrument->quantityIncrement.value_or(1);
    quantity_increment = half_increment;
    // send_order keeps an instrument id that is already set and looks for one itself only when
    // there is a limit price, so a partial market close gets its id here.
    if (instrument->id) request.instrument_id = instrument->id;
  }
  auto size =
      close_size(held, options.half, options.close_quantity, half_increment, quantity_increment);
  if (!size) {
    std::string reason = "Cannot close " + options.symbol + ": " + size.error();
    diag("{}", printable(reason));
    run.finish("refused", std::move(reason));
    return kRefused;
  }
  request.quantity = *size;
  // From here the record shows the real size, for example 2 instead of 5 for half of a position of
  // 5.
  run.set_request(audit_request(request));
  note_working_orders(context.state, options.symbol, request.side);

  if (!ibkr && whole && !options.limit_price) {
    return platform_close(context, run, request, *position, options);
  }
  if (!ibkr) request.position_effect = "CLOSING";
  SendOptions send = send_options(options);
  // Set for a whole close alone: after a partial one the position stays open, so its disappearance
  // could not serve as the answer.
  if (whole) send.closing_symbol = options.symbol;
  return send_order(context, run, std::move(request), send);
}

}  // namespace velmo::cli::trading
