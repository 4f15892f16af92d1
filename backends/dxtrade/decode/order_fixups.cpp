// Pushed orders often leave out what the order views need; fill it in from what they do carry.
// Each rule only fills a field the order has no value for.
#include "dxtrade/decode/decoders.h"

namespace velmo::dxtrade::types::detail {

namespace {

// The platform keys an order's instruments by symbol; the smallest name in byte order stands
// for the order (the JSON object keeps its members sorted that way).
std::optional<std::string> first_instrument_name(const std::optional<json>& instruments) {
  if (!instruments || !instruments->is_object() || instruments->empty()) return std::nullopt;
  return instruments->begin().key();
}

}  // namespace

void fix_up_order(Order& order, const std::string& account_id) {
  if (!order.account && !account_id.empty()) order.account = account_id;
  if (!order.instrument) order.instrument = first_instrument_name(order.instruments);
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.tif) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_iso(*order.createdTime);
  if (!order.transactionTime) {
    if (auto t = order.lastFillTime ? order.lastFillTime : order.modifiedTime)
      order.transactionTime = epoch_ms_to_iso(*t);
  }
}

}  // namespace velmo::dxtrade::types::detail
