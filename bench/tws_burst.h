// The recorded burst of the TWS decode benchmark: what a gateway sends when a client takes
// snapshots of a busy account (positions, open orders and an account summary). It is built
// with the answer encoders (the Java gateway's field forms) and written to
// bench/data/tws_burst.bin by tws_burst_gen, so the Node script of the benchmark can decode the
// very same bytes with @stoqey/ib.
//
// File format: the frames as they arrive on the socket after the handshake (server version
// 176): each a 4-byte big-endian length, then the NUL-terminated fields. No handshake bytes.
// Content: kBurstSnapshots snapshots, each three answers as the gateway writes them one after
// the other: kSnapshotItems POSITION_DATA and POSITION_END; kSnapshotItems orders as
// OPEN_ORDER + ORDER_STATUS (for some the status comes first) and OPEN_ORDER_END;
// kSnapshotItems ACCOUNT_SUMMARY and ACCOUNT_SUMMARY_END. The orders are those of a real
// account: mostly plain LMT/MKT/STP, and among them combo orders (legs, leg prices, smart
// routing parameters), algo orders (strategy and parameters) and conditional orders (price,
// time, margin, volume, percent-change and execution conditions), so that every optional
// OPEN_ORDER block the decoder walks is in the burst.
#pragma once

#include <tws/answers.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/messages.h>

#include <string>

namespace tws::bench {

inline constexpr int kBurstSnapshots = 10;
inline constexpr int kSnapshotItems = 25;
/// Messages of each item kind (OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY).
inline constexpr int kBurstRounds = kBurstSnapshots * kSnapshotItems;
/// Every message: the four item kinds and the three end markers of each snapshot.
inline constexpr int kBurstMessages = kBurstRounds * 4 + kBurstSnapshots * 3;
inline constexpr int kBurstRequestId = 1073741825;

namespace detail {

inline const char* const kSymbols[] = {"AAPL", "MSFT", "IBM",  "SPY",
                                       "NVDA", "TSLA", "AMZN", "GOOG"};

/// The optional blocks of order i: one in five a combo, one in four an algo order, one in six
/// conditional (some orders are two of these).
inline OpenOrderBlocks order_blocks(int i, OpenOrder& o) {
  OpenOrderBlocks b;
  if (i % 5 == 1) {  // a vertical spread, as one BAG order
    o.contract.sec_type = "BAG";
    o.contract.con_id = 28812380;
    o.contract.local_symbol.clear();
    o.contract.trading_class.clear();
    b.combo_legs_description = "495512552|1,495512563|-1";
    b.combo_legs = {{495512552, 1, "BUY", "SMART", 0, 0, "", -1},
                    {495512563, 1, "SELL", "SMART", 0, 0, "", -1}};
    b.leg_prices = {std::nullopt, std::nullopt};
    b.smart_combo_routing_params = {{"NonGuaranteed", "1"}};
  }
  if (i % 4 == 2) {
    if (i % 8 == 2) {
      b.algo_strategy = "Adaptive";
      b.algo_params = {{"adaptivePriority", "Normal"}};
    } else {
      b.algo_strategy = "Vwap";
      b.algo_params = {{"maxPctVol", "0.1"},
                       {"startTime", "20250102-14:30:00"},
                       {"endTime", "20250102-21:00:00"},
                       {"allowPastEndTime", "1"},
                       {"noTakeLiq", "0"}};
    }
  }
  if (i % 6 == 3) {
    const std::string con_id = std::to_string(265598 + i);
    b.conditions = {
        {1, "a", {"1", format_java_double(150.5 + i), con_id, "SMART", "2"}},  // price
        {3, "o", {"0", "20250102 15:59:00 US/Eastern"}},                       // time
    };
    if (i % 12 == 3) {
      b.conditions.push_back({4, "a", {"0", "30"}});                          // margin
      b.conditions.push_back({6, "a", {"1", "250000", con_id, "SMART"}});     // volume
      b.conditions.push_back({7, "a", {"1", "2.5", con_id, "SMART"}});        // percent change
      b.conditions.push_back({5, "a", {"STK", "SMART", o.contract.symbol}});  // execution
    }
    b.conditions_cancel_order = i % 12 == 9;
  }
  return b;
}

}  // namespace detail

/// `snapshots` snapshots of `items` positions, orders and summary items each.
inline std::string make_tws_burst(int snapshots = kBurstSnapshots, int items = kSnapshotItems) {
  static const char* const kTags[] = {"NetLiquidation", "TotalCashValue", "BuyingPower",
                                      "AvailableFunds", "InitMarginReq",  "UnrealizedPnL"};
  static const char* const kStatuses[] = {"PreSubmitted", "Submitted", "Filled", "Cancelled"};
  static const char* const kTypes[] = {"LMT", "MKT", "LMT", "STP", "LMT", "STP LMT"};
  std::string out;
  for (int snapshot = 0; snapshot < snapshots; ++snapshot) {
    const int first = snapshot * items;
    const auto account = [](int i) { return i % 3 == 0 ? "DU7654321" : "DU1234567"; };
    const auto contract = [](int i) {
      Contract c;
      c.con_id = 265598 + i;
      c.symbol = detail::kSymbols[i % 8];
      c.sec_type = "STK";
      c.exchange = "SMART";
      c.currency = "USD";
      c.local_symbol = c.symbol;
      c.trading_class = "NMS";
      return c;
    };

    for (int i = first; i < first + items; ++i) {
      PositionData p;
      p.account = account(i);
      p.contract = contract(i);
      p.contract.exchange = "NASDAQ";
      p.position = i % 7 == 0 ? -100 : 5 * (i % 40);
      p.avg_cost = 12.5 + i * 0.25;
      append_frame(out, encode_message(p));
    }
    append_frame(out, encode_message(PositionEnd{}));

    for (int i = first; i < first + items; ++i) {
      OpenOrder o;
      o.order_id = 1000 + i;
      o.contract = contract(i);
      const std::string type = kTypes[i % 6];
      o.order.action = i % 2 == 0 ? "BUY" : "SELL";
      o.order.total_quantity = 10 + i % 90;
      o.order.order_type = type;
      o.order.lmt_price = type == "LMT" || type == "STP LMT" ? 100.25 + i : 0.0;
      o.order.aux_price = type.starts_with("STP") ? 95.5 + i : 0.0;
      o.order.tif = i % 5 == 0 ? "GTC" : "DAY";
      o.order.account = account(i);
      o.order.client_id = 2001;
      o.order.perm_id = 1376585011LL + i;
      o.state.status = kStatuses[i % 4];
      o.state.init_margin_before = std::string(kUnsetDoubleText);
      o.state.commission_currency = "USD";
      const OpenOrderBlocks blocks = detail::order_blocks(i, o);

      OrderStatus s;
      s.order_id = o.order_id;
      s.status = kStatuses[i % 4];
      s.filled = i % 4 == 2 ? o.order.total_quantity : 0;
      s.remaining = o.order.total_quantity - s.filled;
      s.avg_fill_price = i % 4 == 2 ? 100.25 + i : 0;
      s.perm_id = o.order.perm_id;
      s.last_fill_price = s.avg_fill_price;
      s.client_id = 2001;

      // The gateway usually sends the order's data first; now and then its status.
      const bool status_first = i % 7 == 4;
      if (status_first) append_frame(out, encode_message(s));
      append_frame(out, encode_open_order(o, blocks));
      if (!status_first) append_frame(out, encode_message(s));
    }
    append_frame(out, encode_message(OpenOrderEnd{}));

    for (int i = first; i < first + items; ++i) {
      AccountSummary a;
      a.req_id = kBurstRequestId;
      a.account = account(i);
      a.tag = kTags[i % 6];
      a.value = format_java_double(125430.55 + i * 17.5);
      a.currency = "USD";
      append_frame(out, encode_message(a));
    }
    append_frame(out, encode_message(AccountSummaryEnd{kBurstRequestId}));
  }
  return out;
}

}  // namespace tws::bench
