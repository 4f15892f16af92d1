#pragma once
/// `velmo-cli search QUERY` and `velmo-cli instrument SYMBOL`: one question to the broker, its
/// answer as one human line per result or as one JSON document.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velmo/broker.h"
#include "velmo/types.h"

namespace CLI {
class App;
}

namespace velmo::cli {

/// "AAPL     STOCK  Apple Inc.  id 3001": symbol in 8 columns, type in 6, description, id;
/// "?" for what the broker left out. No newline.
std::string suggestion_line(const SymbolSuggest& suggestion);

/// "AAPL  Apple Inc.  type STOCK  currency USD  price increment 0.01  quantity increment 1 ...":
/// the symbol, the description, then each member the broker told as "label value", two spaces
/// apart (subtype, currency, price increment, quantity increment, lot size, multiplier,
/// market open/closed, trading hours, id). Numbers in their shortest exact form without an
/// exponent. No newline.
std::string instrument_line(const Instrument& instrument);

/// {"suggestions":[SymbolSuggest...]} as one line of compact JSON, the model's member names.
std::string suggestions_json_line(const std::vector<SymbolSuggest>& suggestions);
/// {"instrument":{Instrument}} as one line of compact JSON, the model's member names.
std::string instrument_json_line(const Instrument& instrument);

enum class LookupKind { search, instrument };

struct LookupRequest {
  LookupKind kind = LookupKind::search;
  /// The query or the symbol, as typed.
  std::string word;
  bool json = false;
};

/// Why `request` is not asked at all (an empty or unprintable word), or nothing.
std::optional<std::string> lookup_refusal(const LookupRequest& request);

/// Asks `handle`, prints the answer on `out` and says on standard error what went wrong.
/// Returns the exit status: 0 with an answer, 1 when the broker fails, finds nothing ("No
/// instrument found for X") or the answer cannot be written. With --json a search that finds
/// nothing still prints its (empty) document.
int run_lookup(BrokerHandle& handle, const LookupRequest& request, std::ostream& out);

/// The two subcommands on the command line.
class LookupCommands {
 public:
  /// Adds "search" and "instrument" to `app`, calling `add_options` on each (the options that
  /// may stand after the subcommand).
  template <class AddOptions>
  void add_to(CLI::App& app, AddOptions&& add_options) {
    add_subcommands(app);
    add_options(*search_);
    add_options(*instrument_);
  }
  /// What the parsed command line asks for, or nothing when it names neither subcommand.
  std::optional<LookupRequest> request(bool json) const;
  /// Before connecting: false, with the reason on standard error, when the request is one that
  /// is not asked.
  bool acceptable() const;

 private:
  void add_subcommands(CLI::App& app);

  CLI::App* search_ = nullptr;
  CLI::App* instrument_ = nullptr;
  std::string query_;
  std::string symbol_;
};

}  // namespace velmo::cli
