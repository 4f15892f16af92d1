// velmo-cli search and instrument (see lookup.h).
#include "lookup.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

#include "reports.h"
#include "velmo/debug.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::cli {

namespace {

// Only a missing value becomes "?"; a present but empty text stays empty.
std::string text_or_unknown(const std::optional<std::string>& text) {
  return text ? printable(*text) : "?";
}

/// The shortest text that reads back as `value`, in plain decimals ("0.00001", not "1e-05").
std::string plain_number(double value) {
  // Without a precision, fmt gives the shortest text that reads back exactly, but it may pick an
  // exponent, which the loop below then removes.
  std::string shortest = fmt::format("{}", value);
  if (shortest.find_first_of("eE") == std::string::npos) return shortest;
  // Tries ever more decimals until the text parses back to the same double. For 1e-05, "0" to
  // "0.0000" all read back as 0, and "0.00001" is the first match. A large value such as 1e+20
  // already matches with no decimals.
  for (int decimals = 0; decimals <= 17; ++decimals) {
    std::string fixed = fmt::format("{:.{}f}", value, decimals);
    double back = 0;
    std::from_chars(fixed.data(), fixed.data() + fixed.size(), back);
    if (back == value) return fixed;
  }
  return shortest;  // a value beyond plain decimals, like 1e-300
}

/// Prints `text` and a newline, and tells whether it reached the output.
bool print_line(std::ostream& out, const std::string& text) {
  out << text << '\n';
  // Output is buffered, so a full disk or closed pipe may show only at the flush; without it the
  // run could report success for a lost answer.
  if (out.flush()) return true;
  diag("Failed to write the report to standard output");
  return false;
}

int run_search(BrokerHandle& handle, const LookupRequest& request, std::ostream& out) {
  auto found = handle.search_symbol(request.word);
  if (!found) {
    diag("Search failed for {}: {}", printable(request.word), error_text(found.error()));
    return 1;
  }
  std::string text;
  if (request.json) {
    text = suggestions_json_line(*found);
  } else {
    for (const SymbolSuggest& suggestion : *found) {
      // Newlines go between suggestions only, because print_line adds the last one.
      if (!text.empty()) text += '\n';
      text += suggestion_line(suggestion);
    }
  }
  // An empty text result is not printed, as it would leave a blank line on the output. An empty
  // JSON result is printed and then still falls through to the message and status 1 below.
  if ((request.json || !found->empty()) && !print_line(out, text)) return 1;
  if (found->empty()) {
    diag("No instrument found for {}", printable(request.word));
    return 1;
  }
  return 0;
}

int run_instrument(BrokerHandle& handle, const LookupRequest& request, std::ostream& out) {
  auto instrument = handle.get_instrument_info(request.word);
  if (!instrument) {
    const Error& error = instrument.error();
    const std::string shown = printable(request.word);
    // Compares with the raw word, not the printable one, because the message has to match exactly.
    if (error.message() == fmt::format("No contract found for {}", request.word)) {
      // The IB back end's own words for a gateway that knows no such contract.
      diag("No instrument found for {}", shown);
    } else if (error.http_status == 404 || error.tws_code == 200) {
      // The broker's words follow: a 404 may also come from an address that is not the
      // platform's.
      diag("No instrument found for {}: {}", shown, error_text(error));
    } else {
      diag("Instrument lookup failed for {}: {}", shown, error_text(error));
    }
    return 1;
  }
  // An answer with neither symbol nor id counts as not found, even though the call succeeded. In
  // JSON mode no document is printed then, unlike an empty search.
  if (!instrument->symbol && !instrument->id) {
    diag("No instrument found for {}", printable(request.word));
    return 1;
  }
  const std::string text =
      request.json ? instrument_json_line(*instrument) : instrument_line(*instrument);
  return print_line(out, text) ? 0 : 1;
}

}  // namespace

std::string suggestion_line(const SymbolSuggest& s) {
  // The widths are minimums: "AAPL" is padded to 8 columns, while a longer symbol is kept whole
  // and pushes the rest of its line to the right.
  return fmt::format("{:<8} {:<6} {}  id {}", text_or_unknown(s.symbol), text_or_unknown(s.type),
                     text_or_unknown(s.description), text_or_unknown(s.id));
}

// Starts with the symbol, or "?" without one, and appends the other members through the lambdas
// below. A member without a usable value is left out along with its label, so the position of a
// field in the line is not fixed.
std::string instrument_line(const Instrument& i) {
  std::string line = text_or_unknown(i.symbol);
  auto add = [&line](std::string_view label, const std::string& value) {
    line += "  ";
    if (!label.empty()) line += fmt::format("{} ", label);
    line += value;
  };
  auto add_text = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value && !value->empty()) add(label, printable(*value));
  };
  // Infinity and NaN are skipped like missing values, so plain_number gets only finite numbers
  // here.
  auto add_number = [&](std::string_view label, const std::optional<double>& value) {
    if (value && std::isfinite(*value)) add(label, plain_number(*value));
  };
  add_text("", i.description);
  add_text("type", i.type);
  add_text("subtype", i.subtype);
  add_text("currency", i.currency);
  add_number("price increment", i.priceIncrement);
  add_number("quantity increment", i.quantityIncrement);
  add_number("lot size", i.lotSize);
  add_number("multiplier", i.multiplier);
  // The outer test asks whether the broker told the market state at all, the inner one reads it;
  // an unknown state must not be shown as "closed".
  if (i.open) add("market", *i.open ? "open" : "closed");
  add_text("trading hours", i.tradingHours);
  add_text("id", i.id);
  return line;
}

std::string suggestions_json_line(const std::vector<SymbolSuggest>& suggestions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SymbolSuggest& s : suggestions) list.push_back(symbol_suggest_to_json(s));
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["suggestions"] = std::move(list);
  return compact_json(doc);
}

std::string instrument_json_line(const Instrument& instrument) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["instrument"] = instrument_to_json(instrument);
  return compact_json(doc);
}

std::optional<std::string> lookup_refusal(const LookupRequest& request) {
  const char* what = request.kind == LookupKind::search ? "search query" : "symbol";
  // The empty word needs its own test: it has nothing to replace, so the comparison with its
  // printable form below would let it pass.
  if (request.word.empty()) return fmt::format("The {} is empty", what);
  // A word that printable would alter is refused, and the message shows the altered form so that
  // raw control characters don't reach the terminal.
  if (printable(request.word) != request.word) {
    return fmt::format("The {} {} holds a control character or is not UTF-8", what,
                       printable(request.word));
  }
  return std::nullopt;
}

// Applies the same check as acceptable(), so a caller that skipped that step still sends no
// refused word to the broker.
int run_lookup(BrokerHandle& handle, const LookupRequest& request, std::ostream& out) {
  if (auto refused = lookup_refusal(request)) {
    diag("{}", *refused);
    return 1;
  }
  return request.kind == LookupKind::search ? run_search(handle, request, out)
                                            : run_instrument(handle, request, out);
}

void LookupCommands::add_subcommands(CLI::App& app) {
  search_ = app.add_subcommand("search", "Find instruments whose symbol or name matches QUERY");
  // The parser writes into query_ and symbol_ through references, so this object must stay at its
  // address until parsing is done.
  search_->add_option("query", query_, "What to look for (a symbol or the start of one)")
      ->required()
      ->type_name("QUERY");
  instrument_ = app.add_subcommand("instrument", "Show the details of the instrument SYMBOL");
  instrument_->add_option("symbol", symbol_, "The instrument's symbol")
      ->required()
      ->type_name("SYMBOL");
}

std::optional<LookupRequest> LookupCommands::request(bool json) const {
  // Both pointers are null until add_subcommands has run, and parsed() tells something only after
  // the command line was parsed; before that the result is empty.
  if (search_ != nullptr && search_->parsed())
    return LookupRequest{LookupKind::search, query_, json};
  if (instrument_ != nullptr && instrument_->parsed()) {
    return LookupRequest{LookupKind::instrument, symbol_, json};
  }
  return std::nullopt;
}

bool LookupCommands::acceptable() const {
  // The json flag plays no part in the check, so false will do. When neither lookup was asked for
  // there is nothing to refuse, and the other commands pass.
  const auto asked = request(false);
  const auto refused = asked ? lookup_refusal(*asked) : std::nullopt;
  if (refused) diag("{}", *refused);
  return !refused;
}

}  // namespace velmo::cli
