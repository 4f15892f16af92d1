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

std::string order_time_text(std::int64_t ms) {
  // 1970-01-01T00:00:00Z up to 9999-12-31T23:59:59Z: the calendar by arithmetic (days to
  // civil date, proleptic Gregorian); anything else through the general formatter.
  constexpr std::int64_t kEnd = 253402300800000;  // 10000-01-01T00:00:00Z
  if (ms < 0 || ms >= kEnd) return epoch_ms_to_iso(ms);
  const std::int64_t secs = ms / 1000;
  const std::int64_t days = secs / 86400;
  const std::int64_t of_day = secs % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // "YYYY-MM-DDTHH:MM:SSZ", digit by digit: this runs twice for every order of every push.
  std::string text = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t at, std::int64_t value, std::size_t digits) {
    for (std::size_t i = digits; i-- > 0; value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, of_day / 3600, 2);
  put(14, of_day / 60 % 60, 2);
  put(17, of_day % 60, 2);
  return text;
}

void fix_up_order(Order& order, const std::string& account_id) {
  if (!order.account && !account_id.empty()) order.account = account_id;
  if (!order.instrument) order.instrument = first_instrument_name(order.instruments);
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.tif) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = order_time_text(*order.createdTime);
  if (!order.transactionTime) {
    if (auto t = order.lastFillTime ? order.lastFillTime : order.modifiedTime)
      order.transactionTime = order_time_text(*t);
  }
}

}  // namespace velmo::dxtrade::types::detail
