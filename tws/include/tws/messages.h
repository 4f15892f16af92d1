// Incoming (gateway -> client) messages as decoded records, one struct per handled message id,
// the variant that holds any of them, and the ERR_MSG code classes.
#pragma once

#include <tws/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tws {

/// First frame of the handshake reply: server version and connection time.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;  ///< e.g. "20250102 09:30:00 EST"
  friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

struct NextValidId {  // 9
  int order_id = 0;
  friend bool operator==(const NextValidId&, const NextValidId&) = default;
};

struct ManagedAccounts {  // 15; empty entries (trailing comma) dropped, order kept
  std::vector<std::string> accounts;
  friend bool operator==(const ManagedAccounts&, const ManagedAccounts&) = default;
};

/// ERR_MSG (4): an error or notice. `id` is a request id, an order id or -1.
struct ErrorMessage {
  int id = -1;
  int code = 0;
  std::string message;  ///< \uXXXX escapes decoded
  std::string advanced_order_reject_json;
  friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

struct OrderStatus {  // 3
  int order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0;
  int client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;
  friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

struct OpenOrder {  // 5
  int order_id = 0;
  Contract contract;
  Order order;
  OrderState state;
  friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

struct OpenOrderEnd {  // 53
  friend bool operator==(const OpenOrderEnd&, const OpenOrderEnd&) = default;
};

struct ExecutionData {  // 11
  int req_id = -1;
  int order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string exchange;
  std::string side;  ///< BOT / SLD
  double shares = 0;
  double price = 0;
  std::int64_t perm_id = 0;
  int client_id = 0;
  int liquidation = 0;
  double cum_qty = 0;
  double avg_price = 0;
  std::string order_ref;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::string model_code;
  int last_liquidity = 0;
  friend bool operator==(const ExecutionData&, const ExecutionData&) = default;
};

struct ExecutionDataEnd {  // 55
  int req_id = 0;
  friend bool operator==(const ExecutionDataEnd&, const ExecutionDataEnd&) = default;
};

struct CommissionReport {  // 59
  std::string exec_id;
  double commission = 0;
  std::string currency;
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  int yield_redemption_date = 0;
  friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};

struct PositionData {  // 61
  std::string account;
  Contract contract;
  double position = 0;  ///< negative = short; 0 for a position closed today
  double avg_cost = 0;
  friend bool operator==(const PositionData&, const PositionData&) = default;
};

struct PositionEnd {  // 62
  friend bool operator==(const PositionEnd&, const PositionEnd&) = default;
};

struct AccountSummary {  // 63
  int req_id = 0;
  std::string account;
  std::string tag;
  std::string value;  ///< text: usually a number, sometimes a word or empty
  std::string currency;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

struct AccountSummaryEnd {  // 64
  int req_id = 0;
  friend bool operator==(const AccountSummaryEnd&, const AccountSummaryEnd&) = default;
};

struct Pnl {  // 94; each figure absent when unset
  int req_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
  friend bool operator==(const Pnl&, const Pnl&) = default;
};

struct SymbolSamples {  // 79
  int req_id = 0;
  std::vector<ContractDescription> descriptions;
  friend bool operator==(const SymbolSamples&, const SymbolSamples&) = default;
};

struct ContractData {  // 10
  int req_id = 0;
  ContractDetails details;
  friend bool operator==(const ContractData&, const ContractData&) = default;
};

struct ContractDataEnd {  // 52
  int req_id = 0;
  friend bool operator==(const ContractDataEnd&, const ContractDataEnd&) = default;
};

struct CurrentTime {      // 49
  std::int64_t time = 0;  ///< Unix seconds
  friend bool operator==(const CurrentTime&, const CurrentTime&) = default;
};

// Market data: the answers of one REQ_MKT_DATA, keyed by its request id. A streaming request
// has no end marker.

struct TickPrice {  // 1
  int req_id = 0;
  int tick_type = 0;  ///< 1 bid, 2 ask, 4 last, 66/67/68 their delayed forms, ...
  double price = 0;   ///< -1 (or 0 with a size of 0): no data at the moment
  /// The size that travels with the price (tick 1: bid size, 2: ask size, 4: last size, and
  /// the delayed 66/67/68); unset when the gateway sends none.
  std::optional<double> size;
  int attr_mask = 0;  ///< bit 0 canAutoExecute, bit 1 pastLimit, bit 2 preOpen
  friend bool operator==(const TickPrice&, const TickPrice&) = default;
};

struct TickSize {  // 2
  int req_id = 0;
  int tick_type = 0;  ///< 0 bid size, 3 ask size, 5 last size, 8 volume, 69-71/74 delayed
  std::optional<double> size;
  friend bool operator==(const TickSize&, const TickSize&) = default;
};

struct TickString {  // 46
  int req_id = 0;
  int tick_type = 0;  ///< 45 last timestamp (Unix seconds), 88 delayed, 32/33/84 exchanges
  std::string value;
  friend bool operator==(const TickString&, const TickString&) = default;
};

struct TickReqParams {  // 81
  int req_id = 0;
  double min_tick = 0;  ///< the increment of the market-data values
  std::string bbo_exchange;
  int snapshot_permissions = 0;
  friend bool operator==(const TickReqParams&, const TickReqParams&) = default;
};

struct MarketDataType {  // 58
  int req_id = 0;
  int market_data_type = 0;  ///< 1 live, 2 frozen, 3 delayed, 4 delayed-frozen
  friend bool operator==(const MarketDataType&, const MarketDataType&) = default;
};

/// Any decoded incoming message.
using IncomingMessage =
    std::variant<NextValidId, ManagedAccounts, ErrorMessage, OrderStatus, OpenOrder, OpenOrderEnd,
                 ExecutionData, ExecutionDataEnd, CommissionReport, PositionData, PositionEnd,
                 AccountSummary, AccountSummaryEnd, Pnl, SymbolSamples, ContractData,
                 ContractDataEnd, CurrentTime, TickPrice, TickSize, TickString, TickReqParams,
                 MarketDataType>;

/// Message id of a decoded message (tws::in::k...).
int message_id(const IncomingMessage& message) noexcept;

// ERR_MSG code classes.

/// Warnings and notices that never end anything: 2100-2199, 399, 10167, 10090, 165, 404, 434,
/// 492.
bool is_warning_code(int code) noexcept;
/// System codes about the gateway's own connectivity (id -1): 1100, 1101, 1102, 1300.
bool is_system_code(int code) noexcept;
/// 326: client id already in use; the gateway closes the socket after it.
inline constexpr int kCodeClientIdInUse = 326;
/// 200: no security definition (ends REQ_CONTRACT_DATA with no END: "nothing matches").
inline constexpr int kCodeNoSecurityDefinition = 200;
/// 202: order cancelled.
inline constexpr int kCodeOrderCancelled = 202;

/// The two order statuses in which TWS reports an order as cancelled (by the user or by the API).
inline bool is_cancelled_status(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled";
}
/// 10167: no live-data subscription, delayed data follows on the same request (a warning).
inline constexpr int kCodeDelayedMarketData = 10167;

/// 10147: order to be cancelled not found.
inline constexpr int kCodeCancelOrderNotFound = 10147;

/// Decodes \uXXXX escapes (incl. surrogate pairs) into UTF-8; other text is kept as is.
std::string decode_unicode_escapes(std::string_view text);

}  // namespace tws
