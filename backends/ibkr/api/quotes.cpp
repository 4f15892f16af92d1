// The session's market-data lines (see quotes.h).
#include "ibkr/api/quotes.h"

#include <algorithm>
#include <utility>

#include "ibkr/tws_error.h"

namespace velmo::ibkr {

namespace {

/// Delayed data where the account has no live-data subscription, live data elsewhere.
constexpr int kDelayedWhereNotSubscribed = 3;

Error failed(const std::string& what, const tws::Error& why) {
  return with_tws_cause(Error::config(what + ": " + why.message()), why);
}

// Keeps the first occurrence of each symbol in the order given: {"A", "B", "A"} gives {"A", "B"}.
// A repeated symbol therefore neither counts twice against the limit nor opens a second line.
std::vector<std::string> distinct(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

}  // namespace

std::expected<void, Error> QuoteLines::subscribe(tws::Client& client,
                                                 const std::vector<std::string>& symbols) {
  const std::vector<std::string> wanted = distinct(symbols);
  // The limit applies to the whole wanted set, not to the lines it would add; exactly max_lines_
  // symbols pass. Returning here leaves the current lines untouched.
  if (wanted.size() > max_lines_) {
    return std::unexpected(Error::config("cannot subscribe to quotes for " +
                                         std::to_string(wanted.size()) + " symbols: at most " +
                                         std::to_string(max_lines_) + " market-data lines at once")
                               .with_cause(Cause::local)
                               .with_retryable(false));
  }
  std::lock_guard lock(mu_);
  std::vector<Line> dropped;
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->symbol) == wanted.end()) {
      dropped.push_back(std::move(*it));
      it = lines_.erase(it);
    } else {
      ++it;
    }
  }
  dropped.clear();  // CANCEL_MKT_DATA for each, before the new requests take lines
  for (const auto& symbol : wanted) {
    // Looked up under the same lock as the insertion below. This also makes a repeat after a
    // failure cheap: the lines already opened are skipped and only the missing ones are requested.
    const bool open = std::any_of(lines_.begin(), lines_.end(),
                                  [&](const Line& l) { return l.symbol == symbol; });
    if (open) continue;
    if (!type_requested_) {
      if (auto sent = client.request_market_data_type(kDelayedWhereNotSubscribed); !sent) {
        return std::unexpected(failed("request market data type", sent.error()));
      }
      // Set only after a successful send, so a failed request is tried again by the next
      // subscribe. clear() does not reset it.
      type_requested_ = true;
    }
    auto stream = client.market_data(tws::Contract::stock(symbol));
    if (!stream) {
      return std::unexpected(failed("subscribe to quotes for " + symbol, stream.error()));
    }
    lines_.push_back(Line{symbol, std::move(*stream)});
  }
  return {};
}

bool QuoteLines::empty() {
  std::lock_guard lock(mu_);
  return lines_.empty();
}

std::size_t QuoteLines::take(std::vector<QuoteLineItem>& out) {
  const std::size_t before = out.size();
  // Declared outside the locked block, so the ended streams are destroyed after mu_ is released.
  std::vector<Line> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = lines_.begin(); it != lines_.end();) {
      // Drained before the end is checked, so what a line still had queued reaches `out` ahead of
      // its closing entry.
      while (auto item = it->stream.try_next()) {
        out.push_back(QuoteLineItem{it->symbol, std::move(*item), std::nullopt});
      }
      if (it->stream.ended()) {
        out.push_back(QuoteLineItem{it->symbol, std::nullopt, it->stream.error()});
        ended.push_back(std::move(*it));
        it = lines_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return out.size() - before;
}

std::expected<void, Error> QuoteLines::resubscribe_if_lost(tws::Client& client) {
  // Reads and clears the flag in one step: a 1101 arriving while the loop below runs sets it
  // again, and the next call requests the lines once more.
  if (!data_lost_->exchange(false)) return {};
  std::lock_guard lock(mu_);
  for (Line& line : lines_) {
    // Held in a local first, so the line's stream is replaced only once the new request has gone
    // out.
    auto stream = client.market_data(tws::Contract::stock(line.symbol));
    if (!stream) {
      return std::unexpected(failed("subscribe to quotes for " + line.symbol, stream.error()));
    }
    line.stream = std::move(*stream);  // cancels the lost one
  }
  return {};
}

void QuoteLines::clear() {
  // Takes the lines out under the lock and destroys them after it, yet before returning.
  // IbkrHandle::disconnect relies on that: it closes the connection only after this call.
  std::vector<Line> all;
  {
    std::lock_guard lock(mu_);
    all = std::exchange(lines_, {});
  }
}

}  // namespace velmo::ibkr
