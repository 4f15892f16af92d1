// One client connection of the simulated gateway: handshake, START_API, then one answer per
// request. A reader coroutine decodes frames; a writer coroutine sends whatever is queued in
// one gathered write, in queue order (so P&L ticks and answers never interleave bytes). An
// answer is queued as one buffer of frames; the long snapshot answers (positions, open
// orders) are shared buffers encoded once for every connection. Runs on the server thread
// only.
#pragma once

#include <tws/messages.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_core.h"

namespace velmo::sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, GatewayCore& core, std::uint64_t connection,
          Fault fault);
  ~Session();

  /// Starts the reader and writer; the session lives while either runs.
  void start();
  /// Closes the socket at once (the client sees end-of-file).
  void close();
  /// Sends messages that no request of this connection asked for (order changes made
  /// elsewhere, notices), once the client has started the API.
  void deliver(const std::vector<tws::IncomingMessage>& messages);
  /// Sends `tick` on this connection's open market-data streams of `symbol`; whether any.
  bool send_quote(const std::string& symbol, const QuoteTick& tick);

 private:
  using Request = std::vector<std::string>;
  using Handler = void (Session::*)(const Request&);
  /// Bytes queued for the socket, possibly shared with other connections.
  using Chunk = std::shared_ptr<const std::string>;

  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> write_loop();
  boost::asio::awaitable<void> pnl_ticker(int req_id, const PnlSpec* spec);
  boost::asio::awaitable<void> quote_ticker(int req_id, const QuoteSpec* spec, bool delayed);
  /// The rest of a partly filled order fills after `delay_ms` (OrderHandling).
  boost::asio::awaitable<void> fill_rest_later(int order_id, int delay_ms);
  /// Sends messages to every connection that started the API (position changes).
  void tell_everyone(const std::vector<tws::IncomingMessage>& messages);

  void record(std::string frame, std::vector<std::string> fields, bool handshake,
              std::chrono::steady_clock::time_point received_at);
  void on_handshake(std::string_view version_text);
  void on_message(const Request& request);

  // One handler per request kind.
  void on_start_api(const Request& r);
  void on_req_managed_accts(const Request& r);
  void on_req_account_summary(const Request& r);
  void on_cancel_account_summary(const Request& r);
  void on_req_positions(const Request& r);
  void on_cancel_positions(const Request& r);
  void on_req_all_open_orders(const Request& r);
  void on_req_pnl(const Request& r);
  void on_cancel_pnl(const Request& r);
  void on_req_ids(const Request& r);
  void on_req_current_time(const Request& r);
  void on_place_order(const Request& r);
  void on_cancel_order(const Request& r);
  void on_req_matching_symbols(const Request& r);
  void on_req_contract_data(const Request& r);
  void on_req_executions(const Request& r);
  void on_req_mkt_data(const Request& r);
  void on_cancel_mkt_data(const Request& r);
  void on_req_market_data_type(const Request& r);

  /// Sends one request's answer, applying the answer faults.
  void answer(const std::vector<tws::IncomingMessage>& messages);
  /// The same for answers already encoded (message payloads).
  void answer_payloads(const std::vector<std::string>& payloads);
  /// Frames one message payload and queues it.
  void send(std::string_view payload);
  void send_message(const tws::IncomingMessage& message);
  void send_raw(std::string bytes);
  void send_chunk(Chunk bytes);
  /// Whether this connection's fault changes the answers (so they go out message by message).
  bool alters_answers() const noexcept;
  /// The payload of `message` in the wire form this connection's fault asks for.
  std::string encode(const tws::IncomingMessage& message) const;
  /// MANAGED_ACCTS as the scenario has the gateway write it.
  std::string managed_accounts() const;
  /// Closes the socket once everything queued has been written.
  void close_after_flush();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer write_signal_;
  GatewayCore& core_;
  const std::uint64_t connection_;
  const Fault fault_;

  std::deque<Chunk> outbox_;
  bool close_after_flush_ = false;
  bool handshake_done_ = false;
  // Latched by Fault::go_silent: nothing is sent any more.
  bool silenced_ = false;
  bool answered_once_ = false;  // drop_mid_answer / oversize_frame hit the first answer only
  std::optional<int> client_id_;
  std::set<int> summary_subscriptions_;
  bool positions_subscribed_ = false;
  int positions_requests_ = 0;    // REQ_POSITIONS received (stall_later_positions)
  int open_orders_requests_ = 0;  // REQ_ALL_OPEN_ORDERS received (stall_later_open_orders)
  /// endless_positions: a batch of position frames the writer queues again whenever it has
  /// written everything else.
  Chunk flood_;
  std::map<int, std::shared_ptr<boost::asio::steady_timer>> pnl_timers_;
  /// REQ_MARKET_DATA_TYPE's last value (1 live until the client asks for another).
  int market_data_type_ = 1;
  /// The open market-data streams by request id; each has its timer (null when the
  /// scenario's quotes do not move).
  std::map<int, std::shared_ptr<boost::asio::steady_timer>> quote_streams_;
  /// The same streams' symbols and whether their data is delayed (send_quote).
  struct StreamedSymbol {
    std::string symbol;
    bool delayed = false;
  };
  std::map<int, StreamedSymbol> streamed_symbols_;
};

}  // namespace velmo::sim
