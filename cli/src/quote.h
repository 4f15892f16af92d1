#pragma once
/// `velmo-cli quote SYMBOL...`: subscribes to the symbols' quotes, waits (bounded) for the first
/// whole quote of each and prints one line per symbol, or one JSON document.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "velmo/broker.h"
#include "velmo/types.h"

namespace velmo::cli {

struct QuoteOptions {
  std::vector<std::string> symbols;
  bool json = false;
  /// The longest the command waits for the quotes; a symbol still without bid, ask and last
  /// then shows what it has, and one with none of them fails the command.
  std::chrono::milliseconds wait{5000};
};

/// One human line: "AAPL  bid 185.50 x 300  ask 185.52 x 200  last 185.51 x 100". Prices with
/// two decimals, or as many as the quote's minimum tick needs; sizes as the broker sends
/// them; "-" for what the quote lacks. No newline.
std::string quote_line(const PriceQuote& quote);

/// {"quotes": [PriceQuote...]} as one line of compact JSON, the model's member names.
std::string quotes_json_line(const std::vector<PriceQuote>& quotes);

/// Subscribes `session` to the symbols, starts its stream and applies the events to its state
/// until every symbol has bid, ask and last, the wait ends or the stream does; prints the
/// quotes in the order of the symbols (each once); says on standard error why a symbol has
/// none; then disconnects the handle and ends the stream. Returns the exit status: 0 when every
/// symbol has a quote, else 1.
int run_quote(BrokerSession& session, const QuoteOptions& options, std::ostream& out);

}  // namespace velmo::cli
