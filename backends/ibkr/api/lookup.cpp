// Symbol search and instrument details.
#include <fmt/format.h>

#include "ibkr/api/handle.h"
#include "ibkr/decode/convert.h"
#include "ibkr/tws_error.h"

namespace velmo::ibkr {

namespace {

/// The sessions of a trading-hours text ("a;b;c") joined with "; "; absent when there are none.
std::optional<std::string> join_trading_hours(std::string_view hours) {
  std::string joined;
  while (!hours.empty()) {
    const auto cut = hours.find(';');
    // In the last entry `cut` is npos and substr takes the whole rest. Empty entries are skipped,
    // so "a;;b" becomes "a; b" and a trailing ";" adds nothing.
    const auto entry = hours.substr(0, cut);
    if (!entry.empty()) {
      if (!joined.empty()) joined += "; ";
      joined += entry;
    }
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
    // last entry would be read again and again.
    if (cut == std::string_view::npos) break;
    hours.remove_prefix(cut + 1);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

// Works on its own reference to the client, so a disconnect on another thread can release the
// handle's reference without destroying the client during the call. No match is a success with an
// empty list, unlike get_instrument_info, where it is an error.
std::expected<std::vector<SymbolSuggest>, Error> IbkrHandle::search_symbol(
    const std::string& query) {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto found = (*client)->matching_symbols(query);
  if (!found) {
    return std::unexpected(with_tws_cause(
        Error::config(fmt::format("Symbol search failed: {}", found.error().message())),
        found.error()));
  }
  std::vector<SymbolSuggest> suggestions;
  suggestions.reserve(found->size());
  for (const auto& item : *found) {
    SymbolSuggest suggestion;
    // The contract id as decimal text, the same form get_instrument_info gives, so ids from the
    // two calls can be compared.
    suggestion.id = std::to_string(item.contract.con_id);
    suggestion.symbol = item.contract.symbol;
    if (!item.contract.description.empty()) suggestion.description = item.contract.description;
    suggestion.type = security_type_name(item.contract.sec_type);
    suggestions.push_back(std::move(suggestion));
  }
  return suggestions;
}

std::expected<Instrument, Error> IbkrHandle::get_instrument_info(const std::string& symbol) {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto details = (*client)->contract_details(tws::Contract::stock(symbol));
  if (!details) {
    return std::unexpected(with_tws_cause(
        Error::config(fmt::format("Contract details failed: {}", details.error().message())),
        details.error()));
  }
  // An answer without records is not a failed call, so it has to be caught here: front() on an
  // empty vector is undefined behaviour.
  if (details->empty()) {
    return std::unexpected(Error::config(fmt::format("No contract found for {}", symbol))
                               .with_cause(Cause::peer)
                               .with_retryable(false));
  }
  // A symbol listed on several exchanges has several records; the first one is used.
  const tws::ContractDetails& first = details->front();
  Instrument instrument;
  instrument.id = std::to_string(first.contract.con_id);
  instrument.symbol = first.contract.symbol;
  instrument.description =
      first.contract.description.empty() ? first.long_name : first.contract.description;
  instrument.type = security_type_name(first.contract.sec_type);
  instrument.currency = first.contract.currency;
  // A tick of zero or less leaves the increment unset, so it is not passed on as a price step.
  if (first.min_tick > 0) instrument.priceIncrement = first.min_tick;
  instrument.multiplier = parse_number(first.contract.multiplier);
  instrument.tradingHours = join_trading_hours(first.trading_hours);
  return instrument;
}

}  // namespace velmo::ibkr
