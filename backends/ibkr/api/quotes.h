#pragma once
/// QuoteLines: the market-data lines of one Interactive Brokers session, one TWS market-data
/// stream per subscribed symbol (stock, SMART, USD). The handle changes the set; the stream's
/// quote thread reads what the lines bring.
///
/// Locks. mu_ guards the lines. It is held while a request goes out (so that two callers
/// cannot subscribe the same symbol twice) but never while waiting for an answer: market-data
/// requests have none to wait for.

#include <tws/client.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmo/error.h"

namespace velmo::ibkr {

/// What one line brought: an item, or the line's end with the gateway's reason (the line is
/// gone then; subscribing the symbol again opens a new one).
struct QuoteLineItem {
  std::string symbol;
  std::optional<tws::MarketData> item;
  std::optional<tws::Error> ended_with;
};

/// Set on the client's reader thread when TWS says its link to IB is back with the market data
/// lost (1101): every line must then be requested again.
using DataLostFlag = std::shared_ptr<std::atomic<bool>>;

class QuoteLines {
 public:
  explicit QuoteLines(std::size_t max_lines, DataLostFlag data_lost = nullptr)
      : max_lines_(max_lines),
        data_lost_(data_lost ? std::move(data_lost) : std::make_shared<std::atomic<bool>>(false)) {}

  /// Makes `symbols` the subscribed set: a symbol already subscribed keeps its line, a new one
  /// gets one (REQ_MKT_DATA), a symbol left out is unsubscribed (CANCEL_MKT_DATA). Before the
  /// session's first line it asks for delayed data where the account has no live-data
  /// subscription (REQ_MARKET_DATA_TYPE 3: live data stays live). More distinct symbols than
  /// max_lines are refused before anything is sent. A failed request leaves the lines opened
  /// so far in place.
  std::expected<void, Error> subscribe(tws::Client& client,
                                       const std::vector<std::string>& symbols);
  /// Appends what every line has queued now, in each line's order, to `out`; returns how many
  /// were appended. Never blocks.
  std::size_t take(std::vector<QuoteLineItem>& out);
  /// Whether no line is subscribed.
  bool empty();
  /// Unsubscribes every line (CANCEL_MKT_DATA, while the connection is open).
  void clear();
  /// After a 1101, requests every line again under a new request id (the old one is cancelled,
  /// which a gateway may answer with 300, only logged); otherwise does nothing.
  std::expected<void, Error> resubscribe_if_lost(tws::Client& client);

 private:
  struct Line {
    std::string symbol;
    tws::Stream<tws::MarketData> stream;
  };

  const std::size_t max_lines_;
  const DataLostFlag data_lost_;
  std::mutex mu_;
  std::vector<Line> lines_;
  bool type_requested_ = false;
};

}  // namespace velmo::ibkr
