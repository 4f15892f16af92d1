// The recorded burst of the TWS decode benchmark: what a gateway sends when a client asks for
// open orders, positions and an account summary at once. It is built with the answer encoders
// (the Java gateway's field forms) and written to bench/data/tws_burst.bin by tws_burst_gen, so
// the Node script of the benchmark can decode the very same bytes with @stoqey/ib.
//
// File format: the frames as they arrive on the socket after the handshake (server version
// 176): each a 4-byte big-endian length, then the NUL-terminated fields. No handshake bytes.
// Content: kBurstRounds rounds of OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY.
#pragma once

#include <tws/answers.h>
#include <tws/field_writer.h>
#include <tws/messages.h>

#include <string>

namespace tws::bench {

inline constexpr int kBurstRounds = 250;
inline constexpr int kBurstMessages = kBurstRounds * 4;
inline constexpr int kBurstRequestId = 1073741825;

inline std::string make_tws_burst(int rounds = kBurstRounds) {
  static const char* const kSymbols[] = {"AAPL", "MSFT", "IBM",  "SPY",
                                         "NVDA", "TSLA", "AMZN", "GOOG"};
  static const char* const kTags[] = {"NetLiquidation", "TotalCashValue", "BuyingPower",
                                      "AvailableFunds", "InitMarginReq",  "UnrealizedPnL"};
  static const char* const kStatuses[] = {"PreSubmitted", "Submitted", "Filled", "Cancelled"};
  std::string out;
  for (int i = 0; i < rounds; ++i) {
    const std::string symbol = kSymbols[i % 8];
    const int order_id = 1000 + i;
    const std::string account = i % 3 == 0 ? "DU7654321" : "DU1234567";

    OpenOrder o;
    o.order_id = order_id;
    o.contract.con_id = 265598 + i;
    o.contract.symbol = symbol;
    o.contract.sec_type = "STK";
    o.contract.exchange = "SMART";
    o.contract.currency = "USD";
    o.contract.local_symbol = symbol;
    o.contract.trading_class = "NMS";
    o.order.action = i % 2 == 0 ? "BUY" : "SELL";
    o.order.total_quantity = 10 + i % 90;
    o.order.order_type = i % 4 == 0 ? "MKT" : "LMT";
    o.order.lmt_price = i % 4 == 0 ? 0.0 : 100.25 + i;
    o.order.aux_price = 0.0;
    o.order.tif = i % 5 == 0 ? "GTC" : "DAY";
    o.order.account = account;
    o.order.client_id = 2001;
    o.order.perm_id = 1376585011LL + i;
    o.state.status = kStatuses[i % 4];
    o.state.init_margin_before = "1.7976931348623157E308";
    o.state.commission_currency = "USD";
    append_frame(out, encode_message(o));

    OrderStatus s;
    s.order_id = order_id;
    s.status = kStatuses[i % 4];
    s.filled = i % 4 == 2 ? o.order.total_quantity : 0;
    s.remaining = o.order.total_quantity - s.filled;
    s.avg_fill_price = i % 4 == 2 ? 100.25 + i : 0;
    s.perm_id = o.order.perm_id;
    s.last_fill_price = s.avg_fill_price;
    s.client_id = 2001;
    append_frame(out, encode_message(s));

    PositionData p;
    p.account = account;
    p.contract = o.contract;
    p.contract.exchange = "NASDAQ";
    p.position = i % 7 == 0 ? -100 : 5 * (i % 40);
    p.avg_cost = 12.5 + i * 0.25;
    append_frame(out, encode_message(p));

    AccountSummary a;
    a.req_id = kBurstRequestId;
    a.account = account;
    a.tag = kTags[i % 6];
    a.value = format_java_double(125430.55 + i * 17.5);
    a.currency = "USD";
    append_frame(out, encode_message(a));
  }
  return out;
}

}  // namespace tws::bench
