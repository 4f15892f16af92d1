#pragma once
// A small DXtrade platform for the push-channel and bootstrap tests, on Boost.Beast: HTTP
// answers from the test's handler and the push channel's WebSocket on the same port of
// 127.0.0.1 (plain or TLS). It records every request (headers in wire order, as sent) and
// every message the client pushes. Each push-channel connection runs the test's script on the
// connection's own thread; when the script returns, the server reads what the client sends
// until the client closes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_test_server.h"

namespace velmo::testing {

class DxTradeTestServer;

/// The server's end of one push-channel connection, for the test's script.
class PushPeer {
 public:
  virtual ~PushPeer() = default;
  /// One text message; false once the connection is gone.
  virtual bool send(std::string_view text) = 0;
  virtual bool send_binary(std::string_view data) = 0;
  virtual bool ping() = 0;
  /// A close frame (normal closure); the connection ends.
  virtual void close() = 0;
  /// A close frame with this status code and reason; the connection ends.
  virtual void close_with(std::uint16_t code, std::string_view reason) = 0;
  /// Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  /// Waits until the test has opened gate `n` (1, 2, ...) or `timeout` has passed.
  virtual bool wait_gate(int n, std::chrono::milliseconds timeout) = 0;
  /// Which push-channel connection this is: 0 for the first, 1 for the next, ...
  virtual int index() const = 0;
};

/// How a push-channel connection ended, seen from the server.
enum class PushEnd { Open, ClientClosed, ServerClosed, Lost };

class DxTradeTestServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
  using PushScript = std::function<void(PushPeer&)>;

  explicit DxTradeTestServer(std::optional<TlsFiles> tls = std::nullopt);
  ~DxTradeTestServer();
  DxTradeTestServer(const DxTradeTestServer&) = delete;
  DxTradeTestServer& operator=(const DxTradeTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" ("https://..." with TLS).
  std::string base_url() const;

  /// Answers every HTTP request that is not a WebSocket upgrade (default: 200, empty body).
  void set_handler(Handler handler);
  /// Runs for every accepted push-channel connection (default: nothing, i.e. silence).
  void set_push_script(PushScript script);
  /// Answers upgrade requests with this status instead of accepting them (0: accept).
  void refuse_upgrades(int status);

  /// Lets scripts waiting on gate n (and lower) go on.
  void open_gate();
  /// Ends every open connection at once (TCP shut down, no close frame).
  void drop_connections();

  /// Every HTTP request received, upgrade requests included, in arrival order.
  std::vector<RecordedRequest> requests() const;
  /// The upgrade requests alone.
  std::vector<RecordedRequest> upgrades() const;
  /// Text messages the client pushed, in arrival order over all connections.
  std::vector<std::string> pushes() const;
  /// How each push-channel connection ended so far (index = connection).
  std::vector<PushEnd> push_ends() const;

  bool wait_for_pushes(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until push-channel connection `index` has ended; its end, or Open on time-out.
  PushEnd wait_for_push_end(int index, std::chrono::milliseconds timeout) const;

 private:
  struct Tls;
  void accept_next();
  void serve(int fd, int connection);
  template <class Stream>
  void serve_stream(Stream& stream, int connection);
  bool wait_gate(int n, std::chrono::milliseconds timeout);
  void record_push(std::string text);
  void record_end(int index, PushEnd end);
  int next_push_index();

  std::unique_ptr<Tls> tls_;
  // Accepting runs on its own thread; stopping its io_context ends it.
  std::unique_ptr<boost::asio::io_context> accept_context_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Handler handler_;
  PushScript push_script_;
  int refuse_status_ = 0;
  int gates_open_ = 0;
  int push_connections_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> pushes_;
  std::vector<PushEnd> push_ends_;
  // Sockets of live connections, shut down on stop so blocked reads return. A connection
  // removes its own entry before closing the descriptor, so a reused number is never hit.
  std::vector<int> live_fds_;
  std::vector<std::thread> connections_;
  std::thread accept_thread_;
};

}  // namespace velmo::testing
