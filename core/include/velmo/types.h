#pragma once
/// The broker-neutral trading records. Members read from DXtrade JSON keep the platform's
/// camelCase names; every optional member distinguishes absent from present.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// The id is a plain string, so a missing one can only show as empty text, and
// AppState::is_current_account answers true for an empty id.
struct Account {
  std::string id;
  std::optional<std::string> accountCode;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;
  std::optional<bool> paperMoney;
  bool operator==(const Account&) const = default;
};

// A default-constructed record holds no figures at all, not zeros. Doubles are compared with ==,
// so two records that both hold NaN in the same member compare unequal.
struct AccountMetrics {
  std::optional<double> availableFunds;
  std::optional<double> openPl;
  std::optional<double> equity;
  std::optional<double> initialMargin;
  std::optional<double> maintenanceMargin;
  std::optional<double> netLiquidation;
  std::optional<double> cashWithoutLoan;
  std::optional<double> stockBuyingPower;
  std::optional<double> settledFunds;
  std::optional<double> dayClosedPl;
  std::optional<double> dayNetPl;
  std::optional<double> dayOpenPl;
  bool operator==(const AccountMetrics&) const = default;
};

// Two keys with both parts absent compare equal, so equality alone does not prove that they name
// the same position.
struct PositionKey {
  std::optional<std::string> instrumentId;  // read with string_or_number
  std::optional<std::string> positionCode;
  bool operator==(const PositionKey&) const = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> accountId;
  std::optional<PositionKey> positionKey;
  std::optional<double> quantity;
  std::optional<double> cost;
  std::optional<double> costBasis;
  std::optional<double> openCost;
  std::optional<double> marginRate;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> modifiedTime;
  std::optional<std::string> userLogin;
  std::optional<nlohmann::json> takeProfit;  // stored as received
  std::optional<nlohmann::json> stopLoss;    // stored as received
  std::optional<std::string> symbol;
  /// Filled by Interactive Brokers only (DXtrade positions name their instrument by id): the
  /// security type's name ("Stock", "Option", ...) and the contract's local symbol. Not part of
  /// the JSON form.
  std::optional<std::string> instrumentType;
  std::optional<std::string> localSymbol;
  bool operator==(const Position&) const = default;
};

struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> positionEffect;
  std::optional<double> price;  // every float member read with nan_as_none
  std::optional<double> legRatio;
  std::optional<double> quantity;
  std::optional<double> filledQuantity;
  std::optional<double> remainingQuantity;
  std::optional<double> averagePrice;
  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  std::optional<std::string> account;          // 1
  std::optional<std::string> orderId;          // 2  string_or_number
  std::optional<std::string> orderCode;        // 3
  std::optional<std::int64_t> version;         // 4
  std::optional<std::string> clientOrderId;    // 5
  std::optional<std::string> actionCode;       // 6
  std::optional<std::int64_t> legCount;        // 7
  std::optional<std::string> type;             // 8
  std::optional<std::string> instrument;       // 9
  std::optional<std::string> status;           // 10
  std::optional<bool> finalStatus;             // 11
  std::optional<std::string> side;             // 12
  std::optional<std::string> tif;              // 13
  std::optional<std::vector<OrderLeg>> legs;   // 14
  std::optional<std::string> issueTime;        // 15
  std::optional<std::string> transactionTime;  // 16
  std::optional<std::string> orderChainId;     // 17 string_or_number
  std::optional<double> quantity;              // 18 nan_as_none
  std::optional<double> limitPrice;            // 19 nan_as_none
  std::optional<double> averagePrice;          // 20 nan_as_none
  std::optional<double> filledQuantity;        // 21 nan_as_none
  std::optional<double> remainingQuantity;     // 22 nan_as_none
  std::optional<std::string> timeInForce;      // 23
  std::optional<nlohmann::json> instruments;   // 24 stored as received; never written
  std::optional<std::int64_t> createdTime;     // 25 never written
  std::optional<std::int64_t> modifiedTime;    // 26 never written
  std::optional<std::int64_t> lastFillTime;    // 27 never written
  /// The trigger of a stop order, the current stop of a trailing one (else its trailing
  /// amount). Filled by Interactive Brokers only (DXtrade orders carry it as their leg's
  /// price); never written.
  std::optional<double> stopPrice;  // 28
  bool operator==(const Order&) const = default;
};

struct Instrument {
  std::optional<std::string> id;  // string_or_number
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currencyPrecision;
  std::optional<std::int32_t> precision;
  std::optional<double> pipsSize;
  std::optional<double> quantityIncrement;
  std::optional<std::int32_t> quantityPrecision;
  std::optional<double> priceIncrement;
  std::optional<double> lotSize;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> tradingHours;
  // std::map keeps its keys sorted, so walking it gives the same sequence whatever order the
  // entries arrived in.
  std::optional<std::map<std::string, std::string>> additionalFields;
  bool operator==(const Instrument&) const = default;
};

struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> timestamp;
  /// Sizes at the bid, at the ask and of the last trade, as the platform sends them (shares or
  /// lots: never converted).
  std::optional<double> bid_size = std::nullopt;
  std::optional<double> ask_size = std::nullopt;
  std::optional<double> last_size = std::nullopt;
  /// The price increment of the quoted values, when the platform says it.
  std::optional<double> min_tick = std::nullopt;
  /// The platform said these prices come late (IB's delayed data, about 15 minutes behind).
  /// Shown on the screen only: no report or JSON document carries it.
  bool delayed = false;
  bool operator==(const PriceQuote&) const = default;
};

/// One execution of an order (a whole fill or one part of it) as the broker reported it.
/// `execId` names it; a correction carries the same id up to its last '.' and a higher
/// suffix, and replaces the execution it corrects. The commission comes in its own report,
/// often after the execution, and stays absent until then.
struct Fill {
  std::string execId;
  std::optional<std::string> orderId;
  std::optional<std::string> permId;
  std::optional<std::string> account;
  std::optional<std::string> symbol;
  std::optional<std::string> side;  // BUY / SELL
  double quantity = 0;              // of this execution, not the order's total
  double price = 0;                 // without commission
  std::optional<std::string> time;  // as the broker sent it
  std::optional<double> commission;
  std::optional<std::string> commissionCurrency;
  bool operator==(const Fill&) const = default;
};

/// The commission of one execution, named by its whole `execId`.
struct FillCommission {
  std::string execId;
  double commission = 0;
  std::optional<std::string> currency;
  bool operator==(const FillCommission&) const = default;
};

struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  bool operator==(const SymbolSuggest&) const = default;
};

// to_string promises a name for each variant, so a new one needs its text there too.
enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

/// The variant name, e.g. "Quoted".
const char* to_string(ShortLocateStatus s);

// The zeros are only starting values. Whether a quote exists is told by the optional in
// ShortLocateRequest, not by these members.
struct ShortLocateQuote {
  std::string expires_at;
  std::int64_t quantity = 0;
  double rate = 0.0;
  double total_cost = 0.0;
  bool operator==(const ShortLocateQuote&) const = default;
};

// Starts as Pending without a quote. Nothing here ties status to quote, so code that sees Quoted
// must still check that the quote is set before reading it.
struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string created_at;
  std::optional<ShortLocateQuote> quote;
  std::int64_t quantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  bool operator==(const ShortLocateRequest&) const = default;
};

/// "%Y-%m-%dT%H:%M:%SZ" of the instant `ms` milliseconds after the epoch (milliseconds cut,
/// negative values before 1970); empty text outside the representable calendar range.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace velmo
