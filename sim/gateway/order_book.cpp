/*
 * Simulates the order side of a gateway: a request or a timeline change alters an order and yields
 * the messages that report it. orders_ keeps the recorded orders by key, finished ones included,
 * while listed_ holds the keys of the open ones in listing order. A key in listed_ must also be in
 * orders_, because open_orders() looks it up with at(). place() validates, prices and checks funds
 * before anything fills, and fills of all kinds go through execute(), which also records them for
 * executions(). Methods that change an order drop the cached frames first.
 */
#include "order_book.h"

#include <tws/answers.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "records.h"

namespace velmo::sim {
namespace {

// Positions in a PLACE_ORDER (0-based; the message id is field 0).
constexpr std::size_t kOrderId = 1, kConId = 2, kSymbol = 3, kSecType = 4, kExchange = 9,
                      kPrimaryExchange = 10, kCurrency = 11, kAction = 16, kQuantity = 17,
                      kOrderType = 18, kLmtPrice = 19, kTif = 21, kAccount = 23, kOrderRef = 26;

// Once an order has one of these, cancel() answers 10148 and fill_rest() returns nothing.
bool is_final(const std::string& status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
         status == "Inactive";
}

/// Both messages a gateway sends when an order changes state, OPEN_ORDER first.
void append_state(std::vector<tws::IncomingMessage>& out, const OrderSpec& order) {
  out.push_back(records::open_order(order));
  out.push_back(records::order_status(order));
}

}  // namespace

// The scenario is held by reference, so it must outlive the book. With open orders of ids 0, 7 and
// 0 and a starting id of 5, the keys become -1, 7 and -2 and the next valid id becomes 8.
OrderBook::OrderBook(const Scenario& scenario)
    : scenario_(scenario), next_valid_id_(scenario.next_valid_id) {
  int tws_placed = 0;
  for (const OrderSpec& order : scenario.open_orders) {
    // Orders placed in TWS itself all carry order id 0; each gets a key of its own, which no
    // CANCEL_ORDER names (TWS cannot cancel them by order id either).
    const int key = order.order_id != 0 ? order.order_id : -(++tws_placed);
    orders_[key] = order;
    listed_.push_back(key);
    next_valid_id_ = std::max(next_valid_id_, order.order_id + 1);
  }
}

const ContractDetailsSpec* OrderBook::listing(const std::string& symbol,
                                              const std::string& sec_type) const {
  // The first match wins. The pointer leads into the scenario, and place() takes null as the
  // reason for error 200.
  for (const ContractDetailsSpec& details : scenario_.contracts) {
    if (details.contract.symbol == symbol && details.contract.sec_type == sec_type) {
      return &details;
    }
  }
  return nullptr;
}

double OrderBook::last_price(const OrderSpec& order) const {
  for (const ContractDetailsSpec& details : scenario_.contracts) {
    // Matches by symbol alone, whatever the security type. A contract without a positive price is
    // passed over, so a later one with the same symbol can still supply it.
    if (details.contract.symbol == order.contract.symbol && details.last_price > 0) {
      return details.last_price;
    }
  }
  return scenario_.order_handling.default_fill_price;
}

double OrderBook::fill_price(const OrderSpec& order) const {
  // A limit order that carries no price falls through to the last price.
  if (order.order_type == "LMT" && order.lmt_price) return *order.lmt_price;
  return last_price(order);
}

void OrderBook::note_quote(const std::string& symbol, const QuoteTick& tick) {
  // A new symbol starts with an empty quote, so a side that was never quoted stays empty and
  // quote_price() then has nothing to offer for it.
  QuoteTick& now = quotes_[symbol];
  for (auto [to, from] : {std::pair{&now.bid, &tick.bid}, std::pair{&now.ask, &tick.ask},
                          std::pair{&now.last, &tick.last}}) {
    // After 9.90 / 10.10, a tick with just a bid of 10.00 leaves 10.00 / 10.10.
    if (*from) *to = *from;
  }
}

std::optional<double> OrderBook::quote_price(const OrderSpec& order) const {
  const QuoteTick* quote = nullptr;
  if (const auto it = quotes_.find(order.contract.symbol); it != quotes_.end()) {
    quote = &it->second;
  } else {
    // No quote went out yet: the first one a subscription would get.
    for (const QuoteSpec& spec : scenario_.quotes.symbols) {
      if (spec.symbol == order.contract.symbol && !spec.ticks.empty()) quote = &spec.ticks.front();
    }
  }
  if (quote == nullptr) return std::nullopt;
  // An action other than "BUY" counts as a sell. The result is empty when the quote lacks the side
  // needed.
  return order.action == "BUY" ? quote->ask : quote->bid;
}

std::optional<double> OrderBook::placed_fill_price(const OrderSpec& order) const {
  const OrderHandling& handling = scenario_.order_handling;
  const auto at_quote = quote_price(order);
  if (order.order_type == "MKT") {
    // An empty result means that the order stays working, not that it is refused.
    if (handling.market != "fill") return std::nullopt;
    return at_quote ? *at_quote : last_price(order);
  }
  // This mode ignores the quote and fills at the order's own limit.
  if (handling.limit == "fill") return order.lmt_price;
  if (!at_quote || !order.lmt_price) return std::nullopt;
  // Marketable: a buy at or above the ask, a sell at or below the bid.
  constexpr double kSlack = 1e-9;
  // The slack absorbs binary rounding when limit and quote are equal. With an ask of 100.10, a buy
  // limited at 100.20 fills at 100.10, the quote and not its limit, while one limited at 100.00
  // stays open.
  const bool marketable = order.action == "BUY" ? *order.lmt_price >= *at_quote - kSlack
                                                : *order.lmt_price <= *at_quote + kSlack;
  return marketable ? at_quote : std::nullopt;
}

std::optional<tws::ErrorMessage> OrderBook::funds_refusal(
    const OrderSpec& order, double price, const std::vector<PositionSpec>& positions) const {
  std::optional<double> available;
  for (const SummaryBlock& block : scenario_.account_summary) {
    if (block.account != order.account) continue;
    for (const auto& [tag, value] : block.values) {
      // A value that is not a number leaves the funds unknown, and unknown funds refuse nothing
      // unless insufficient_funds is set.
      if (tag == "AvailableFunds") available = tws::parse_double(value);
    }
  }
  // What the order would open: the part of a sell beyond the long position, of a buy beyond
  // the short one.
  double held = 0;
  for (const PositionSpec& p : positions) {
    if (p.account == order.account && p.contract.symbol == order.contract.symbol) {
      held = tws::parse_double(p.position).value_or(0);
    }
  }
  const double quantity = tws::parse_double(order.quantity).value_or(0);
  // Only the part that opens a position needs funds. Holding 100, a sell of 150 at 20 closes 100
  // and is worth 50 * 20 = 1000, while a buy of 150 closes nothing and is worth 3000.
  const double closes = order.action == "BUY" ? std::max(0.0, -held) : std::max(0.0, held);
  const double value = std::max(0.0, quantity - closes) * price;
  // The comparison is strict: an order worth exactly the available funds passes.
  const bool refused =
      scenario_.order_handling.insufficient_funds || (available && value > *available);
  if (!refused) return std::nullopt;
  std::array<char, 256> text{};
  std::snprintf(text.data(), text.size(),
                "Order rejected - reason:YOUR ORDER IS NOT ACCEPTED. IN ORDER TO OBTAIN THE "
                "DESIRED POSITION YOUR AVAILABLE FUNDS [%.2f USD] MUST EXCEED THE ORDER VALUE "
                "[%.2f USD]",
                available.value_or(0), value);
  return records::error(order.order_id, 201, text.data());
}

void OrderBook::execute(OrderSpec& order, double shares, double price,
                        std::vector<tws::IncomingMessage>& out) {
  const double before = tws::parse_double(order.filled).value_or(0);
  const double after = before + shares;
  // A quantity that cannot be read counts as reached by this fill, so the order ends up Filled.
  const double total = tws::parse_double(order.quantity).value_or(after);
  // Fills at one price average to that price exactly.
  if (before <= 0 || after <= 0) {
    order.avg_fill_price = price;
  } else if (price != order.avg_fill_price) {
    // Weighted by shares: 100 at 10.00 and then 50 at 10.30 give (1000 + 515) / 150 = 10.10.
    order.avg_fill_price = (before * order.avg_fill_price + shares * price) / after;
  }
  order.filled = tws::format_double(after);
  order.remaining = tws::format_double(std::max(0.0, total - after));
  order.status = after >= total ? "Filled" : "Submitted";
  const std::string exec_id = "0000e0d5.6575a1b2." + std::to_string(next_exec_++) + ".01";
  // Built after the order's fields are updated, because the execution takes its cumulative
  // quantity and average price from them. The shared exec_id ties the commission to its execution.
  fills_.emplace_back(
      records::execution(order, exec_id, "20250102 09:30:01 US/Eastern", shares, price),
      records::commission(exec_id, 1.0));
  out.push_back(fills_.back().first);
  append_state(out, order);
  out.push_back(fills_.back().second);
}

// Fields are read by position, so the request must have at least 27 of them: kOrderRef is index
// 26.
std::vector<tws::IncomingMessage> OrderBook::place(const std::vector<std::string>& request,
                                                   int client_id,
                                                   const std::vector<PositionSpec>& positions) {
  // A caller that still holds the old buffer keeps it alive through its own shared_ptr; the next
  // open_order_frames() builds a new one.
  open_order_frames_.reset();
  const auto id = tws::parse_int64(request[kOrderId]);
  if (!id) return {records::error(-1, 320, "Error reading request: invalid order id.")};
  const int order_id = static_cast<int>(*id);
  // Orders are not removed from orders_, so the id of a filled, cancelled or Inactive order counts
  // as a duplicate too.
  if (orders_.contains(order_id)) {
    return {records::error(order_id, 103, "Duplicate order id")};
  }
  const bool is_limit = request[kOrderType] == "LMT";
  if (!is_limit && request[kOrderType] != "MKT") {
    return {records::error(
        order_id, 201, "Order rejected - reason:Unsupported order type " + request[kOrderType])};
  }
  const ContractDetailsSpec* listed = listing(request[kSymbol], request[kSecType]);
  OrderSpec order;
  order.order_id = order_id;
  order.client_id = client_id;
  order.perm_id = next_perm_id_++;
  order.account = request[kAccount];
  if (listed != nullptr) {
    // A listed contract replaces what the client sent. The fields copied in the other branch
    // survive only in orders recorded as Inactive, since an unlisted contract is refused further
    // down.
    order.contract = listed->contract;
  } else {
    order.contract.con_id = tws::parse_int64(request[kConId]).value_or(0);
    order.contract.symbol = request[kSymbol];
    order.contract.sec_type = request[kSecType];
    order.contract.exchange = request[kExchange];
    order.contract.primary_exchange = request[kPrimaryExchange];
    order.contract.currency = request[kCurrency];
    order.contract.local_symbol = request[kSymbol];
  }
  order.action = request[kAction];
  order.quantity = request[kQuantity];
  order.order_type = request[kOrderType];
  if (is_limit) order.lmt_price = tws::parse_double(request[kLmtPrice]);
  order.tif = request[kTif];
  order.order_ref = request[kOrderRef];
  order.filled = "0";
  order.remaining = order.quantity;
  // Raised before the checks below, so an id is not announced again even if its order is refused.
  // With 10 as the next id, order 15 moves it to 16 and order 3 leaves it at 10.
  next_valid_id_ = std::max(next_valid_id_, order_id + 1);

  if (is_limit && !order.lmt_price) {
    order.status = "Inactive";
    // Recorded although refused, which uses up the id: a cancel of it answers 10148. The refusals
    // with 200 and 110 record nothing, so their ids can be sent again.
    orders_[order_id] = order;
    return {records::error(order_id, 201, "Order rejected - reason:The limit price is missing.")};
  }
  // Written as "not greater than zero" so that a NaN is refused as well.
  if (const auto quantity = tws::parse_double(order.quantity); !quantity || !(*quantity > 0)) {
    order.status = "Inactive";
    orders_[order_id] = order;
    return {records::error(order_id, 201, "Order rejected - reason:Invalid order size.")};
  }
  // Refused before the order exists: a cancel of it finds nothing.
  if (listed == nullptr) {
    return {records::error(order_id, 200, "No security definition has been found for the request")};
  }
  if (is_limit && listed->min_tick > 0) {
    // With a tick of 0.01, 10.05 gives about 1005 and passes, while 10.055 gives 1005.5 and is
    // half a tick off. The tolerance covers the rounding error of the division.
    const double ticks = *order.lmt_price / listed->min_tick;
    if (std::abs(ticks - std::round(ticks)) > 1e-6) {
      return {records::error(
          order_id, 110,
          "The price does not conform to the minimum price variation for this contract.")};
    }
  }
  const auto fill_at = placed_fill_price(order);
  // What the order is worth: where it fills now, else its limit, else where it would fill.
  double value_price = fill_price(order);
  if (fill_at) {
    value_price = *fill_at;
  } else if (!is_limit) {
    // Reached by market orders that will not fill now; without a quote the last price stays.
    value_price = quote_price(order).value_or(value_price);
  }
  if (auto refusal = funds_refusal(order, value_price, positions)) {
    order.status = "Inactive";
    orders_[order_id] = order;
    return {std::move(*refusal), records::order_status(order)};
  }

  const OrderHandling& handling = scenario_.order_handling;
  std::vector<tws::IncomingMessage> out;
  order.status = "PreSubmitted";
  append_state(out, order);
  // With the market closed the order remains PreSubmitted and open, even if a fill price was
  // found.
  if (!handling.market_closed) {
    order.status = "Submitted";
    append_state(out, order);
    if (fill_at) {
      const double quantity = tws::parse_double(order.quantity).value_or(0);
      // Zero or less means no cap. With 100 available, an order for 300 fills 100 here and leaves
      // 200 for fill_rest().
      const double shares = handling.available_at_quote > 0
                                ? std::min(quantity, handling.available_at_quote)
                                : quantity;
      execute(order, shares, *fill_at, out);
    }
  }
  // Must come before the move on the next line, which leaves order without a dependable status. A
  // partly filled order is Submitted and so gets listed.
  if (order.status != "Filled") listed_.push_back(order_id);
  orders_[order_id] = std::move(order);
  return out;
}

bool OrderBook::partly_filled(int order_id) const {
  const auto it = orders_.find(order_id);
  return it != orders_.end() && !is_final(it->second.status) &&
         tws::parse_double(it->second.filled).value_or(0) > 0;
}

const OrderSpec* OrderBook::order_of(const tws::ExecutionData& execution) const {
  // A linear search, since the map is keyed by order id. The pointer survives later insertions
  // because std::map does not move its elements.
  for (const auto& [key, order] : orders_) {
    if (order.perm_id == execution.perm_id) return &order;
  }
  return nullptr;
}

std::vector<tws::IncomingMessage> OrderBook::fill_rest(int order_id) {
  const auto it = orders_.find(order_id);
  if (it == orders_.end() || is_final(it->second.status)) return {};
  OrderSpec& order = it->second;
  const double filled = tws::parse_double(order.filled).value_or(0);
  const double remaining = tws::parse_double(order.remaining).value_or(0);
  // Without an earlier fill there is no average price to fill the rest at. These early returns
  // leave the cached frames in place, as nothing has changed.
  if (filled <= 0 || remaining <= 0) return {};
  open_order_frames_.reset();
  std::vector<tws::IncomingMessage> out;
  execute(order, remaining, order.avg_fill_price, out);
  std::erase(listed_, order_id);
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::cancel(int order_id) {
  open_order_frames_.reset();
  const auto it = orders_.find(order_id);
  if (it == orders_.end()) {
    return {records::error(
        order_id, 10147,
        "OrderId " + std::to_string(order_id) + " that needs to be cancelled is not found.")};
  }
  OrderSpec& order = it->second;
  if (is_final(order.status)) {
    return {records::error(
        order_id, 10148,
        "OrderId " + std::to_string(order_id) +
            " that needs to be cancelled cannot be cancelled, state: " + order.status + ".")};
  }
  std::vector<tws::IncomingMessage> out;
  // This interim state goes out as a status alone. Filled and remaining are not touched, so a
  // partly filled order still reports its fills once cancelled.
  order.status = "PendingCancel";
  out.push_back(records::order_status(order));
  order.status = "Cancelled";
  append_state(out, order);
  out.push_back(records::error(order_id, 202, "Order Canceled - reason:"));
  // Leaves the listing but stays in orders_, so a second cancel answers 10148 and not 10147.
  std::erase(listed_, order_id);
  return out;
}

std::optional<int> OrderBook::open_order(const std::string& target) const {
  if (listed_.empty()) return std::nullopt;
  // Oldest and newest go by position in the listing, not by the value of the id.
  if (target == "oldest") return listed_.front();
  if (target == "newest") return listed_.back();
  const auto id = tws::parse_int64(target);
  // The search compares 64-bit values before the cast, so a number too large for an int matches
  // nothing.
  if (!id || std::find(listed_.begin(), listed_.end(), *id) == listed_.end()) return std::nullopt;
  return static_cast<int>(*id);
}

std::vector<tws::IncomingMessage> OrderBook::state_of(int key) const {
  std::vector<tws::IncomingMessage> out;
  // at() throws for an unknown key, so pass one that open_order() returned.
  append_state(out, orders_.at(key));
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::place_working(OrderSpec order) {
  open_order_frames_.reset();
  // The next valid id lies above the ids recorded so far, so this cannot replace an existing
  // order. The checks of place() on type, tick size and funds are not applied here.
  order.order_id = next_valid_id_++;
  order.perm_id = next_perm_id_++;
  order.filled = "0";
  order.remaining = order.quantity;
  std::vector<tws::IncomingMessage> out;
  order.status = "PreSubmitted";
  append_state(out, order);
  order.status = "Submitted";
  append_state(out, order);
  listed_.push_back(order.order_id);
  orders_[order.order_id] = std::move(order);
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::fill_open(int order_id) {
  open_order_frames_.reset();
  OrderSpec& order = orders_.at(order_id);
  std::vector<tws::IncomingMessage> out;
  const double remaining = tws::parse_double(order.remaining).value_or(0);
  // Fills at the limit or last price, not at the quote, so the average of a partly filled order
  // can move.
  execute(order, remaining, fill_price(order), out);
  std::erase(listed_, order_id);
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::executions(int req_id,
                                                        const std::string& account) const {
  std::vector<tws::IncomingMessage> out;
  for (const auto& [execution, commission] : fills_) {
    if (!account.empty() && execution.account != account) continue;
    // Works on a copy because the stored record keeps the req_id of -1 it was first sent with.
    tws::ExecutionData answer = execution;
    answer.req_id = req_id;
    out.push_back(std::move(answer));
    out.push_back(commission);
  }
  // Sent even when no execution matched, so the requester learns that the answer is complete.
  out.push_back(tws::ExecutionDataEnd{req_id});
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::open_orders() const {
  std::vector<tws::IncomingMessage> out;
  for (int id : listed_) {
    const OrderSpec& order = orders_.at(id);
    // Both messages go out either way; the flag just swaps their order.
    if (order.status_first) out.push_back(records::order_status(order));
    out.push_back(records::open_order(order));
    if (!order.status_first) out.push_back(records::order_status(order));
  }
  return out;
}

std::shared_ptr<const std::string> OrderBook::open_order_frames() const {
  if (!open_order_frames_) {
    auto bytes = std::make_shared<std::string>();
    for (const auto& message : open_orders()) tws::append_message_frame(*bytes, message);
    // An empty book caches a pointer to an empty string, which is not null, so that result is
    // reused too.
    open_order_frames_ = std::move(bytes);
  }
  return open_order_frames_;
}

}  // namespace velmo::sim
