// The script of the simulated TWS gateway: which accounts it manages and what it answers to
// each request. Read from a JSON file (format in sim/README.md); every member has a default,
// so a scenario only names what a test cares about.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::sim {

/// A contract as the gateway reports it (POSITION_DATA, OPEN_ORDER, CONTRACT_DATA, ...).
struct ContractSpec {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string last_trade_date;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange = "SMART";
  std::string primary_exchange;
  std::string currency = "USD";
  std::string local_symbol;
  std::string trading_class;
};

/// One block of account-summary items: the same account and currency for every value.
/// Values keep the order of the file. Ledger blocks use the currency code or "BASE".
struct SummaryBlock {
  std::string account;
  std::string currency;
  std::vector<std::pair<std::string, std::string>> values;  // tag -> value text
};

struct PositionSpec {
  std::string account;
  ContractSpec contract;
  std::string position;  // decimal text: "-100" is short, "0" is closed today
  double avg_cost = 0;
};

/// An order the gateway knows at start (REQ_ALL_OPEN_ORDERS lists it until it is final).
struct OrderSpec {
  int order_id = 0;
  int client_id = 0;
  std::int64_t perm_id = 0;
  std::string account;
  ContractSpec contract;
  std::string action = "BUY";
  std::string quantity = "0";
  std::string order_type = "LMT";
  std::optional<double> lmt_price;  // absent: the gateway reports 0.0
  std::optional<double> aux_price;  // the stop or trailing amount; absent: reported as 0.0
  std::string tif = "DAY";
  std::string status = "Submitted";
  std::string filled = "0";
  std::string remaining;  // empty: the quantity
  double avg_fill_price = 0;
  /// The client's reference (orderRef), echoed in OPEN_ORDER and EXECUTION_DATA.
  std::string order_ref;
  /// The gateway sends ORDER_STATUS before this order's OPEN_ORDER (it usually comes after).
  bool status_first = false;
};

/// One PNL message; an absent value goes out as the unset double.
struct PnlTick {
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
};

/// The P&L ticks of one account: all sent at subscription, then (interval_ms > 0) one more
/// every interval_ms, cycling through the list, until CANCEL_PNL.
struct PnlSpec {
  std::string account;
  std::vector<PnlTick> ticks;
  int interval_ms = 0;
};

/// One SYMBOL_SAMPLES item; matched by symbol prefix or by the start of a description word.
struct SymbolSample {
  ContractSpec contract;  // con_id, symbol, sec_type, primary_exchange, currency are sent
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
};

/// One CONTRACT_DATA listing; REQ_CONTRACT_DATA for a symbol answers every listing of it.
struct ContractDetailsSpec {
  ContractSpec contract;
  std::string market_name;
  double min_tick = 0.01;
  std::string order_types = "LMT,MKT,STP";
  std::string valid_exchanges = "SMART";
  int price_magnifier = 1;
  std::string long_name;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id = "US/Eastern";
  std::string trading_hours;
  std::string liquid_hours;
  std::vector<std::pair<std::string, std::string>> sec_ids;  // e.g. ISIN -> US0378331005
  int agg_group = 1;
  std::string market_rule_ids;
  std::string stock_type = "COMMON";
  std::string min_size = "0.0001";
  std::string size_increment = "0.0001";
  std::string suggested_size_increment = "100";
  /// Price at which market orders for this symbol fill (0: the order handling default).
  double last_price = 0;
};

/// How the gateway answers PLACE_ORDER. An order for a symbol without a `contracts` listing is
/// refused with 200, a limit price off the listing's min_tick with 110, and an order whose
/// value (quantity beyond what it closes of the position, times its price) exceeds the
/// account's AvailableFunds (account_summary) with 201 and the status Inactive.
struct OrderHandling {
  /// "fill": a MKT order goes PreSubmitted -> Submitted -> Filled at the quote (the ask for a
  /// buy, the bid for a sell: the symbol's last quote in `quotes`), else at the contract's
  /// last price, else at default_fill_price; "submit": it stays Submitted like a limit order.
  std::string market = "fill";
  /// "submit": a LMT order goes PreSubmitted -> Submitted and rests, unless it is marketable
  /// (a buy at or above the ask, a sell at or below the bid), which fills at the quote as a
  /// MKT order does; "fill": it fills at its limit.
  std::string limit = "submit";
  double default_fill_price = 100;
  /// The market is closed: every order rests at PreSubmitted, nothing fills.
  bool market_closed = false;
  /// At most this many shares of an order fill when it is placed (0: all of it); the rest
  /// works (Submitted with the filled and remaining quantities).
  double available_at_quote = 0;
  /// The rest of a partly filled order fills this long after, at the same price (0: it keeps
  /// working).
  int rest_fills_after_ms = 0;
  /// Every order is rejected for insufficient funds (201, then the status Inactive).
  bool insufficient_funds = false;
};

struct Notice {
  int code = 0;
  std::string text;
};

/// One scripted change of the gateway's timeline.
struct TimelineStep {
  /// "place": `order` becomes a new working order (its id the next valid one); "fill": the
  /// open order `target` fills whole (at its limit price, else the contract's last price), and
  /// the account's position in it grows or shrinks; "cancel": the open order `target` is
  /// cancelled; "notice": ERR_MSG `code`/`text` with id -1 (1100 link lost, 1102 restored).
  std::string action;
  std::optional<OrderSpec> order;
  /// An order id, or "oldest" / "newest" of the open orders. Nothing happens when there is none.
  std::string target = "oldest";
  int code = 0;
  std::string text;
};

/// Changes over time, sent to every connection that has started the API, as a gateway sends
/// order changes made elsewhere (another client, the TWS window, the exchange).
struct Timeline {
  /// The pause before each step; 0: no timeline.
  int interval_ms = 0;
  /// Start again with the first step after the last.
  bool repeat = false;
  std::vector<TimelineStep> steps;
};

/// One quote of a symbol; an absent member is not sent (it keeps its last value).
struct QuoteTick {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  std::optional<double> last_size;
};

/// A symbol's market data: the quotes it goes through, the first at subscription and one more
/// every Quotes::interval_ms (from the first again after the last).
struct QuoteSpec {
  std::string symbol;
  double min_tick = 0.01;
  /// The account has no live-data subscription for this symbol (as Quotes::delayed).
  bool delayed = false;
  /// The last trade's time (Unix seconds) sent with the first quote.
  std::int64_t last_time = 1735828501;
  std::vector<QuoteTick> ticks;
};

/// Market data (REQ_MKT_DATA). A symbol with no live-data subscription gets, after
/// REQ_MARKET_DATA_TYPE 3 or 4, the 10167 warning, MARKET_DATA_TYPE 3 and the delayed tick
/// types (66-71, 88); with live data only (type 1, the default) it is refused with 354. A
/// symbol in `not_subscribed` is refused with 354 whatever the type; one not listed at all
/// with 200.
struct Quotes {
  /// The pause between a symbol's quotes; 0: only the first, at subscription. The quotes keep
  /// to this pace (each is due one interval after the last was due, not after it went out).
  int interval_ms = 0;
  /// Every size of a quote after the first carries instead the gateway's steady clock
  /// (CLOCK_MONOTONIC) in nanoseconds as it goes out, so that a receiver on the same machine
  /// can tell how long the quote took to reach it (bench/ibkr_quote_bench).
  bool stamp_sizes = false;
  /// No live-data subscription for any symbol.
  bool delayed = false;
  std::vector<std::string> not_subscribed;
  std::vector<QuoteSpec> symbols;
};

struct Scenario {
  int server_version = 176;
  std::string connection_time = "20250102 09:30:00 EST";
  int next_valid_id = 1;
  std::vector<std::string> managed_accounts;
  /// The gateway ends the MANAGED_ACCTS list with a comma, as real gateways may.
  bool managed_accounts_trailing_comma = true;
  /// ERR_MSG notices with id -1 sent right after NEXT_VALID_ID (farm connection OK ...).
  std::vector<Notice> notices;
  std::vector<SummaryBlock> account_summary;
  std::vector<SummaryBlock> ledger;
  std::vector<PositionSpec> positions;
  std::vector<OrderSpec> open_orders;
  std::vector<PnlSpec> pnl;
  std::vector<SymbolSample> symbols;
  std::vector<ContractDetailsSpec> contracts;
  OrderHandling order_handling;
  Timeline timeline;
  Quotes quotes;
};

/// Reads a scenario from JSON text; the error names the member that failed.
std::expected<Scenario, std::string> parse_scenario(std::string_view json_text);
/// Reads a scenario file.
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& path);

}  // namespace velmo::sim
