// tws::Client: velmo's TWS API client over the TWS API socket protocol (server version 176).
// One TCP connection to TWS / IB Gateway, one reader thread, a registry of pending requests
// keyed by request id plus the keyless shared streams. Shared by reference between threads
// (std::shared_ptr<Client>); every operation is safe to call concurrently. Releasing the last
// reference closes the socket and ends every stream.
//
// Blocking: each operation blocks its caller until its answer ends, except the order-update
// reads (try_next) and submit_order (done once written). Every answer stream also ends when
// the connection closes, with an error (Stream::error()) so no caller stays blocked.
#pragma once

#include <tws/error.h>
#include <tws/messages.h>
#include <tws/stream.h>
#include <tws/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tws {

namespace detail {
class Connection;
}

struct ConnectOptions {
  /// Bound on the TCP connect.
  std::chrono::milliseconds connect_timeout{10000};
  /// Bound on the handshake: from the TCP connection until NEXT_VALID_ID. A gateway that
  /// accepts the connection and then says nothing fails connect() after this long.
  std::chrono::milliseconds handshake_timeout{10000};
  /// The most one answer may hold before its end marker (a positions or open-orders round, an
  /// account summary, contract details), counted as the decoded items' size plus their wire
  /// bytes. Far above any real account; past it the answer ends with ErrorKind::TooLarge, so a
  /// gateway that never sends the end marker cannot grow the process without bound.
  std::size_t answer_byte_budget = std::size_t{256} << 20;
  /// START_API optionalCapabilities text (normally empty).
  std::string optional_capabilities;
  /// Debug lines (dropped malformed messages, notices, warnings). Called on the reader thread;
  /// must not call back into the client. Empty: silent.
  std::function<void(std::string_view)> log;
  /// The gateway's notices about the connection itself (ERR_MSG with id -1: 1100 link to IB
  /// lost, 1101/1102 restored, 1300, the 2100s farm notices, ...). Called on the reader thread;
  /// must not call back into the client. Empty: only logged.
  std::function<void(const ErrorMessage&)> on_notice;
  /// Keep-alive: once ready, after this long without any message from the gateway the client
  /// sends REQ_CURRENT_TIME; when nothing at all arrives within `probe_answer_timeout` after
  /// it, the connection is lost: it closes and every stream ends with that reason. Without a
  /// value the client never probes (a silent gateway holds the connection until it closes).
  std::optional<std::chrono::milliseconds> idle_probe_after;
  std::chrono::milliseconds probe_answer_timeout{10000};
  /// Called on the reader thread when the probe goes out, with the wall-clock time of the last
  /// message received, and with nothing when a message arrives after it. Must not call back
  /// into the client.
  std::function<void(std::optional<std::chrono::system_clock::time_point> last_message)> on_silence;
};

/// Every order-related message of the connection: open-order data, order statuses,
/// executions, commission reports and ERR_MSG notices/errors carrying an order id.
using OrderUpdate =
    std::variant<OpenOrder, OrderStatus, ExecutionData, CommissionReport, ErrorMessage>;

/// What one market-data request streams: its ticks, the kind of data it delivers, its
/// minimum tick, and the warnings the gateway sends about it (10167: no live-data subscription,
/// delayed data follows; 10090: part of the data is not subscribed).
using MarketData =
    std::variant<TickPrice, TickSize, TickString, TickReqParams, MarketDataType, ErrorMessage>;

/// Request ids start here, far above order ids, so the ERR_MSG id field can tell them apart.
inline constexpr int kFirstRequestId = 1 << 30;

class Client {
 public:
  /// Connects: TCP to host:port, the "API\0" v100..176 handshake (server version must be 176),
  /// START_API with `client_id`, ready at NEXT_VALID_ID. Error texts: the operating system's
  /// own for TCP failures ("... Connection refused", link() Refused); "failed to fill whole
  /// buffer" when the gateway closes the socket during the handshake (link() Closed, with the
  /// 326 text and code() 326 when one came); "connection reset" when it resets it (link()
  /// Reset); a time-out text after options.handshake_timeout.
  static Expected<std::shared_ptr<Client>> connect(std::string_view host, int port, int client_id,
                                                   ConnectOptions options = {});

  /// Closes the socket, ends every stream, joins the reader thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// The server version the gateway answered (always 176).
  int server_version() const noexcept;
  /// The connection time text of the handshake reply, e.g. "20250102 09:30:00 EST".
  const std::string& connection_time() const noexcept;
  int client_id() const noexcept;
  /// False once the connection has closed (gateway, error or disconnect()).
  bool is_connected() const;
  /// Closes the connection now; every stream ends with an error, every later operation fails
  /// with ErrorKind::Disconnected. Idempotent. (Releasing the last reference does the same.)
  void disconnect();

  /// The managed accounts: the list received at connect when there was one, else asks
  /// (request_managed_accounts). In the gateway's order, empty entries dropped.
  Expected<std::vector<std::string>> managed_accounts(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  /// Sends REQ_MANAGED_ACCTS and waits for the next MANAGED_ACCTS; with a `timeout`, at most
  /// that long (then ErrorKind::Timeout).
  Expected<std::vector<std::string>> request_managed_accounts(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  /// REQ_ACCOUNT_SUMMARY with a new request id: items until ACCOUNT_SUMMARY_END (normal end)
  /// or an ERR_MSG for the request (error()). Cancelling or dropping the stream sends
  /// CANCEL_ACCOUNT_SUMMARY (unless the gateway failed the request or the connection closed).
  Expected<Stream<AccountSummary>> account_summary(std::string_view group, std::string_view tags);

  /// REQ_POSITIONS: position items until POSITION_END. One positions subscription per
  /// connection and one round at a time: a caller that comes while a round is in flight gets
  /// the next round, requested again once that one ends, so every stream sees a whole list.
  /// When the last stream is dropped, CANCEL_POSITIONS is sent.
  Expected<Stream<PositionData>> positions();

  /// REQ_ALL_OPEN_ORDERS: OpenOrder, OrderStatus and other order messages until
  /// OPEN_ORDER_END. One round at a time, shared as positions() shares its rounds.
  Expected<Stream<OrderUpdate>> all_open_orders();

  /// Subscribes to every order-related message of the connection from now on (sends
  /// nothing). Read without waiting with try_next(); ends when the connection closes.
  Expected<Stream<OrderUpdate>> order_updates();

  /// REQ_PNL for an account: one item per PNL tick; next() blocks until the next tick and
  /// ends when the connection closes (or on an ERR_MSG for the request). Dropping the stream
  /// sends CANCEL_PNL.
  Expected<Stream<Pnl>> pnl(std::string_view account, std::string_view model_code = {});

  /// REQ_MKT_DATA (streaming, `generic_ticks` "" for the default ticks) with a new request
  /// id: its ticks as they come, with no end marker; the stream ends on a non-warning ERR_MSG
  /// for the request (error(): 354 not subscribed, 200 unknown contract, 101 no lines left,
  /// ...) or when the connection closes. Ticks that arrive after the stream is gone are
  /// dropped. Cancelling or dropping the stream sends CANCEL_MKT_DATA (unless the gateway
  /// failed the request or the connection closed).
  Expected<Stream<MarketData>> market_data(const Contract& contract,
                                           std::string_view generic_ticks = {});
  /// REQ_MARKET_DATA_TYPE (1 live, 2 frozen, 3 delayed, 4 delayed-frozen): applies to the
  /// market-data requests sent after it. The gateway does not answer.
  Expected<void> request_market_data_type(int market_data_type);
  /// Rung whenever any market-data stream of this connection gets ticks or ends, and when the
  /// connection closes: a thread that reads many lines waits on it instead of polling them.
  /// Holding it does not keep the connection alive.
  std::shared_ptr<const Bell> market_data_bell() const;

  /// Consecutive order ids starting at the NEXT_VALID_ID of the connect; atomic. A later,
  /// larger NEXT_VALID_ID (e.g. after request_ids) moves the sequence up.
  int next_order_id() noexcept;
  /// Sends REQ_IDS (the answer, NEXT_VALID_ID, only ever raises the sequence).
  Expected<void> request_ids();

  /// REQ_EXECUTIONS for `account` (empty: all): today's executions this connection may see.
  /// The answer is not a stream of its own: each EXECUTION_DATA (with this request's id) and
  /// each COMMISSION_REPORT arrives on order_updates(), as a pushed fill does, and the
  /// EXECUTION_DATA_END finds no one. Returns the request id.
  Expected<int> request_executions(std::string_view account);

  /// PLACE_ORDER (fields as encode_place_order). Success once written; the gateway's answers
  /// arrive on order_updates().
  Expected<void> submit_order(int order_id, const Contract& contract, const Order& order);

  /// CANCEL_ORDER, then the answers for that order id (OrderStatus, OpenOrder, ErrorMessage)
  /// until an OrderStatus "Cancelled"/"ApiCancelled" (included), a non-warning ERR_MSG for the
  /// id (included; e.g. 202, 10147, 10148, 161), or the connection closing (error()).
  Expected<Stream<OrderUpdate>> cancel_order(int order_id);

  /// REQ_MATCHING_SYMBOLS; waits for the SYMBOL_SAMPLES answer.
  Expected<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);

  /// REQ_CONTRACT_DATA; waits until CONTRACT_DATA_END. ERR_MSG 200 ("No security definition")
  /// is the gateway's "nothing matches" and gives an empty list; any other ERR_MSG for the
  /// request, or the connection closing, is an error.
  Expected<std::vector<ContractDetails>> contract_details(const Contract& contract);

 private:
  Client(std::shared_ptr<detail::Connection> connection, std::thread reader);

  std::shared_ptr<detail::Connection> conn_;
  std::thread reader_;
};

}  // namespace tws
