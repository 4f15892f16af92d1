// search and instrument: their lines and documents on constructed answers, and what the
// command prints and returns for each kind of broker answer, on a scripted handle.
#include "lookup.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "minimal_handle.h"
#include "recording_sink.h"

namespace velmo::cli {
namespace {

// Each suggestion is one row: the symbol padded to 8 columns, the type padded to 6, each followed
// by a space, then the description, two spaces and the id. "AAPL" thus gets 5 spaces after it and
// "STOCK" gets 2. A value wider than its column isn't cut; it keeps the one space and shifts the
// rest. Padding counts characters, not bytes: the replaced symbol in the last case is 7 characters
// but 11 bytes, and is still followed by 2 spaces.
TEST(SuggestionLine, ColumnsAndGaps) {
  const struct {
    const char* name;
    // The braces fill id, symbol, description and type in that order, while the row prints symbol,
    // type, description, id. A missing member shows as "?" so the columns keep their places. A
    // control character or a byte that is not UTF-8 becomes one U+FFFD (EF BF BD) each, so "\r\n"
    // gives two.
    SymbolSuggest suggestion;
    const char* expected;
  } cases[] = {
      {"whole", {"3001", "AAPL", "Apple Inc.", "STOCK"}, "AAPL     STOCK  Apple Inc.  id 3001"},
      {"nothing but the symbol",
       {std::nullopt, "SPX", std::nullopt, std::nullopt},
       "SPX      ?      ?  id ?"},
      {"long values push the rest right",
       {"12087792", "EUR.USD.LONG", "European Monetary Union Euro", "ForexPair"},
       "EUR.USD.LONG ForexPair European Monetary Union Euro  id 12087792"},
      {"server text cannot drive the terminal",
       {"1\x1b[0m", "A\x1b]0;x\x07", "Bad\r\nname", "S\x9bT"},
       "A\xEF\xBF\xBD]0;x\xEF\xBF\xBD  S\xEF\xBF\xBDT    Bad\xEF\xBF\xBD\xEF\xBF\xBDname  id "
       "1\xEF\xBF\xBD[0m"},
  };
  // The case name goes into the failure message, and EXPECT rather than ASSERT lets the remaining
  // cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(suggestion_line(c.suggestion), c.expected) << c.name;
}

// Unlike a suggestion row, this line drops what is absent instead of holding a place for it; the
// symbol alone falls back to "?". Parts are joined by two spaces, and the id comes last. The first
// case sets precision to 2 and expects no trace of it, so the member is left out of the line on
// purpose.
TEST(InstrumentLine, LabelsWhatTheBrokerTold) {
  const struct {
    const char* name;
    // Designated initializers must follow the declaration order of Instrument, which is not the
    // printed order: the price increment is printed before the quantity increment. An unset open
    // prints nothing about the market, while false prints "market closed", so the two must stay
    // distinct. Numbers are expected in plain decimal form: 0.00001 and not 1e-05, 1000 without a
    // fraction.
    Instrument instrument;
    const char* expected;
  } cases[] = {
      {"a DXtrade stock",
       {.id = "3004",
        .symbol = "AMD",
        .description = "Advanced Micro Devices, Inc.",
        .type = "STOCK",
        .currency = "USD",
        .precision = 2,
        .quantityIncrement = 1,
        .priceIncrement = 0.01,
        .lotSize = 1},
       "AMD  Advanced Micro Devices, Inc.  type STOCK  currency USD  price increment 0.01  "
       "quantity increment 1  lot size 1  id 3004"},
      {"an IB option with hours and an open market",
       {.id = "265598",
        .symbol = "AAPL",
        .description = "APPLE INC",
        .type = "Option",
        .subtype = "CALL",
        .currency = "USD",
        .priceIncrement = 0.05,
        .multiplier = 100,
        .open = true,
        .tradingHours = "20250102:0930-20250102:1600; 20250104:CLOSED"},
       "AAPL  APPLE INC  type Option  subtype CALL  currency USD  price increment 0.05  "
       "multiplier 100  market open  trading hours 20250102:0930-20250102:1600; "
       "20250104:CLOSED  id 265598"},
      {"closed market, fine increments without an exponent",
       {.symbol = "EURUSD",
        .quantityIncrement = 1000,
        .priceIncrement = 0.00001,
        .lotSize = 100000,
        .open = false},
       "EURUSD  price increment 0.00001  quantity increment 1000  lot size 100000  market "
       "closed"},
      {"empty and non-finite values are left out",
       {.id = "",
        .symbol = "X",
        .description = "",
        .priceIncrement = std::numeric_limits<double>::quiet_NaN(),
        .lotSize = std::numeric_limits<double>::infinity(),
        .multiplier = 0.1},
       "X  multiplier 0.1"},
      {"no symbol", {.id = "77"}, "?  id 77"},
      {"server text cannot drive the terminal",
       {.symbol = "Z\x1b[2J", .description = "line\none", .tradingHours = "\x07"},
       "Z\xEF\xBF\xBD[2J  line\xEF\xBF\xBDone  trading hours \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(instrument_line(c.instrument), c.expected) << c.name;
}

// In JSON a missing value is written as null and its key stays, so a reader finds the same keys in
// each document. The raw string pieces are joined by the compiler into one line without breaks.
TEST(LookupJson, DocumentsUseTheModelsMemberNames) {
  EXPECT_EQ(suggestions_json_line({{"3001", "AAPL", "Apple Inc.", "STOCK"},
                                   {std::nullopt, "AAP", std::nullopt, "Stock"}}),
            R"({"suggestions":[{"id":"3001","symbol":"AAPL","description":"Apple Inc.",)"
            R"("type":"STOCK"},{"id":null,"symbol":"AAP","description":null,"type":"Stock"}]})");
  // No results still give an array, so a reader can loop over it without a null check.
  EXPECT_EQ(suggestions_json_line({}), R"({"suggestions":[]})");
  // The increment of 1 is written as 1.0 here, though the text line prints it as 1. A false open
  // stays false instead of turning into null, and additionalFields keeps its entries in a nested
  // object.
  EXPECT_EQ(instrument_json_line({.id = "3001",
                                  .symbol = "AAPL",
                                  .currency = "USD",
                                  .quantityIncrement = 1,
                                  .priceIncrement = 0.01,
                                  .open = false,
                                  .additionalFields = {{{"isin", "US0378331005"}}}}),
            R"({"instrument":{"id":"3001","symbol":"AAPL","description":null,"type":null,)"
            R"("subtype":null,"currency":"USD","currencyPrecision":null,"precision":null,)"
            R"("pipsSize":null,"quantityIncrement":1.0,"quantityPrecision":null,)"
            R"("priceIncrement":0.01,"lotSize":null,"multiplier":null,"open":false,)"
            R"("tradingHours":null,"additionalFields":{"isin":"US0378331005"}}})");
}

/// Answers each lookup as scripted and counts the calls.
class ScriptedLookups : public test::MinimalHandle {
 public:
  // Both answers start as successes with empty content, so a test sets just the one it needs. They
  // are returned by copy, so a repeated call gets the same answer.
  std::expected<std::vector<SymbolSuggest>, Error> found = std::vector<SymbolSuggest>{};
  std::expected<Instrument, Error> instrument = Instrument{};
  // Holds the kind of lookup and the exact word, in call order, so a test can tell a wrong method,
  // a changed word or a second call from the expected one.
  std::vector<std::string> asked;

  std::expected<std::vector<SymbolSuggest>, Error> search_symbol(
      const std::string& query) override {
    asked.push_back("search " + query);
    return found;
  }
  std::expected<Instrument, Error> get_instrument_info(const std::string& symbol) override {
    asked.push_back("instrument " + symbol);
    return instrument;
  }
};

// Must stay above kRunCases: objects in one source file are initialized in order of definition,
// and that table copies this value and formats it with instrument_json_line.
const Instrument kAapl{.id = "3001", .symbol = "AAPL", .currency = "USD", .priceIncrement = 0.01};

// The cases fill these members by position, so a new member in the middle would shift the values
// after it. Both answers are given even though a request uses one of them. The last member has a
// default, so just the cases that expect no call spell it out.
struct RunCase {
  const char* name;
  LookupRequest request;
  std::expected<std::vector<SymbolSuggest>, Error> found = std::vector<SymbolSuggest>{};
  std::expected<Instrument, Error> instrument = Instrument{};
  int status;
  std::string out;
  std::vector<std::string> err;
  /// Whether the broker is asked at all.
  bool asks = true;
};

// A 404 is expected to read as "No instrument found", whereas the HTTP 500 case in the table reads
// as "Instrument lookup failed".
Error http_404() {
  return Error::http("HTTP 404 from http://dx/api/instruments/info?symbol=ZZZ: not found")
      .with_http_status(404);
}

// Status 0 needs a result; nothing found and a failure both give 1. An empty search in JSON still
// prints its document, but an instrument without a symbol or id prints none. The cases that must
// not be asked carry usable answers, so a call made by mistake would show up as output as well as
// in the call log.
const RunCase kRunCases[] = {
    {"search prints a line per result",
     {LookupKind::search, "AA"},
     std::vector<SymbolSuggest>{{"1", "AAPL", "Apple", "STOCK"}, {"2", "AAP", "Advance", "STOCK"}},
     Instrument{},
     0,
     "AAPL     STOCK  Apple  id 1\nAAP      STOCK  Advance  id 2\n",
     {}},
    {"search as JSON",
     {LookupKind::search, "AA", true},
     std::vector<SymbolSuggest>{{"1", "AAPL", std::nullopt, std::nullopt}},
     Instrument{},
     0,
     R"({"suggestions":[{"id":"1","symbol":"AAPL","description":null,"type":null}]})"
     "\n",
     {}},
    {"search that finds nothing",
     {LookupKind::search, "ZZZ"},
     std::vector<SymbolSuggest>{},
     Instrument{},
     1,
     "",
     {"No instrument found for ZZZ"}},
    {"search that finds nothing still prints its document",
     {LookupKind::search, "ZZZ", true},
     std::vector<SymbolSuggest>{},
     Instrument{},
     1,
     "{\"suggestions\":[]}\n",
     {"No instrument found for ZZZ"}},
    {"search the broker fails",
     {LookupKind::search, "AA"},
     std::unexpected(Error::config("Symbol search failed: Not connected")),
     Instrument{},
     1,
     "",
     {"Search failed for AA: config error: Symbol search failed: Not connected"}},
    {"instrument",
     {LookupKind::instrument, "AAPL"},
     std::vector<SymbolSuggest>{},
     kAapl,
     0,
     "AAPL  currency USD  price increment 0.01  id 3001\n",
     {}},
    {"instrument as JSON",
     {LookupKind::instrument, "AAPL", true},
     std::vector<SymbolSuggest>{},
     kAapl,
     0,
     instrument_json_line(kAapl) + "\n",
     {}},
    {"unknown to DXtrade",
     {LookupKind::instrument, "ZZZ", true},
     std::vector<SymbolSuggest>{},
     std::unexpected(http_404()),
     1,
     "",
     {"No instrument found for ZZZ: HTTP error: HTTP 404 from "
      "http://dx/api/instruments/info?symbol=ZZZ: not found"}},
    {"unknown to the gateway",
     {LookupKind::instrument, "ZZZ"},
     std::vector<SymbolSuggest>{},
     std::unexpected(Error::config("Contract details failed: No security definition has been "
                                   "found for the request")
                         .with_tws_code(200)),
     1,
     "",
     {"No instrument found for ZZZ: config error: Contract details failed: No security "
      "definition has been found for the request"}},
    {"no contract details at all",
     {LookupKind::instrument, "ZZZ"},
     std::vector<SymbolSuggest>{},
     std::unexpected(Error::config("No contract found for ZZZ").with_cause(Cause::peer)),
     1,
     "",
     {"No instrument found for ZZZ"}},
    {"an answer that names no instrument",
     {LookupKind::instrument, "ZZZ", true},
     std::vector<SymbolSuggest>{},
     Instrument{.description = "?"},
     1,
     "",
     {"No instrument found for ZZZ"}},
    {"instrument the broker fails, its text made printable",
     {LookupKind::instrument, "AAPL"},
     std::vector<SymbolSuggest>{},
     std::unexpected(Error::http("HTTP 500 from http://dx/: \x1b[31mdown").with_http_status(500)),
     1,
     "",
     {"Instrument lookup failed for AAPL: HTTP error: HTTP 500 from http://dx/: "
      "\xEF\xBF\xBD[31mdown"}},
    {"an empty query is not asked",
     {LookupKind::search, ""},
     std::vector<SymbolSuggest>{{"1", "AAPL", "Apple", "STOCK"}},
     kAapl,
     1,
     "",
     {"The search query is empty"},
     false},
    {"an empty symbol is not asked",
     {LookupKind::instrument, ""},
     std::vector<SymbolSuggest>{},
     kAapl,
     1,
     "",
     {"The symbol is empty"},
     false},
    {"a symbol with a control character is not asked",
     {LookupKind::instrument, "AA\x1b[2JPL"},
     std::vector<SymbolSuggest>{},
     kAapl,
     1,
     "",
     {"The symbol AA\xEF\xBF\xBD[2JPL holds a control character or is not UTF-8"},
     false},
    {"a query that is not UTF-8 is not asked",
     {LookupKind::search, "A\xff"},
     std::vector<SymbolSuggest>{{"1", "AAPL", "Apple", "STOCK"}},
     kAapl,
     1,
     "",
     {"The search query A\xEF\xBF\xBD holds a control character or is not UTF-8"},
     false},
};

class LookupRun : public ::testing::TestWithParam<RunCase> {};

// The error sink isn't passed to run_lookup, so it has to exist before the call to collect the
// error lines.
TEST_P(LookupRun, PrintsTheAnswerAndReturnsItsStatus) {
  const RunCase& c = GetParam();
  ScriptedLookups handle;
  handle.found = c.found;
  handle.instrument = c.instrument;
  std::ostringstream out;
  test::RecordingSink err;
  EXPECT_EQ(run_lookup(handle, c.request, out), c.status);
  EXPECT_EQ(out.str(), c.out);
  // Compares the whole list, so an extra error line fails the case as much as a missing one.
  EXPECT_EQ(err.lines(), c.err);
  // Built with the same prefixes as ScriptedLookups writes, for example "search AA".
  const std::string asked =
      (c.request.kind == LookupKind::search ? "search " : "instrument ") + c.request.word;
  // Exactly one call is accepted, or none for a word that is refused beforehand.
  EXPECT_EQ(handle.asked, c.asks ? std::vector<std::string>{asked} : std::vector<std::string>{});
}

// GoogleTest takes only letters, digits and underscores in a generated name and needs each to be
// unique. "search as JSON" becomes "search_as_JSON"; two case names that differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Answers, LookupRun, ::testing::ValuesIn(kRunCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast matters because std::isalnum is undefined for a negative char value.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// Both lookups have a good answer here, so the status of 1 can come from the output alone.
TEST(LookupRun, AnAnswerThatCannotBeWrittenFails) {
  ScriptedLookups handle;
  handle.found = std::vector<SymbolSuggest>{{"1", "AAPL", "Apple", "STOCK"}};
  handle.instrument = kAapl;
  for (LookupKind kind : {LookupKind::search, LookupKind::instrument}) {
    std::ostringstream out;
    // With badbit set beforehand, writes to the stream fail without storing anything, which stands
    // for a standard output that can't be written.
    out.setstate(std::ios::badbit);
    test::RecordingSink err;
    EXPECT_EQ(run_lookup(handle, {kind, "AAPL"}, out), 1);
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"Failed to write the report to standard output"});
  }
}

}  // namespace
}  // namespace velmo::cli
