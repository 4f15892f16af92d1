// Writes a simulated-gateway scenario for a large account: N positions and N open orders on top
// of a base scenario's managed accounts, notices and account summary.
//
//   ibkr_scenario_gen N OUT_FILE [BASE_SCENARIO]
//
// BASE_SCENARIO defaults to none (three paper accounts, no summary); the bench script passes
// tests/backends/ibkr/data/paper_accounts.json. Its positions, open orders and timeline are
// replaced.
//
// The contents are made to walk the reports' usual paths: stocks, options, futures and forex
// pairs; most positions in the first managed account (the one the reports show), some in
// another, some closed today (quantity 0); orders of type LMT, MKT, STP, STP LMT and TRAIL,
// buys and sells, DAY and GTC, PreSubmitted and Submitted, some partly filled, some whose
// status comes before their data. Every number has at most two decimals, so that each client's
// rounding prints the same text. The same N always gives the same file.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage = "usage: ibkr_scenario_gen N OUT_FILE [BASE_SCENARIO]\n";

struct Underlying {
  const char* symbol;
  const char* exchange;
  double price;
};

constexpr Underlying kStocks[] = {
    {"AAPL", "NASDAQ", 150.25}, {"MSFT", "NASDAQ", 420.10}, {"TSLA", "NASDAQ", 251.35},
    {"SPY", "ARCA", 470.10},    {"NVDA", "NASDAQ", 131.80}, {"AMZN", "NASDAQ", 186.40},
    {"GOOG", "NASDAQ", 167.05}, {"IBM", "NYSE", 221.60},    {"JPM", "NYSE", 239.70},
    {"XOM", "NYSE", 118.95},    {"KO", "NYSE", 62.30},      {"QQQ", "NASDAQ", 511.20},
    {"META", "NASDAQ", 590.15}, {"BRK B", "NYSE", 461.25},  {"V", "NYSE", 312.40},
    {"WMT", "NYSE", 91.85},
};
constexpr std::size_t kStockCount = std::size(kStocks);

struct Future {
  const char* symbol;
  const char* exchange;
  const char* multiplier;
  double price;
};
constexpr Future kFutures[] = {
    {"ES", "CME", "50", 6050.25},
    {"NQ", "CME", "20", 21480.50},
    {"CL", "NYMEX", "1000", 71.45},
    {"GC", "COMEX", "100", 2650.10},
};
constexpr const char* kPairs[] = {"EUR", "GBP", "JPY", "CHF"};
constexpr const char* kExpiries[] = {"20250117", "20250221", "20250321", "20250620"};

/// A price with two decimals, as a number.
double cents(long long hundredths) { return static_cast<double>(hundredths) / 100.0; }

/// The contract of item i, one of four kinds; every item has its own contract id.
Json contract(std::size_t i) {
  const auto con_id = static_cast<long long>(100000000 + i);
  const Underlying& stock = kStocks[(i / 4) % kStockCount];
  const std::string expiry = kExpiries[(i / 7) % std::size(kExpiries)];
  switch (i % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {  // stocks
      return Json{{"con_id", con_id},
                  {"symbol", stock.symbol},
                  {"exchange", stock.exchange},
                  {"primary_exchange", stock.exchange},
                  {"trading_class", stock.symbol}};
    }
    case 6:
    case 7: {  // equity options
      const double strike = static_cast<double>(static_cast<long long>(stock.price / 5) * 5 +
                                                5 * static_cast<long long>(i % 9) - 20);
      const char* right = i % 20 < 10 ? "C" : "P";
      return Json{
          {"con_id", con_id},          {"symbol", stock.symbol}, {"sec_type", "OPT"},
          {"last_trade_date", expiry}, {"strike", strike},       {"right", right},
          {"multiplier", "100"},       {"exchange", "SMART"},    {"trading_class", stock.symbol}};
    }
    case 8: {  // futures
      const Future& f = kFutures[(i / 10) % std::size(kFutures)];
      return Json{{"con_id", con_id},           {"symbol", f.symbol},
                  {"sec_type", "FUT"},          {"last_trade_date", expiry},
                  {"multiplier", f.multiplier}, {"exchange", f.exchange},
                  {"trading_class", f.symbol}};
    }
    default: {  // forex pairs
      const char* base = kPairs[(i / 10) % std::size(kPairs)];
      return Json{{"con_id", con_id},
                  {"symbol", base},
                  {"sec_type", "CASH"},
                  {"exchange", "IDEALPRO"},
                  {"local_symbol", std::string(base) + ".USD"},
                  {"trading_class", std::string(base) + ".USD"}};
    }
  }
}

/// A price near the contract's own for item i.
double price_of(std::size_t i) {
  const long long step = static_cast<long long>(i % 97) - 48;  // +-0.48 in cents
  switch (i % 10) {
    case 6:
    case 7:
      return cents(150 + static_cast<long long>(i % 1200));  // option premium
    case 8:
      return kFutures[(i / 10) % std::size(kFutures)].price + cents(step * 25);
    case 9:
      return cents(108 + static_cast<long long>(i % 30));  // 1.08 .. 1.37
    default:
      return kStocks[(i / 4) % kStockCount].price + cents(step);
  }
}

Json position(std::size_t i, const std::string& own, const std::string& other) {
  // Whole quantities; forex in lots of 10,000; one in twenty closed today, one in ten short.
  long long qty = 1 + static_cast<long long>(i % 250);
  if (i % 10 == 9) qty *= 10000;
  if (i % 10 == 3) qty = -qty;
  if (i % 20 == 11) qty = 0;
  return Json{{"account", i % 25 == 7 ? other : own},
              {"position", std::to_string(qty)},
              {"avg_cost", price_of(i)},
              {"contract", contract(i)}};
}

Json order(std::size_t i, int order_id, const std::string& own, const std::string& other) {
  static constexpr const char* kTypes[] = {"LMT", "LMT",     "LMT", "MKT",   "STP",
                                           "LMT", "STP LMT", "LMT", "TRAIL", "LMT"};
  const char* type = kTypes[i % std::size(kTypes)];
  const long long qty = (1 + static_cast<long long>(i % 40)) * (i % 10 == 9 ? 10000 : 5);
  Json o{{"order_id", order_id},
         {"client_id", i % 3 == 0 ? 0 : 17},
         {"perm_id", 1500000000LL + static_cast<long long>(i)},
         {"account", i % 25 == 7 ? other : own},
         {"contract", contract(i)},
         {"action", i % 3 == 1 ? "SELL" : "BUY"},
         {"quantity", std::to_string(qty)},
         {"order_type", type}};
  const std::string_view kind = type;
  if (kind == "LMT" || kind == "STP LMT") o["lmt_price"] = price_of(i);
  // A buy stop above the price, a sell stop below.
  if (kind == "STP" || kind == "STP LMT") {
    o["aux_price"] = price_of(i) + (i % 3 == 1 ? -0.25 : 0.25);
  }
  if (kind == "TRAIL") o["aux_price"] = 1.5;  // the trailing amount
  o["tif"] = i % 4 == 0 ? "GTC" : "DAY";
  // One in eight still PreSubmitted; one in six partly filled.
  if (i % 8 == 5) {
    o["status"] = "PreSubmitted";
  } else {
    o["status"] = "Submitted";
    if (i % 6 == 2 && qty > 1) {
      const long long filled = qty / 2;
      o["filled"] = std::to_string(filled);
      o["remaining"] = std::to_string(qty - filled);
      o["avg_fill_price"] = price_of(i);
    }
  }
  if (i % 16 == 9) o["status_first"] = true;
  return o;
}

bool parse_count(std::string_view text, std::size_t& n) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && n <= 10'000'000;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 0;
  if (argc < 3 || argc > 4 || !parse_count(argv[1], n)) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  Json scenario = Json::object();
  if (argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
      scenario = Json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
      std::fprintf(stderr, "ibkr_scenario_gen: %s: %s\n", argv[3], e.what());
      return 1;
    }
  }
  if (!scenario.contains("managed_accounts") || scenario["managed_accounts"].empty()) {
    scenario["managed_accounts"] = Json::array({"DU1234567", "DU7654321", "U9876543"});
  }
  const std::string own = scenario["managed_accounts"][0].get<std::string>();
  const std::string other = scenario["managed_accounts"].size() > 1
                                ? scenario["managed_accounts"][1].get<std::string>()
                                : own;
  scenario.erase("timeline");  // the snapshot only: nothing changes while it is taken

  Json positions = Json::array();
  Json orders = Json::array();
  const int first_order_id = 1000;
  for (std::size_t i = 0; i < n; ++i) {
    positions.push_back(position(i, own, other));
    orders.push_back(order(i, first_order_id + static_cast<int>(i), own, other));
  }
  scenario["positions"] = std::move(positions);
  scenario["open_orders"] = std::move(orders);
  scenario["next_valid_id"] = first_order_id + static_cast<int>(n);

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << scenario.dump() << '\n';
  if (!out) {
    std::fprintf(stderr, "ibkr_scenario_gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
