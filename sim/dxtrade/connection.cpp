/*
 * Takes an accepted socket through an optional TLS handshake into a request loop, which turns each
 * HTTP request into an ApiRequest, dispatches it and writes the answer. An upgrade answer moves
 * the stream into a PushConnection, and the HTTP loop does not resume after it. There, run reads
 * in its own coroutine while a writer and a heartbeat are spawned beside it; they share the outbox
 * and a few flags without locks, which holds only while all of them run on one thread. Senders
 * queue text and wake the writer, which alone writes messages and the close.
 */
#include "connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <deque>

#include "gzip.h"

namespace velmo::sim::dxtrade {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using HttpRequest = http::request<http::string_body>;

// With this token a failed operation gives its error code as the first tuple element instead of
// throwing, so every co_await below has to look at ec itself.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// A kept-alive connection without a request, or a TLS handshake or shutdown that does not
// finish, is given up after these.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
/// How long a stalled answer (Fault::stall_login) holds a connection the client does not close.
constexpr auto kStallHold = std::chrono::seconds(120);
constexpr auto kTlsTimeout = std::chrono::seconds(10);
// 1 << 20 is 1,048,576 bytes. A request over this or the header limit fails the read in
// serve_http, which then ends the connection without an answer.
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::size_t kMaxPushMessage = 1 << 20;

ApiRequest to_api_request(const HttpRequest& request) {
  ApiRequest api;
  api.method = std::string(request.method_string());
  api.set_target(std::string(request.target()));
  for (const auto& field : request) {
    api.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  api.body = request.body();
  api.websocket_upgrade = websocket::is_upgrade(request);
  return api;
}

bool accepts_gzip(const ApiRequest& request) {
  std::string accepted = request.header("Accept-Encoding").value_or("");
  // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast to unsigned char first.
  for (char& c : accepted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return accepted.find("gzip") != std::string::npos;
}

http::response<http::string_body> to_response(const Answer& answer, const ApiRequest& request,
                                              unsigned version, bool keep_alive, FaultSet faults) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(answer.status));
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  // insert keeps earlier fields of the same name, so an answer can carry several Set-Cookie
  // headers; set would leave only the last.
  for (const auto& [name, value] : answer.headers) response.insert(name, value);
  response.body() = answer.body;
  if (faults.contains(Fault::gzip) && !answer.body.empty() && accepts_gzip(request)) {
    response.set(http::field::content_encoding, "gzip");
    response.body() = gzip(answer.body);
  }
  response.keep_alive(keep_alive);
  // Has to follow the last change of the body, since it derives Content-Length from it; with gzip
  // on, that is the compressed size.
  response.prepare_payload();
  return response;
}

// Ends only the sending side, so the client can still read what was already written. It awaits
// nothing, but is a coroutine so that serve_http can await either overload.
asio::awaitable<void> shut_down(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}

asio::awaitable<void> shut_down(TlsStream& stream) {
  // The TLS shutdown waits for the peer's own close message, so it gets a fresh deadline rather
  // than what is left of the request's.
  beast::get_lowest_layer(stream).expires_after(kTlsTimeout);
  co_await stream.async_shutdown(kNoThrow);
}

/// One push channel: a reader (client messages), a writer (one message in flight at a time,
/// from a queue) and a heartbeat timer, all on the server thread.
template <class Stream>
class PushConnection final : public PushChannel,
                             public std::enable_shared_from_this<PushConnection<Stream>> {
 public:
  PushConnection(ServerCore& core, Stream stream, std::uint64_t connection, std::uint64_t session,
                 FaultSet faults)
      : core_(core),
        ws_(std::move(stream)),
        wake_writer_(ws_.get_executor()),
        heartbeat_(ws_.get_executor()),
        hold_(ws_.get_executor()),
        connection_(connection),
        session_(session),
        faults_(faults) {}

  // Covers a channel destroyed before run reached its end; count_closed does nothing the second
  // time.
  ~PushConnection() override { count_closed(); }

  /// Accepts the upgrade, greets the client and reads until the channel ends.
  asio::awaitable<void> run(HttpRequest upgrade) {
    auto self = this->shared_from_this();
    // serve_http has switched off the TCP stream's deadline by now, so these time-outs are what
    // bounds the handshake and an idle peer.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPushMessage);
    const auto [ec] = co_await ws_.async_accept(upgrade, kNoThrow);
    if (ec) co_return;
    // Set only after a successful accept, so a failed handshake is counted neither as opened nor
    // as closed.
    open_ = true;
    core_.recorder.push_channel_opened();
    core_.channels.push_back(self);
    // The lambda's copy of self keeps the object alive until write_loop has taken its own; the
    // same holds for the heartbeat below.
    asio::co_spawn(ws_.get_executor(), [self] { return self->write_loop(); }, asio::detached);
    greet();
    if (!faults_.contains(Fault::silent_push) && core_.state.scenario().heartbeat_ms > 0) {
      asio::co_spawn(ws_.get_executor(), [self] { return self->heartbeat_loop(); }, asio::detached);
    }
    co_await read_loop();
    if (silent_) {
      // A dead peer: the socket stays open until the server stops or the client leaves.
      hold_.expires_at(asio::steady_timer::time_point::max());
      co_await hold_.async_wait(kNoThrow);
    }
    // Set before the timers are cancelled: the writer and the heartbeat wake up later, find the
    // flag and return instead of waiting again.
    ended_ = true;
    wake_writer_.cancel();
    heartbeat_.cancel();
    count_closed();
  }

  void send(const std::vector<push::Outgoing>& messages) override {
    for (auto& text : push::to_websocket_messages(messages, faults_)) send_raw(std::move(text));
  }

  // Text offered after a close was requested, or once the channel is silent or ended, is dropped
  // without notice. If the writer is busy with a write, the cancel finds no wait to interrupt, and
  // the writer meets the new text when it checks the queue next.
  void send_raw(std::string text) override {
    if (closing_ || ended_ || silent_) return;
    outbox_.push_back(std::move(text));
    wake_writer_.cancel();
  }

  void close() override {
    if (faults_.contains(Fault::policy_close)) {
      close_with(static_cast<std::uint16_t>(websocket::close_code::policy_error),
                 std::string(kPolicyCloseReason));
    } else {
      close_with(static_cast<std::uint16_t>(websocket::close_code::normal), {});
    }
  }

  // Only the first close counts: a later call with another code changes nothing. The close waits
  // its turn behind the queued messages, so what was sent before it still goes out.
  void close_with(std::uint16_t code, std::string reason) override {
    if (closing_ || ended_) return;
    closing_ = true;
    close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    wake_writer_.cancel();
  }

  void go_silent() override {
    if (silent_ || closing_ || ended_) return;
    silent_ = true;
    // A message being written is already out of the queue, in a local of write_loop, so clearing
    // does not pull its buffer away.
    outbox_.clear();
    heartbeat_.cancel();
    // The read in flight answers pings: it goes, and no other is started.
    beast::get_lowest_layer(ws_).cancel();
  }

  std::uint64_t session() const override { return session_; }

 private:
  // Relies on the outbox order: the tracking id goes first, then the burst, then a close if a
  // fault asks for one. Under close_in_handshake the client therefore still gets the tracking id.
  void greet() {
    if (faults_.contains(Fault::silent_push)) return;
    send_raw(push::frame(push::new_tracking_id()));
    if (faults_.contains(Fault::close_in_handshake)) {
      close();
      return;
    }
    // A session the state does not know gets the burst of no account, just like a login without a
    // current account.
    const auto login = core_.state.session(session_);
    send(push::account_burst(core_.state.live(), login ? login->current_account : std::nullopt,
                             core_.state.user_settings(), faults_));
    if (faults_.contains(Fault::close_after_burst)) close();
  }

  asio::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      const auto [ec, n] = co_await ws_.async_read(buffer, kNoThrow);
      // A read may have completed just before go_silent cancelled it; the flag keeps that message
      // from being recorded or handled.
      if (ec || silent_) co_return;
      if (ws_.got_text()) {
        std::string text = beast::buffers_to_string(buffer.data());
        core_.recorder.add(PushRecord{connection_, PushRecord::Direction::from_client, text});
        on_client_message(text);
      }
      // async_read appends to the buffer, so without this the next message would begin with the
      // text of this one.
      buffer.consume(buffer.size());
    }
  }

  /// SAVE_USER_SETTINGS is stored and every push channel gets the settings back; other client
  /// messages are only recorded.
  void on_client_message(const std::string& text) {
    // The false makes malformed text yield a discarded value instead of an exception; it is not an
    // object, so the next line drops it.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || message.value("type", Json()) != "SAVE_USER_SETTINGS") return;
    const auto changes = settings_in(message.value("body", Json()));
    if (!changes) return;
    const auto all = core_.state.save_user_settings(*changes);
    core_.send(std::nullopt, {{"USER_SETTINGS", push::user_settings_message(all)}});
  }

  // The stream allows one write at a time, so every message and the close go through this loop. It
  // empties the outbox first, then looks at ended_ and closing_, and sleeps only when neither is
  // set.
  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      while (!outbox_.empty() && !ended_) {
        // The text has to stay in place until the write completes, while send_raw may change the
        // deque in the meantime.
        const std::string text = std::move(outbox_.front());
        outbox_.pop_front();
        core_.recorder.add(PushRecord{connection_, PushRecord::Direction::to_client, text});
        ws_.text(true);
        const auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kNoThrow);
        if (ec) co_return;
      }
      if (ended_) co_return;
      if (closing_) {
        co_await ws_.async_close(close_reason_, kNoThrow);
        co_return;
      }
      // Never expires by itself; the timer serves as a wake-up signal. Nothing suspends between
      // the queue check and this wait, so on a single thread no wake-up is lost.
      wake_writer_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_writer_.async_wait(kNoThrow);  // cancelled when something is queued
    }
  }

  asio::awaitable<void> heartbeat_loop() {
    auto self = this->shared_from_this();
    const auto interval = std::chrono::milliseconds(core_.state.scenario().heartbeat_ms);
    for (;;) {
      heartbeat_.expires_after(interval);
      const auto [ec] = co_await heartbeat_.async_wait(kNoThrow);
      // A timer that has already fired when it is cancelled reports no error, so the flags are
      // checked too.
      if (ec || ended_ || closing_) co_return;
      send_raw(std::string(push::kHeartbeat));
    }
  }

  void count_closed() {
    if (open_) core_.recorder.push_channel_closed();
    open_ = false;
  }

  ServerCore& core_;
  websocket::stream<Stream> ws_;
  asio::steady_timer wake_writer_;
  asio::steady_timer heartbeat_;
  asio::steady_timer hold_;
  const std::uint64_t connection_;
  const std::uint64_t session_;
  // Taken when the upgrade request arrived; faults switched later on the server do not reach this
  // channel.
  const FaultSet faults_;
  std::deque<std::string> outbox_;
  bool open_ = false;
  bool closing_ = false;  // a close is queued after the outbox
  websocket::close_reason close_reason_;
  bool silent_ = false;  // go_silent: nothing more in or out
  bool ended_ = false;   // the reader has stopped: nothing more goes out
};

template <class Stream>
asio::awaitable<void> serve_http(ServerCore& core, Stream stream, std::uint64_t connection) {
  // Outlives the single request because a read can take in the first bytes of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    parser.header_limit(kMaxHeader);
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    const auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (ec) break;
    const auto received_at = std::chrono::steady_clock::now();
    HttpRequest request = parser.release();
    ApiRequest api = to_api_request(request);
    // One snapshot serves the routing, the answer and a push channel, so a change in between
    // cannot mix two settings within a request.
    const FaultSet faults = core.faults();
    RouteContext context{core.state, core, faults};
    const Answer answer = dispatch(context, api);
    // A request that is closed or stalled is recorded with status 0.
    const bool answered = answer.then != Answer::Then::close && answer.then != Answer::Then::stall;
    // Recorded before the answer goes out, so a client that has its answer finds its request.
    core.recorder.add(RecordedRequest{connection, api.method, api.target, api.headers, api.body,
                                      answered ? answer.status : 0, received_at});
    if (answer.then == Answer::Then::stall) {
      // Holds the connection (for a bounded time) until the client gives up and closes it.
      beast::get_lowest_layer(stream).expires_after(kStallHold);
      char byte = 0;
      (void)co_await beast::get_lowest_layer(stream).async_read_some(asio::buffer(&byte, 1),
                                                                     kNoThrow);
      co_return;
    }
    if (!answered) co_return;  // the socket closes with this frame
    if (answer.then == Answer::Then::upgrade) {
      // From here the WebSocket's own time-outs apply.
      beast::get_lowest_layer(stream).expires_never();
      auto channel = std::make_shared<PushConnection<Stream>>(core, std::move(stream), connection,
                                                              answer.session, faults);
      co_await channel->run(std::move(request));
      co_return;
    }
    // The request is still whole here: only the upgrade branch moves from it, and that branch
    // returns.
    auto response = to_response(answer, api, request.version(), request.keep_alive(), faults);
    const auto [write_ec, written] = co_await http::async_write(stream, response, kNoThrow);
    if (write_ec || !response.keep_alive()) break;
  }
  // Reached after a failed read or write, or an answer that ends keep-alive; the stall, close and
  // upgrade paths return before it.
  co_await shut_down(stream);
}

asio::awaitable<void> serve_tls(ServerCore& core, asio::ssl::context& tls,
                                asio::ip::tcp::socket socket, std::uint64_t connection) {
  TlsStream stream(beast::tcp_stream(std::move(socket)), tls);
  beast::get_lowest_layer(stream).expires_after(kTlsTimeout);
  const auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
  if (ec) co_return;  // a client that refuses our certificate ends here
  co_await serve_http(core, std::move(stream), connection);
}

}  // namespace

void start_connection(ServerCore& core, asio::ip::tcp::socket socket, asio::ssl::context* tls) {
  // Answers and pushes are small writes; without this, delayed acknowledgements hold each one
  // back.
  beast::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  const std::uint64_t connection = core.next_connection++;
  // Taken before the socket is moved from: the order in which call arguments are evaluated is not
  // fixed, so asking the socket inside co_spawn could come too late.
  const auto executor = socket.get_executor();
  if (tls != nullptr) {
    asio::co_spawn(executor, serve_tls(core, *tls, std::move(socket), connection), asio::detached);
  } else {
    asio::co_spawn(executor, serve_http(core, beast::tcp_stream(std::move(socket)), connection),
                   asio::detached);
  }
}

}  // namespace velmo::sim::dxtrade
