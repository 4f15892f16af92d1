/*
 * Runs a loopback HTTP or HTTPS server with WebSocket upgrades for tests. One thread accepts
 * sockets and hands each to a thread of its own, where serve sets up the stream and serve_stream
 * answers requests until the connection ends or becomes a WebSocket. An upgraded connection first
 * runs the push script through a Peer, then records the text messages the client sends. The test's
 * thread and the connection threads share the scripts, records and live descriptors under mutex_,
 * and changed_ wakes the waiting calls.
 */
#include "dxtrade_test_server.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bounded_wait.h"

namespace velmo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct DxTradeTestServer::Tls {
  ssl::context context{ssl::context::tls_server};
};

namespace {

// Gives a push script control of one accepted WebSocket. It borrows the stream, so it must not
// outlive it. Once close_with or drop has set ended_, later sends and pings return false without
// touching the stream, and the first end recorded stays.
template <class Ws>
class Peer final : public PushPeer {
 public:
  Peer(Ws& ws, int index, std::function<bool(int, std::chrono::milliseconds)> gate)
      : ws_(ws), index_(index), gate_(std::move(gate)) {}

  bool send(std::string_view text) override { return write(text, true); }
  bool send_binary(std::string_view data) override { return write(data, false); }
  bool ping() override {
    if (ended_) return false;
    beast::error_code ec;
    ws_.ping({}, ec);
    return !ec;
  }
  void close() override {
    close_with(static_cast<std::uint16_t>(websocket::close_code::normal), {});
  }
  void close_with(std::uint16_t code, std::string_view reason) override {
    if (ended_) return;
    beast::error_code ec;
    // Sends the close frame and waits for the client's, so this can block. The end counts as
    // ServerClosed even if the handshake fails.
    ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
    ended_ = PushEnd::ServerClosed;
  }
  // Cuts the TCP connection with no close frame, so the client sees a loss rather than an orderly
  // close. The descriptor stays open here because serve closes it.
  void drop() override {
    if (ended_) return;
    ::shutdown(beast::get_lowest_layer(ws_).native_handle(), SHUT_RDWR);
    ended_ = PushEnd::Lost;
  }
  bool wait_gate(int n, std::chrono::milliseconds timeout) override { return gate_(n, timeout); }
  int index() const override { return index_; }

  std::optional<PushEnd> ended() const { return ended_; }

 private:
  bool write(std::string_view data, bool text) {
    if (ended_) return false;
    beast::error_code ec;
    // Chooses the frame type of the next message, so it has to be set before every write.
    ws_.text(text);
    ws_.write(asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  Ws& ws_;
  int index_;
  std::function<bool(int, std::chrono::milliseconds)> gate_;
  std::optional<PushEnd> ended_;
};

}  // namespace

DxTradeTestServer::DxTradeTestServer(std::optional<TlsFiles> tls)
    : accept_context_(std::make_unique<asio::io_context>()),
      acceptor_(std::make_unique<tcp::acceptor>(
          *accept_context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))) {
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->context.use_certificate_chain_file(tls->certificate);
    tls_->context.use_private_key_file(tls->private_key, ssl::context::pem);
  }
  // The endpoint was bound to port 0, so the system picked a free port, which is known only now.
  port_ = acceptor_->local_endpoint().port();
  // The first accept must be pending before the thread starts, because run() returns at once when
  // it has no work.
  accept_next();
  accept_thread_ = std::thread([this] { accept_context_->run(); });
}

DxTradeTestServer::~DxTradeTestServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a connection
    // being accepted is either already in live_fds_ and shut down here, or its handler sees
    // stopping_ and closes it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : live_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes scripts blocked in wait_gate, whose threads could not be joined otherwise.
  changed_.notify_all();
  accept_context_->stop();
  velmo::test::join_within(accept_thread_, "the DXtrade test server's acceptor to stop");
  // The acceptor has stopped, so nobody adds connections any more.
  for (auto& t : connections_) {
    velmo::test::join_within(t, "a DXtrade test server connection to end");
  }
}

std::string DxTradeTestServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

void DxTradeTestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void DxTradeTestServer::set_push_script(PushScript script) {
  std::lock_guard lock(mutex_);
  push_script_ = std::move(script);
}

void DxTradeTestServer::refuse_upgrades(int status) {
  std::lock_guard lock(mutex_);
  refuse_status_ = status;
}

void DxTradeTestServer::open_gate() {
  {
    std::lock_guard lock(mutex_);
    ++gates_open_;
  }
  changed_.notify_all();
}

// Makes blocked reads and writes fail, so the connection threads finish by themselves. Each thread
// removes and closes its own descriptor, and the server goes on accepting.
void DxTradeTestServer::drop_connections() {
  std::lock_guard lock(mutex_);
  for (int fd : live_fds_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<RecordedRequest> DxTradeTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Selects by the request header, so refused upgrades are included. Moving the entries out is
// harmless because requests() returned a copy.
std::vector<RecordedRequest> DxTradeTestServer::upgrades() const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (!r.values("Upgrade").empty()) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> DxTradeTestServer::pushes() const {
  std::lock_guard lock(mutex_);
  return pushes_;
}

std::vector<PushEnd> DxTradeTestServer::push_ends() const {
  std::lock_guard lock(mutex_);
  return push_ends_;
}

// Counts all pushes recorded since the server started, not those since this call.
bool DxTradeTestServer::wait_for_pushes(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pushes_.size() >= count; });
}

PushEnd DxTradeTestServer::wait_for_push_end(int index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const auto i = static_cast<std::size_t>(index);
  changed_.wait_for(lock, timeout,
                    [&] { return i < push_ends_.size() && push_ends_[i] != PushEnd::Open; });
  // Open means the timeout passed, either with the connection still running or with no connection
  // of that index yet.
  return i < push_ends_.size() ? push_ends_[i] : PushEnd::Open;
}

// Gates are a running count: after two open_gate calls, gates 1 and 2 pass and gate 3 still
// blocks. The count is tested again after the wait so that a wake-up caused by stopping returns
// false.
bool DxTradeTestServer::wait_gate(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return gates_open_ >= n || stopping_; }) &&
         gates_open_ >= n;
}

void DxTradeTestServer::record_push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    pushes_.push_back(std::move(text));
  }
  changed_.notify_all();
}

void DxTradeTestServer::record_end(int index, PushEnd end) {
  {
    std::lock_guard lock(mutex_);
    push_ends_[static_cast<std::size_t>(index)] = end;
  }
  changed_.notify_all();
}

// Adds the slot and takes the index under one lock, so concurrent upgrades cannot mix them up;
// record_end later uses the index without a range check.
int DxTradeTestServer::next_push_index() {
  std::lock_guard lock(mutex_);
  push_ends_.push_back(PushEnd::Open);
  return push_connections_++;
}

void DxTradeTestServer::accept_next() {
  acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    // Each connection runs on its own thread with its own io_context.
    const int fd = socket.release(ec);
    // Releasing detaches the socket from the accept context, which lets serve attach the
    // descriptor to its own.
    if (ec) return accept_next();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      live_fds_.push_back(fd);
      // Finished threads stay in connections_ until the destructor, so its size gives each
      // connection a number that is not reused.
      const int connection = static_cast<int>(connections_.size());
      connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
    accept_next();
  });
}

void DxTradeTestServer::serve(int fd, int connection) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  // The protocol must match the acceptor's IPv4 endpoint.
  socket.assign(tcp::v4(), fd, ec);
  if (!ec) {
    if (tls_) {
      ssl::stream<tcp::socket&> secure(socket, tls_->context);
      secure.handshake(ssl::stream_base::server, ec);
      if (!ec) serve_stream(secure, connection);
    } else {
      serve_stream(socket, connection);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Must come before the close: a closed descriptor's number can be reused at once, and
    // drop_connections could then shut down an unrelated socket.
    live_fds_.erase(std::ranges::find(live_fds_, fd));
  }
  // If assign failed, the socket never took the descriptor, so it is closed directly.
  if (socket.is_open()) {
    socket.close(ec);
  } else {
    ::close(fd);
  }
}

template <class Stream>
void DxTradeTestServer::serve_stream(Stream& stream, int connection) {
  // Lives outside the loop because a read may take in bytes of the next request, which the next
  // pass needs.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each request gets a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& request = parser.get();
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.body = request.body();
    record.connection = connection;
    const bool upgrade = websocket::is_upgrade(request);
    Handler handler;
    PushScript script;
    int refuse = 0;
    {
      // Copies the scripts so they run without the lock and may call the server's own methods. The
      // request is stored before it is answered, so a client that has its response can rely on
      // finding it in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(record);
      handler = handler_;
      script = push_script_;
      refuse = refuse_status_;
    }
    changed_.notify_all();

    if (upgrade && refuse == 0) {
      websocket::stream<Stream&> ws(stream);
      ws.read_message_max(64 * 1024 * 1024);
      ws.accept(request, ec);
      if (ec) return;
      // Taken after the handshake succeeds, so refused or failed upgrades use up no index.
      const int index = next_push_index();
      Peer<websocket::stream<Stream&>> peer(
          ws, index, [this](int n, std::chrono::milliseconds t) { return wait_gate(n, t); });
      if (script) script(peer);
      PushEnd end = peer.ended().value_or(PushEnd::Lost);
      // Reading starts once the script returns, so a script that waits for a push from its own
      // client would not see it. With no script, this loop starts straight away.
      if (!peer.ended()) {
        for (;;) {
          beast::flat_buffer message;
          ws.read(message, ec);
          if (ec) {
            end = ec == websocket::error::closed ? PushEnd::ClientClosed : PushEnd::Lost;
            break;
          }
          // Binary messages are read and discarded.
          if (ws.got_text()) record_push(beast::buffers_to_string(message.data()));
        }
      }
      record_end(index, end);
      return;
    }

    const ScriptedResponse answer = upgrade   ? ScriptedResponse{refuse, {}, "upgrade refused"}
                                    : handler ? handler(record)
                                              : ScriptedResponse{};
    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               request.version()};
    // insert keeps earlier fields of the same name, so a response can carry several Set-Cookie
    // lines.
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    response.body() = answer.body;
    // A refused upgrade always ends the connection, even if the client asked to keep it.
    response.keep_alive(request.keep_alive() && !upgrade);
    // Derives Content-Length from the body, so the body must be set first.
    response.prepare_payload();
    http::write(stream, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

}  // namespace velmo::testing
