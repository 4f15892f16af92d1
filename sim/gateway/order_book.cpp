#include "order_book.h"

#include <tws/answers.h>
#include <tws/field_reader.h>

#include <algorithm>

#include "records.h"

namespace velmo::sim {
namespace {

// Positions in a PLACE_ORDER (0-based; the message id is field 0).
constexpr std::size_t kOrderId = 1, kConId = 2, kSymbol = 3, kSecType = 4, kExchange = 9,
                      kPrimaryExchange = 10, kCurrency = 11, kAction = 16, kQuantity = 17,
                      kOrderType = 18, kLmtPrice = 19, kTif = 21, kAccount = 23;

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

ContractSpec OrderBook::contract_for(const std::vector<std::string>& request) const {
  for (const ContractDetailsSpec& details : scenario_.contracts) {
    if (details.contract.symbol == request[kSymbol] &&
        details.contract.sec_type == request[kSecType]) {
      return details.contract;
    }
  }
  ContractSpec contract;
  contract.con_id = tws::parse_int64(request[kConId]).value_or(0);
  contract.symbol = request[kSymbol];
  contract.sec_type = request[kSecType];
  contract.exchange = request[kExchange];
  contract.primary_exchange = request[kPrimaryExchange];
  contract.currency = request[kCurrency];
  contract.local_symbol = request[kSymbol];
  return contract;
}

double OrderBook::fill_price(const OrderSpec& order) const {
  if (order.order_type == "LMT" && order.lmt_price) return *order.lmt_price;
  for (const ContractDetailsSpec& details : scenario_.contracts) {
    if (details.contract.symbol == order.contract.symbol && details.last_price > 0) {
      return details.last_price;
    }
  }
  return scenario_.order_handling.default_fill_price;
}

std::vector<tws::IncomingMessage> OrderBook::fill(OrderSpec& order) {
  std::vector<tws::IncomingMessage> out;
  order.status = "Filled";
  order.filled = order.quantity;
  order.remaining = "0";
  order.avg_fill_price = fill_price(order);
  const std::string exec_id = "0000e0d5.6575a1b2." + std::to_string(next_exec_++) + ".01";
  fills_.emplace_back(records::execution(order, exec_id, "20250102 09:30:01 US/Eastern"),
                      records::commission(exec_id, 1.0));
  out.push_back(fills_.back().first);
  append_state(out, order);
  out.push_back(fills_.back().second);
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::place(const std::vector<std::string>& request,
                                                   int client_id) {
  open_order_frames_.reset();
  const auto id = tws::parse_int64(request[kOrderId]);
  if (!id) return {records::error(-1, 320, "Error reading request: invalid order id.")};
  const int order_id = static_cast<int>(*id);
  if (orders_.contains(order_id)) {
    return {records::error(order_id, 103, "Duplicate order id")};
  }
  const bool is_limit = request[kOrderType] == "LMT";
  if (!is_limit && request[kOrderType] != "MKT") {
    return {records::error(
        order_id, 201, "Order rejected - reason:Unsupported order type " + request[kOrderType])};
  }
  OrderSpec order;
  order.order_id = order_id;
  order.client_id = client_id;
  order.perm_id = next_perm_id_++;
  order.account = request[kAccount];
  order.contract = contract_for(request);
  order.action = request[kAction];
  order.quantity = request[kQuantity];
  order.order_type = request[kOrderType];
  if (is_limit) order.lmt_price = tws::parse_double(request[kLmtPrice]);
  order.tif = request[kTif];
  order.filled = "0";
  order.remaining = order.quantity;
  next_valid_id_ = std::max(next_valid_id_, order_id + 1);

  if (is_limit && !order.lmt_price) {
    order.status = "Inactive";
    orders_[order_id] = order;
    return {records::error(order_id, 201, "Order rejected - reason:The limit price is missing.")};
  }

  std::vector<tws::IncomingMessage> out;
  order.status = "PreSubmitted";
  append_state(out, order);
  const std::string& mode =
      is_limit ? scenario_.order_handling.limit : scenario_.order_handling.market;
  if (mode == "fill") {
    auto filled = fill(order);
    out.insert(out.end(), filled.begin(), filled.end());
  } else {
    order.status = "Submitted";
    append_state(out, order);
    listed_.push_back(order_id);
  }
  orders_[order_id] = std::move(order);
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
  order.status = "PendingCancel";
  out.push_back(records::order_status(order));
  order.status = "Cancelled";
  append_state(out, order);
  out.push_back(records::error(order_id, 202, "Order Canceled - reason:"));
  std::erase(listed_, order_id);
  return out;
}

std::optional<int> OrderBook::open_order(const std::string& target) const {
  if (listed_.empty()) return std::nullopt;
  if (target == "oldest") return listed_.front();
  if (target == "newest") return listed_.back();
  const auto id = tws::parse_int64(target);
  if (!id || std::find(listed_.begin(), listed_.end(), *id) == listed_.end()) return std::nullopt;
  return static_cast<int>(*id);
}

std::vector<tws::IncomingMessage> OrderBook::state_of(int key) const {
  std::vector<tws::IncomingMessage> out;
  append_state(out, orders_.at(key));
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::place_working(OrderSpec order) {
  open_order_frames_.reset();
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

std::vector<tws::IncomingMessage> OrderBook::fill_open(int order_id, OrderSpec& filled) {
  open_order_frames_.reset();
  OrderSpec& order = orders_.at(order_id);
  auto out = fill(order);
  std::erase(listed_, order_id);
  filled = order;
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::executions(int req_id,
                                                        const std::string& account) const {
  std::vector<tws::IncomingMessage> out;
  for (const auto& [execution, commission] : fills_) {
    if (!account.empty() && execution.account != account) continue;
    tws::ExecutionData answer = execution;
    answer.req_id = req_id;
    out.push_back(std::move(answer));
    out.push_back(commission);
  }
  out.push_back(tws::ExecutionDataEnd{req_id});
  return out;
}

std::vector<tws::IncomingMessage> OrderBook::open_orders() const {
  std::vector<tws::IncomingMessage> out;
  for (int id : listed_) {
    const OrderSpec& order = orders_.at(id);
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
    open_order_frames_ = std::move(bytes);
  }
  return open_order_frames_;
}

}  // namespace velmo::sim
