// Converters from TWS API records to velmo's model.
#include "ibkr/decode/convert.h"

#include <string>
#include <utility>

#include "ibkr/decode/unicode_upper.h"
#include "json/read.h"
#include "text/number.h"

namespace velmo::ibkr {

namespace {

// Only the exact, case-sensitive word "BUY" is a buy. Any other text, an empty one included, comes
// out as "SELL".
std::string side_from_action(const std::string& action) {
  // SSHORT and SLONG are sells as far as the model is concerned.
  return action == "BUY" ? "BUY" : "SELL";
}

// Four words are translated and the rest pass through unchanged, so "TRAIL" stays "TRAIL".
std::string type_from_order_type(const std::string& order_type) {
  if (order_type == "MKT") return "MARKET";
  if (order_type == "LMT") return "LIMIT";
  if (order_type == "STP") return "STOP";
  if (order_type == "STP LMT") return "STOP_LIMIT";
  return order_type;
}

// Three words are kept. Everything else, an empty text included, reads as "DAY".
std::string tif_from_ibkr(const std::string& tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return tif;
  return "DAY";
}

}  // namespace

Account account_from_ibkr(const std::string& account_id) {
  Account account;
  account.id = account_id;
  account.accountCode = account_id;
  account.currency = "USD";
  // connect refuses an account whose paperMoney is not true unless allow_live is set, so this
  // prefix test decides what passes that guard: "DU123" gives true, "U123" and "du123" give false.
  account.paperMoney = account_id.starts_with("DU");
  return account;
}

Order order_from_ibkr(const tws::OpenOrder& data, const std::optional<tws::OrderStatus>& status) {
  Order order;
  // Orders placed in TWS itself have order id 0, so they share the text "0" here. Telling orders
  // apart takes an OrderKey, not this field.
  const std::string id = std::to_string(data.order_id);
  order.account = data.order.account;
  order.orderId = id;
  order.orderChainId = id;
  order.instrument = data.contract.symbol;
  order.side = side_from_action(data.order.action);
  order.type = type_from_order_type(data.order.order_type);
  order.tif = tif_from_ibkr(data.order.tif);
  order.timeInForce = order.tif;
  order.quantity = data.order.total_quantity;
  order.limitPrice = data.order.lmt_price;
  // The auxiliary price is a stop only for stop and trailing orders (gateways send 0.0 for
  // the others).
  const std::string& order_type = data.order.order_type;
  // Both branches test TWS's own type word, not the translated one. The prefix takes in longer
  // words such as "TRAIL LIMIT", and the auxiliary price stands in when there is no trailing stop
  // price.
  if (order_type.starts_with("TRAIL")) {
    order.stopPrice =
        data.order.trail_stop_price ? data.order.trail_stop_price : data.order.aux_price;
  } else if (order_type.starts_with("STP")) {
    // This covers "STP" and "STP LMT". For the remaining types stopPrice is left as Order starts
    // it.
    order.stopPrice = data.order.aux_price;
  }
  if (status) {
    // Sharing this step with apply_order_status means a fresh order and an updated one get the
    // same figures from the same status.
    apply_order_status(order, *status);
  } else {
    order.status = normalize_order_status(data.state.status);
  }
  return order;
}

void apply_order_status(Order& order, const tws::OrderStatus& status) {
  order.status = normalize_order_status(status.status);
  order.filledQuantity = status.filled;
  order.remainingQuantity = status.remaining;
  // The price is assigned even when it is absent, so an average left in a reused order is cleared
  // by a status whose average is 0.
  order.averagePrice =
      status.avg_fill_price > 0 ? std::optional(status.avg_fill_price) : std::nullopt;
}

Fill fill_from_ibkr(const tws::ExecutionData& e) {
  Fill fill;
  fill.execId = e.exec_id;
  fill.orderId = std::to_string(e.order_id);
  if (e.perm_id != 0) fill.permId = std::to_string(e.perm_id);
  if (!e.account.empty()) fill.account = e.account;
  fill.symbol = e.contract.symbol;
  // The words are matched exactly. With any other word the side stays as Fill starts it, rather
  // than being guessed as side_from_action does.
  if (e.side == "BOT") {
    fill.side = "BUY";
  } else if (e.side == "SLD") {
    fill.side = "SELL";
  }
  fill.quantity = e.shares;
  fill.price = e.price;
  if (!e.time.empty()) fill.time = e.time;
  return fill;
}

FillCommission commission_from_ibkr(const tws::CommissionReport& report) {
  FillCommission c;
  c.execId = report.exec_id;
  c.commission = report.commission;
  if (!report.currency.empty()) c.currency = report.currency;
  return c;
}

OrderProgress order_progress(std::string_view status, double filled, double remaining) {
  // The fill figures matter only for these three words. "Submitted" with 40 filled and 60
  // remaining is partially filled; with 0 and 100 it is working. With 100 and 0 it is still
  // working, until TWS's word becomes "Filled".
  if (status == "PreSubmitted" || status == "Submitted" || status == "PendingCancel") {
    return filled > 0 && remaining > 0 ? OrderProgress::partially_filled : OrderProgress::working;
  }
  if (status == "Filled") return OrderProgress::filled;
  if (is_cancelled_status(status)) return OrderProgress::cancelled;
  if (status == "Inactive") return OrderProgress::rejected;
  return OrderProgress::pending;  // PendingSubmit, ApiPending and words TWS may add
}

OrderStatusReported status_report(const tws::OrderStatus& status, std::string account_id,
                                  std::optional<std::string> order_ref) {
  OrderStatusReported report;
  report.account_id = std::move(account_id);
  report.order_id = std::to_string(status.order_id);
  report.order_ref = std::move(order_ref);
  report.progress = order_progress(status.status, status.filled, status.remaining);
  // The raw word is kept beside the progress, so a word that order_progress files under pending
  // can still be read by the receiver.
  report.status = status.status;
  report.filled_quantity = status.filled;
  report.remaining_quantity = status.remaining;
  if (status.avg_fill_price > 0) report.average_price = status.avg_fill_price;
  return report;
}

std::optional<OrderStatusReported> error_report(const tws::ErrorMessage& error,
                                                std::string account_id,
                                                std::optional<std::string> order_ref) {
  // This test comes first because everything past it ends as cancelled or rejected, and a warning
  // must not do that to a live order. Any id other than -1 is taken as an order id unchecked, so
  // errors of other requests have to be kept out by the caller.
  if (error.id == -1 || tws::is_warning_code(error.code)) return std::nullopt;
  OrderStatusReported report;
  report.account_id = std::move(account_id);
  report.order_id = std::to_string(error.id);
  report.order_ref = std::move(order_ref);
  report.progress =
      error.code == tws::kCodeOrderCancelled ? OrderProgress::cancelled : OrderProgress::rejected;
  // The status here is a number as text, while status_report puts a TWS word in the same field.
  report.status = std::to_string(error.code);
  report.reason = error.message;
  return report;
}

std::string normalize_order_status(std::string_view status) {
  // "PreSubmitted" is "PENDING" in this text but working in order_progress. The two mappings are
  // separate, so a change to one does not reach the other.
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (is_cancelled_status(status)) return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  return unicode_upper(status);
}

// normalize_order_status and order_progress both ask this function, so they agree on which words
// mean cancelled.
bool is_cancelled_status(std::string_view status) { return tws::is_cancelled_status(status); }

std::string security_type_name(std::string_view sec_type) {
  struct Name {
    std::string_view code;
    std::string_view name;
  };
  static constexpr Name kNames[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
  };
  // Codes are compared exactly, so "stk" is not found and comes back as Other("stk").
  for (const auto& [code, name] : kNames) {
    if (code == sec_type) return std::string(name);
  }
  return "Other(\"" + std::string(sec_type) + "\")";
}

std::optional<double> parse_number(std::string_view text) {
  // The text:: qualifier selects the shared template parser instead of this function, which has
  // the same name.
  const auto value = text::parse_number<double>(text);
  return value ? finite_or_unset(*value) : std::nullopt;
}

}  // namespace velmo::ibkr
