// velmo-cli quote (see quote.h).
#include "quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "velmo/debug.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::cli {

namespace {

using Clock = std::chrono::steady_clock;

/// Decimals for the quote's prices: two, or more when its minimum tick is finer (at most 8).
int price_decimals(const PriceQuote& q) {
  // Written as !(tick > 0) so that a NaN tick, like a missing, zero or negative one, also falls
  // back to two decimals.
  if (!q.min_tick || !(*q.min_tick > 0) || *q.min_tick >= 0.01) return 2;
  // A tick of 0.005 gives 2.30, rounded up to 3 decimals; 0.0001 gives 4. The small subtraction
  // keeps a logarithm that lands a hair above a whole number from being rounded up to one decimal
  // too many.
  const double digits = std::ceil(-std::log10(*q.min_tick) - 1e-9);
  return static_cast<int>(std::clamp(digits, 2.0, 8.0));
}

// The price has fixed decimals, while the size is printed in its shortest form, so 300.0 reads
// "300". Either side becomes "-" on its own.
std::string price_and_size(const std::optional<double>& price, const std::optional<double>& size,
                           int decimals) {
  std::string out = price ? fmt::format("{:.{}f}", *price, decimals) : "-";
  out += " x ";
  out += size ? fmt::format("{}", *size) : "-";
  return out;
}

// Tests presence, not value: a bid of 0 counts as received.
bool has_prices(const PriceQuote& q) { return q.bid && q.ask && q.last; }
bool has_any_price(const PriceQuote& q) { return q.bid || q.ask || q.last; }

// Keeps the first occurrence of each symbol and thereby the order asked for: AAPL, MSFT, AAPL
// becomes AAPL, MSFT.
std::vector<std::string> distinct(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

// The pointer leads into the state's own map, so look the quote up again after applying further
// events instead of keeping it.
const PriceQuote* quote_of(const AppState& state, const std::string& symbol) {
  const auto it = state.quotes.find(symbol);
  return it == state.quotes.end() ? nullptr : &it->second;
}

// True for an empty list, in which case run_quote does not wait at all.
bool all_whole(const AppState& state, const std::vector<std::string>& symbols) {
  return std::all_of(symbols.begin(), symbols.end(), [&](const std::string& s) {
    const PriceQuote* q = quote_of(state, s);
    return q != nullptr && has_prices(*q);
  });
}

}  // namespace

std::string quote_line(const PriceQuote& q) {
  const int decimals = price_decimals(q);
  return fmt::format("{:<8} bid {}  ask {}  last {}", printable(q.symbol),
                     price_and_size(q.bid, q.bid_size, decimals),
                     price_and_size(q.ask, q.ask_size, decimals),
                     price_and_size(q.last, q.last_size, decimals));
}

std::string quotes_json_line(const std::vector<PriceQuote>& quotes) {
  // Made an array explicitly, so that no quotes gives an empty list; a default-constructed value
  // would be null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PriceQuote& q : quotes) list.push_back(quote_to_json(q));
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["quotes"] = std::move(list);
  return compact_json(doc);
}

int run_quote(BrokerSession& session, const QuoteOptions& options, std::ostream& out) {
  const std::vector<std::string> symbols = distinct(options.symbols);
  if (auto subscribed = session.handle->subscribe_quotes(symbols); !subscribed) {
    diag("Quote subscription failed: {}", printable(subscribed.error().to_string()));
    session.handle->disconnect();
    return 1;
  }
  auto started = std::move(*session.streamer).start();
  if (!started) {
    diag("Quote stream failed: {}", printable(started.error().to_string()));
    session.handle->disconnect();
    return 1;
  }
  // One deadline shared by all symbols, not a fresh wait for each.
  const auto deadline = Clock::now() + options.wait;
  std::optional<std::string> ended;  // why the stream ended before the wait did
  // Checked before the first receive, so quotes already complete in the state end the wait without
  // any event.
  while (!all_whole(session.state, symbols)) {
    auto [event, why] = started->receiver.recv_until(deadline);
    if (!event) {
      if (why == RecvError::Disconnected) {
        // Kept for the messages below, which then give this reason instead of the elapsed wait.
        ended = started->end_reason->get().value_or("the event stream ended");
      }
      break;
    }
    session.state.apply(std::move(*event));
  }
  // What came with the last quote (its time, the sizes that follow it) is applied too.
  for (;;) {
    auto [more, none] = started->receiver.try_recv();
    if (!more) break;
    session.state.apply(std::move(*more));
  }

  std::vector<PriceQuote> shown;
  int status = 0;
  for (const std::string& symbol : symbols) {
    const PriceQuote* q = quote_of(session.state, symbol);
    // One of the three prices is enough here, though the loop above waits for all of them: after a
    // timeout a partial quote is still shown and does not change the status.
    if (q != nullptr && has_any_price(*q)) {
      shown.push_back(*q);
      continue;
    }
    // One missing symbol fails the command, but the quotes found for the others are still printed.
    status = 1;
    if (ended) {
      diag("No quote for {}: {}", printable(symbol), printable(*ended));
    } else {
      diag("No quote for {} within {} s", printable(symbol),
           std::chrono::duration_cast<std::chrono::seconds>(options.wait).count());
    }
  }
  if (options.json) {
    out << quotes_json_line(shown) << '\n';
  } else {
    for (const PriceQuote& q : shown) out << quote_line(q) << '\n';
  }
  // Unsubscribes and ends the stream's threads; none is left running while the program ends.
  session.handle->disconnect();
  // Consumes the started stream, so its receiver must not be used after this line.
  end_stream(std::move(*started));
  return status;
}

}  // namespace velmo::cli
