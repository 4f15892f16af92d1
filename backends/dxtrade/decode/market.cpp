// Market data pushes: QUOTE (bid/ask/mark), TRADE (last trade) and SUMMARY (day figures).
#include "dxtrade/decode/decoders.h"

namespace velmo::dxtrade::types::detail {

namespace {

// Every field is optional, so a value the push leaves out reaches PriceQuote as empty and not as a
// price of 0.
struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> markPrice;
  std::optional<std::int64_t> date;
  /// What stands at the bid and at the ask, when the platform says.
  std::optional<double> bidSize;
  std::optional<double> askSize;
};

// The single reads report nothing here; their outcome comes out of finish(), so it has to be the
// last call and its Result has to be returned.
Result read_value(const json& v, QuoteWire& out) {
  Reader r(v, "QuoteWire");
  r.optional("symbol", out.symbol);
  r.number("bid", out.bid);
  r.number("ask", out.ask);
  r.number("markPrice", out.markPrice);
  r.number("date", out.date);
  r.number("bidSize", out.bidSize);
  r.number("askSize", out.askSize);
  return r.finish();
}

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> lastDirection;
};

Result read_value(const json& v, TradeWire& out) {
  Reader r(v, "TradeWire");
  r.optional("symbol", out.symbol);
  r.number("last", out.last);
  // Read (so a malformed trade is rejected) but not used.
  r.number("volume", out.volume);
  r.number("quantity", out.quantity);
  // Unlike the fields around it, this one is used: decode_trades makes it the quote's timestamp.
  r.number("time", out.time);
  r.number("lastDirection", out.lastDirection);
  return r.finish();
}

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> dayHigh;
  std::optional<double> dayLow;
  std::optional<double> dayOpen;
  std::optional<double> dayClosePrice;
  std::optional<double> prevDayClose;
  std::optional<std::int64_t> openInterest;
  std::optional<std::int64_t> quantity;
};

// The values go no further than this check, since decode_summaries drops the records once they are
// read.
Result read_value(const json& v, SummaryWire& out) {
  Reader r(v, "SummaryWire");
  r.optional("symbol", out.symbol);
  r.number("dayHigh", out.dayHigh);
  r.number("dayLow", out.dayLow);
  r.number("dayOpen", out.dayOpen);
  r.number("dayClosePrice", out.dayClosePrice);
  r.number("prevDayClose", out.prevDayClose);
  r.number("openInterest", out.openInterest);
  r.number("quantity", out.quantity);
  return r.finish();
}

// Elements without a symbol cannot be keyed in the quote table and are left out.
template <class Wire, class ToQuote>
std::vector<PriceQuote> quotes_with_symbol(std::vector<Wire> items, ToQuote to_quote) {
  std::vector<PriceQuote> quotes;
  for (auto& item : items) {
    // Only presence is tested, so an empty string passes as a symbol. The test also lets to_quote
    // dereference and move the symbol. Order and repeats are kept: records for A, none, A give two
    // quotes for A, the later one last.
    if (item.symbol) quotes.push_back(to_quote(item));
  }
  return quotes;
}

}  // namespace

// The unnamed account text is there to fit the Decoder signature of the dispatch table.
// decode_direct promises the same result for QUOTE and TRADE, so a change to the fields or their
// mapping has to be made in both readers.
DxTradeMessage decode_quotes(WsEnvelope& env, const std::string&) {
  return decode_body<std::vector<QuoteWire>>(
      env, "Failed to parse QUOTE body", [](std::vector<QuoteWire> items) {
        return DxTradeMessage{
            DxTradeMessage::Quotes{quotes_with_symbol(std::move(items), [](QuoteWire& q) {
              // The mark price fills last: bid 10, ask 12 and markPrice 11 give a quote with last
              // 11.
              return PriceQuote{.symbol = std::move(*q.symbol),
                                .bid = q.bid,
                                .ask = q.ask,
                                .last = q.markPrice,
                                .timestamp = q.date,
                                .bid_size = q.bidSize,
                                .ask_size = q.askSize};
            })}};
      });
}

DxTradeMessage decode_trades(WsEnvelope& env, const std::string&) {
  return decode_body<std::vector<TradeWire>>(
      env, "Failed to parse TRADE body", [](std::vector<TradeWire> items) {
        return DxTradeMessage{
            DxTradeMessage::Trades{quotes_with_symbol(std::move(items), [](TradeWire& t) {
              // Filled by position: symbol, bid, ask, last, timestamp. Bid and ask stay empty
              // because a trade carries neither; with the prices sharing one type, swapping them
              // would still compile.
              return PriceQuote{std::move(*t.symbol), std::nullopt, std::nullopt, t.last, t.time};
            })}};
      });
}

// A body that reads well gives Summaries without quotes, so quote_events makes no event from it,
// and it isn't reported as Unhandled.
DxTradeMessage decode_summaries(WsEnvelope& env, const std::string&) {
  // Day figures have no place in a quote; the body is still checked.
  return decode_body<std::vector<SummaryWire>>(
      env, "Failed to parse SUMMARY body",
      [](std::vector<SummaryWire>) { return DxTradeMessage{DxTradeMessage::Summaries{}}; });
}

}  // namespace velmo::dxtrade::types::detail
