// The quote command's lines and document, on constructed quotes.
#include "quote.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::cli {
namespace {

// Compares the complete strings from quote_line and quotes_json_line with literals, so a change in
// padding, decimals or gap marks fails a case. Unset prices and sizes print as "-" in the text
// line and as null in the JSON. The symbol is padded to eight columns counted on what is shown:
// the replaced escape in "X\x1b[2J" leaves five characters and three of padding, then the
// separating space.
TEST(QuoteLine, PricesSizesAndGaps) {
  const struct {
    const char* name;
    PriceQuote quote;
    const char* expected;
  } cases[] = {
      {"whole",
       {.symbol = "AAPL",
        .bid = 185.5,
        .ask = 185.52,
        .last = 185.51,
        .bid_size = 300,
        .ask_size = 200,
        .last_size = 100,
        .min_tick = 0.01},
       "AAPL     bid 185.50 x 300  ask 185.52 x 200  last 185.51 x 100"},
      {"no last, no sizes",
       {.symbol = "MSFT", .bid = 420.1, .ask = 420.15},
       "MSFT     bid 420.10 x -  ask 420.15 x -  last - x -"},
      {"fractional sizes",
       {.symbol = "SPY", .last = 470.08, .last_size = 12.5},
       "SPY      bid - x -  ask - x -  last 470.08 x 12.5"},
      {"a finer minimum tick shows its decimals",
       {.symbol = "F", .bid = 0.1234, .ask = 0.1236, .min_tick = 0.0001},
       "F        bid 0.1234 x -  ask 0.1236 x -  last - x -"},
      {"a coarser one keeps two",
       {.symbol = "ES", .bid = 5000.25, .min_tick = 0.25},
       "ES       bid 5000.25 x -  ask - x -  last - x -"},
      {"a symbol cannot drive the terminal",
       {.symbol = "X\x1b[2J", .bid = 1},
       "X\xEF\xBF\xBD[2J    bid 1.00 x -  ask - x -  last - x -"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the name says which row failed.
  for (const auto& c : cases) EXPECT_EQ(quote_line(c.quote), c.expected) << c.name;
}

TEST(QuoteLine, JsonDocumentKeepsTheModelsOrder) {
  EXPECT_EQ(quotes_json_line({PriceQuote{.symbol = "AAPL", .bid = 1.5, .bid_size = 300}}),
            R"({"quotes":[{"symbol":"AAPL","bid":1.5,"ask":null,"last":null,"timestamp":null,)"
            R"("bid_size":300.0,"ask_size":null,"last_size":null,"min_tick":null}]})");
  // No quotes still gives a complete document with an empty array.
  EXPECT_EQ(quotes_json_line({}), R"({"quotes":[]})");
}

}  // namespace
}  // namespace velmo::cli
