// The push channel's transport on Boost.Beast (see dxtrade/push/transport.h). Every operation runs
// the connection's own io_context on the calling thread until it completes or its bound passes.
#include "dxtrade/push/transport.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <memory>
#include <variant>

#include "text/byte_size.h"

namespace velmo::dxtrade::ws {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

bool is_ip_address(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The outcome of one asynchronous step, shared with its completion handler so that a handler
// which runs after its step was given up on writes to live memory.
template <class T = std::monostate>
struct Pending {
  bool done = false;
  beast::error_code ec;
  T value{};
};

class BeastTransport final : public PushTransport {
  // The helpers come first: the operations below use their deduced return types.
  template <class F>
  decltype(auto) with_ws(F&& f) {
    if (auto* plain = std::get_if<PlainWs>(&ws_)) return f(*plain);
    return f(std::get<TlsWs>(ws_));
  }
  template <class F>
  decltype(auto) with_ws(F&& f) const {
    if (const auto* plain = std::get_if<PlainWs>(&ws_)) return f(*plain);
    return f(std::get<TlsWs>(ws_));
  }

  bool usable() const { return !dropped_ && !std::holds_alternative<std::monostate>(ws_); }

  // Runs handlers on this thread until `done()` or `deadline` (none: until done). False when
  // the deadline came first.
  template <class Done>
  bool run_until(Done done, std::optional<Clock::time_point> deadline) {
    while (!done()) {
      if (ioc_.stopped()) ioc_.restart();
      std::size_t ran = 0;
      if (!deadline) {
        ran = ioc_.run_one();
      } else if (Clock::now() < *deadline) {
        ran = ioc_.run_one_until(*deadline);
      } else {
        return false;
      }
      // Nothing left in flight that could complete it.
      if (ran == 0 && !done() && ioc_.stopped()) return false;
    }
    return true;
  }

  // Closes the TCP connection at once and lets the operations in flight finish (they fail
  // immediately), so none is left behind holding our buffers.
  void drop() {
    if (dropped_ || std::holds_alternative<std::monostate>(ws_)) return;
    dropped_ = true;
    with_ws([](auto& s) { beast::get_lowest_layer(s).close(); });
    ioc_.restart();
    for (int i = 0; i < 64 && ioc_.poll() > 0; ++i) {
    }
  }

  // Waits for one step of opening the connection; a step that does not finish in time drops
  // the connection.
  template <class T>
  std::optional<std::string> await(std::string_view step,
                                   const std::shared_ptr<Pending<T>>& pending,
                                   Clock::time_point deadline) {
    if (!run_until([&] { return pending->done; }, deadline)) {
      drop();
      return fmt::format("{}: timed out", step);
    }
    if (pending->ec) return fmt::format("{}: {}", step, pending->ec.message());
    return std::nullopt;
  }

 public:
  explicit BeastTransport(SocketBounds bounds) : bounds_(bounds) {}
  ~BeastTransport() override { drop(); }

  std::optional<std::string> open(const UpgradeTarget& t, const http::TrustStore& trust) {
    const auto deadline = Clock::now() + bounds_.connect;
    if (t.tls) {
      if (auto err = configure_trust(trust)) return err;
      ws_.emplace<TlsWs>(ioc_, tls_);
    } else {
      ws_.emplace<PlainWs>(ioc_);
    }

    tcp::resolver resolver(ioc_);
    auto resolved = std::make_shared<Pending<tcp::resolver::results_type>>();
    resolver.async_resolve(t.host, t.port,
                           [resolved](beast::error_code ec, tcp::resolver::results_type r) {
                             resolved->ec = ec;
                             resolved->value = std::move(r);
                             resolved->done = true;
                           });
    if (auto err = await("resolve " + t.host, resolved, deadline)) {
      resolver.cancel();
      return err;
    }

    auto connected = std::make_shared<Pending<>>();
    with_ws([&](auto& s) {
      beast::get_lowest_layer(s).async_connect(
          resolved->value, [connected](beast::error_code ec, const tcp::endpoint&) {
            connected->ec = ec;
            connected->done = true;
          });
    });
    if (auto err = await("connect", connected, deadline)) return err;

    if (auto* secure = std::get_if<TlsWs>(&ws_)) {
      auto& tls_stream = secure->next_layer();
      // SNI carries host names only; the certificate must match the host either way.
      if (!is_ip_address(t.host) &&
          !SSL_set_tlsext_host_name(tls_stream.native_handle(), t.host.c_str())) {
        drop();
        return "TLS setup: the host name cannot be sent";
      }
      tls_stream.set_verify_callback(ssl::host_name_verification(t.host));
      auto shaken = std::make_shared<Pending<>>();
      tls_stream.async_handshake(ssl::stream_base::client, [shaken](beast::error_code ec) {
        shaken->ec = ec;
        shaken->done = true;
      });
      if (auto err = await("TLS handshake", shaken, deadline)) return err;
    }

    auto upgraded = std::make_shared<Pending<websocket::response_type>>();
    with_ws([&](auto& s) {
      s.set_option(websocket::stream_base::decorator(
          [cookie = t.cookie, origin = t.origin](websocket::request_type& request) {
            namespace http = beast::http;
            request.erase(http::field::user_agent);
            request.set(http::field::connection, "Upgrade");
            request.set(http::field::cookie, cookie);
            request.set(http::field::origin, origin);
          }));
      s.read_message_max(bounds_.max_message_bytes);
      // Pings and pongs are frames too: a read waiting for a message reports them, so that
      // the stream's dead-peer detection sees the peer alive.
      s.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) control_seen_ = true;
      });
      s.async_handshake(upgraded->value, t.host_header, t.target, [upgraded](beast::error_code ec) {
        upgraded->ec = ec;
        upgraded->done = true;
      });
    });
    if (!run_until([&] { return upgraded->done; }, deadline)) {
      drop();
      return "upgrade: timed out";
    }
    if (upgraded->ec) {
      drop();
      const auto status = upgraded->value.result_int();
      if (status != 0 && status != 101) {
        return fmt::format("upgrade: {} (HTTP {})", upgraded->ec.message(), status);
      }
      return fmt::format("upgrade: {}", upgraded->ec.message());
    }
    return std::nullopt;
  }

  Received read(std::optional<Clock::time_point> limit) override {
    if (ended_) return *ended_;
    if (!usable()) return {Received::Kind::Failed, {}, "the connection is closed"};
    if (!read_pending_ && !read_ready_) {
      read_pending_ = true;
      with_ws([this](auto& stream) {
        // A fresh view of the emptied text: the buffer counts what it holds itself.
        read_buffer_.emplace(read_text_, bounds_.max_message_bytes);
        stream.async_read(*read_buffer_, [this](beast::error_code ec, std::size_t) {
          read_pending_ = false;
          read_result_ = ec;
          read_ready_ = true;
        });
      });
    }
    if (!run_until([this] { return read_ready_ || control_seen_; }, limit)) {
      return {Received::Kind::TimedOut};
    }
    if (!read_ready_) {
      control_seen_ = false;
      return {Received::Kind::Control};
    }
    control_seen_ = false;
    return take_read();
  }

  std::optional<std::string> write_text(std::string_view text) override {
    if (!ended_ && read_pending_) {
      // What has already arrived goes first: a channel the server has ended takes no write.
      ioc_.restart();
      ioc_.poll();
      if (read_ready_ && read_result_) ended_ = take_read();
    }
    if (ended_) return "write: " + describe_end(*ended_);
    if (!usable()) return "write: the connection is closed";
    write_buffer_.assign(text);
    auto written = std::make_shared<Pending<>>();
    with_ws([&](auto& stream) {
      stream.text(true);
      stream.async_write(asio::buffer(write_buffer_), [written](beast::error_code ec, std::size_t) {
        written->ec = ec;
        written->done = true;
      });
    });
    if (!run_until([&] { return written->done; }, Clock::now() + bounds_.write)) {
      drop();
      return "write: timed out";
    }
    if (written->ec) return fmt::format("write: {}", written->ec.message());
    return std::nullopt;
  }

  std::optional<std::string> ping() override {
    if (!usable()) return "ping: the connection is closed";
    auto pinged = std::make_shared<Pending<>>();
    with_ws([&](auto& stream) {
      stream.async_ping({}, [pinged](beast::error_code ec) {
        pinged->ec = ec;
        pinged->done = true;
      });
    });
    if (!run_until([&] { return pinged->done; }, Clock::now() + bounds_.write)) {
      drop();
      return "ping: timed out";
    }
    if (pinged->ec) return fmt::format("ping: {}", pinged->ec.message());
    return std::nullopt;
  }

  void close() override {
    if (!usable()) return;
    const bool open = with_ws([](auto& stream) { return stream.is_open(); });
    if (open) {
      auto closed = std::make_shared<Pending<>>();
      with_ws([&](auto& stream) {
        stream.async_close(websocket::close_reason{}, [closed](beast::error_code ec) {
          closed->ec = ec;
          closed->done = true;
        });
      });
      (void)run_until([&] { return closed->done; }, Clock::now() + bounds_.close);
    }
    drop();
  }

  bool is_open() const override {
    return usable() && with_ws([](const auto& stream) { return stream.is_open(); });
  }

 private:
  // The completed read as what it yields; an end of the channel is kept for every later read.
  Received take_read() {
    read_ready_ = false;
    const auto ec = read_result_;
    if (!ec) {
      const bool text = with_ws([](auto& stream) { return stream.got_text(); });
      Received received{text ? Received::Kind::Text : Received::Kind::Other};
      // The message is read straight into this text, which is handed on, not copied: a large
      // message is held once.
      if (text) received.text = std::move(read_text_);
      read_text_ = std::string();
      return received;
    }
    Received end{Received::Kind::Failed, {}, ec.message()};
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
      end.error = fmt::format("a push message was larger than the {} limit",
                              text::byte_size_text(bounds_.max_message_bytes));
    }
    if (ec == websocket::error::closed) {
      // The server's close frame: its code and reason say why.
      const auto reason = with_ws([](auto& stream) { return stream.reason(); });
      end =
          Received{Received::Kind::Close, std::string(reason.reason.data(), reason.reason.size())};
      if (reason.code != websocket::close_code::none) end.close_code = reason.code;
    }
    ended_ = end;
    return end;
  }

  std::optional<std::string> configure_trust(const http::TrustStore& trust) {
    beast::error_code ec;
    tls_.set_default_verify_paths(ec);  // without system CAs, only the ones below are trusted
    // The same trust anchors as the HTTP client, so a corporate or test CA works for both.
    if (trust.ca_file) {
      tls_.load_verify_file(*trust.ca_file, ec);
      if (ec) return fmt::format("TLS setup: SSL_CERT_FILE: {}", ec.message());
    }
    if (trust.ca_path) {
      tls_.add_verify_path(*trust.ca_path, ec);
      if (ec) return fmt::format("TLS setup: SSL_CERT_DIR: {}", ec.message());
    }
    tls_.set_verify_mode(ssl::verify_peer);
    return std::nullopt;
  }

  // Declared first so that it is destroyed last: the streams below hold references to it.
  asio::io_context ioc_{1};
  ssl::context tls_{ssl::context::tls_client};
  std::variant<std::monostate, PlainWs, TlsWs> ws_;
  SocketBounds bounds_;

  // What the read in flight fills; its dynamic buffer refuses to grow past the message bound.
  std::string read_text_;
  std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      read_buffer_;
  // The read in flight. It is not cancelled when a read times out: it completes on a later
  // call, so nothing received is lost and the stream stays in a defined state.
  bool read_pending_ = false;
  beast::error_code read_result_;
  bool read_ready_ = false;
  // How the channel ended, once a read has seen it.
  std::optional<Received> ended_;
  // A ping or pong arrived while the read was in flight (the control callback).
  bool control_seen_ = false;
  // Owned here so that a write given up on never points at freed memory.
  std::string write_buffer_;
  bool dropped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<PushTransport>, std::string> open_push_transport(
    const UpgradeTarget& target, const SocketBounds& bounds, const http::TrustStore& trust) {
  // Asio throws when a TLS context cannot be made: that is a failed connect like any other.
  try {
    auto transport = std::make_unique<BeastTransport>(bounds);
    if (auto failed = transport->open(target, trust)) return std::unexpected(std::move(*failed));
    return transport;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("connect: {}", e.what()));
  }
}

}  // namespace velmo::dxtrade::ws
