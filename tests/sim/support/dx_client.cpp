/*
 * Drives a local server over HTTP and WebSocket, hiding the asynchronous calls behind blocking
 * functions that run a private io_context. http_exchange opens a new connection for each request,
 * and log_in chains two exchanges, carrying the cookies of the first into the second. PushClient
 * keeps one io_context and stream across calls, so connect has to succeed before read or write can
 * work. The messages it reads can go to AtmosphereReader, which joins and cuts them by their
 * length prefixes.
 */
#include "dx_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>

namespace velmo::sim::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
// Makes each awaited operation return its error code as a tuple element instead of throwing, so
// failures can be turned into text.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::address_v4::loopback(), port};
}

// The reference parameters live in http_exchange's frame, which stays alive until its io.run()
// returns. The expiry is renewed before connect, write and read, so with a 10 s timeout the whole
// exchange may take up to about 30 s.
asio::awaitable<void> exchange(beast::tcp_stream& stream, std::uint16_t port,
                               http::request<http::string_body>& request, HttpAnswer& answer,
                               std::chrono::milliseconds timeout) {
  stream.expires_after(timeout);
  if (auto [ec] = co_await stream.async_connect(loopback(port), kNoThrow); ec) {
    answer.error = "connect: " + ec.message();
    co_return;
  }
  stream.expires_after(timeout);
  if (auto [ec, n] = co_await http::async_write(stream, request, kNoThrow); ec) {
    answer.error = "write: " + ec.message();
    co_return;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Allows bodies up to 16 * 2^20 = 16777216 bytes; a larger one ends the read with an error.
  parser.body_limit(16 << 20);
  stream.expires_after(timeout);
  if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow); ec) {
    answer.error = "read: " + ec.message();
    co_return;
  }
  const auto& response = parser.get();
  // Reached only after the whole response has been read, so a nonzero status means headers and
  // body are complete too.
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  answer.body = response.body();
}

}  // namespace

// Names compare without regard to case, and the first match wins. Use set_cookies for Set-Cookie,
// which may occur several times.
std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [n, value] : headers) {
    if (beast::iequals(n, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpAnswer::set_cookies() const {
  std::vector<std::string> out;
  for (const auto& [n, value] : headers) {
    if (beast::iequals(n, "Set-Cookie")) out.push_back(value);
  }
  return out;
}

HttpAnswer http_exchange(std::uint16_t port, const std::string& method, const std::string& target,
                         const Headers& headers, const std::optional<std::string>& body,
                         std::chrono::milliseconds timeout) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.insert(http::field::host, "127.0.0.1:" + std::to_string(port));
  // insert keeps repeated names as separate fields, where set would replace the earlier one.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.insert(http::field::connection, "close");
  if (body) {
    request.body() = *body;
    // Sets Content-Length from the body, so it must follow the assignment.
    request.prepare_payload();
  }
  asio::io_context io;
  beast::tcp_stream stream(io);
  HttpAnswer answer;
  asio::co_spawn(io, exchange(stream, port, request, answer, timeout), asio::detached);
  io.run();  // every step above is bounded by the stream's expiry
  return answer;
}

void Cookies::merge(const HttpAnswer& answer) {
  for (const std::string& line : answer.set_cookies()) {
    // For "sid=a=b; Path=/" the pair is "sid=a=b". The split at the first '=' gives name "sid" and
    // value "a=b". A later cookie of the same name replaces the value, and a line without '='
    // before the first ';' is ignored.
    const std::string pair = line.substr(0, line.find(';'));
    const auto eq = pair.find('=');
    if (eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
}

std::string Cookies::header() const {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

// Plain text search, not HTML parsing: the content attribute must come after name="csrf", and
// double quotes are required. Returns an empty string when either marker is absent.
std::string csrf_token_of(const std::string& page) {
  const auto meta = page.find("name=\"csrf\"");
  if (meta == std::string::npos) return "";
  const auto content = page.find("content=\"", meta);
  if (content == std::string::npos) return "";
  // 9 is the length of content=" including the opening quote.
  const auto start = content + 9;
  return page.substr(start, page.find('"', start) - start);
}

// The page is fetched first because its cookies go out with the login request. The login is posted
// even if that fetch failed, so check both page and login in the result.
WebSession log_in(std::uint16_t port, const std::string& username, const std::string& password) {
  WebSession session;
  session.page = http_exchange(port, "GET", "/", {{"Accept", "text/html"}});
  session.cookies.merge(session.page);
  session.csrf_token = csrf_token_of(session.page.body);
  const std::string body = "{\"password\":\"" + password + "\",\"username\":\"" + username + "\"}";
  session.login = http_exchange(
      port, "POST", "/api/auth/login",
      {{"Content-Type", "application/json; charset=UTF-8"}, {"Cookie", session.cookies.header()}},
      body);
  session.cookies.merge(session.login);
  return session;
}

// The Content-Type parameter is URL-encoded: it decodes to "text/x-gwt-rpc; charset=UTF-8".
std::string push_channel_target() {
  return "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
         "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
         "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
         "&sessionState=dx-new&guest-mode=false";
}

// io is declared before ws because ws is built on it and must be destroyed first.
struct PushClient::State {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;

  /// Runs the started operation until `done` or the deadline; on the deadline the socket is
  /// cancelled and the operation finishes with an error. Returns whether it finished in time.
  bool run(const bool& done, std::chrono::milliseconds timeout) {
    // An io_context that ran out of work stays stopped, and would return at once without this
    // restart.
    io.restart();
    io.run_for(timeout);
    if (done) return true;
    // After the cancel the context runs again until the handler has been called. The handlers
    // write to locals of read and write, so returning earlier would leave them with dangling
    // references.
    beast::get_lowest_layer(ws).cancel();
    io.restart();
    io.run();
    return false;
  }
};

PushClient::PushClient() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
PushClient::~PushClient() = default;

std::optional<std::string> PushClient::connect(std::uint16_t port, const std::string& cookie_header,
                                               std::chrono::milliseconds timeout) {
  auto& ws = state_->ws;
  std::optional<std::string> error;
  bool done = false;
  auto steps = [&]() -> asio::awaitable<void> {
    // One expiry covers both the TCP connect and the upgrade, unlike exchange, which renews it for
    // each step.
    beast::get_lowest_layer(ws).expires_after(timeout);
    if (auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(loopback(port), kNoThrow);
        ec) {
      error = "connect: " + ec.message();
      co_return;
    }
    // The decorator stays stored in the stream after connect returns, so it holds its own copy of
    // the cookie header.
    ws.set_option(websocket::stream_base::decorator([cookie_header](websocket::request_type& r) {
      r.set(http::field::cookie, cookie_header);
    }));
    websocket::response_type response;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (auto [ec] = co_await ws.async_handshake(response, host, push_channel_target(), kNoThrow);
        ec) {
      error =
          "upgrade: " + ec.message() + " (status " + std::to_string(response.result_int()) + ")";
      co_return;
    }
    // Otherwise the expiry set for connecting would still apply to later reads and writes, whose
    // deadlines come from State::run.
    beast::get_lowest_layer(ws).expires_never();
  };
  asio::co_spawn(state_->io, steps(), [&](std::exception_ptr) { done = true; });
  state_->io.restart();
  state_->io.run();  // bounded by the expiry set above
  if (!done) return "did not finish";
  return error;
}

PushClient::Read PushClient::read(std::chrono::milliseconds timeout) {
  Read result;
  bool done = false;
  beast::error_code error;
  // async_read appends to the buffer, so the previous message has to be cleared first.
  state_->buffer.clear();
  state_->ws.async_read(state_->buffer, [&](beast::error_code ec, std::size_t) {
    error = ec;
    done = true;
  });
  if (!state_->run(done, timeout)) {
    result.timed_out = true;
    return result;
  }
  if (error) {
    // Any read error counts as closed, not only a clean close by the server. One of text, closed
    // and timed_out is set per call.
    result.closed = true;
    return result;
  }
  result.text = beast::buffers_to_string(state_->buffer.data());
  return result;
}

bool PushClient::write(const std::string& text, std::chrono::milliseconds timeout) {
  bool done = false;
  beast::error_code error;
  state_->ws.text(true);
  // asio::buffer only refers to the text; it stays valid because run does not return before the
  // handler has been called.
  state_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    error = ec;
    done = true;
  });
  return state_->run(done, timeout) && !error;
}

// "5|hello" gives length 5 and message "hello"; "|x" and "a5|x" give nothing. The length is not
// compared with the message, which may be shorter or run on into further frames; feed relies on
// that.
std::optional<Framed> unframe(const std::string& text) {
  const auto bar = text.find('|');
  if (bar == std::string::npos || bar == 0) return std::nullopt;
  for (std::size_t i = 0; i < bar; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  return Framed{std::stoul(text.substr(0, bar)), text.substr(bar + 1)};
}

// The lead byte tells how many continuation bytes follow, each adding 6 bits. C3 A9 gives (3 << 6)
// | 0x29 = 0xE9, one unit; F0 9F 98 80 gives 0x1F600, above 0xFFFF, so a surrogate pair of two
// units.
std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t code_point = c;
    std::size_t extra = 0;
    if (c >= 0xF0) {
      code_point = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      code_point = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      code_point = c & 0x1F;
      extra = 1;
    }
    for (std::size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    units += code_point > 0xFFFF ? 2 : 1;
    i += extra + 1;
  }
  return units;
}

// Feeding "5|hel" returns nothing, as 3 units are fewer than 5. Feeding "lo3|abc" next makes
// pending_ "5|hello3|abc", which yields "hello", then "abc", and leaves it empty. Even the length
// prefix may be split between calls.
std::vector<std::string> AtmosphereReader::feed(const std::string& text) {
  pending_ += text;
  std::vector<std::string> out;
  for (;;) {
    const auto framed = unframe(pending_);
    if (!framed) break;
    // The bytes of the first `length` UTF-16 code units of the message.
    std::size_t bytes = 0;
    while (bytes < framed->message.size() &&
           utf16_length(framed->message.substr(0, bytes)) < framed->length) {
      ++bytes;
      // Steps over continuation bytes so that a cut never falls inside a character.
      while (bytes < framed->message.size() &&
             (static_cast<unsigned char>(framed->message[bytes]) & 0xC0) == 0x80) {
        ++bytes;
      }
    }
    // The loop above also ends when the bytes run out. pending_ is then left untouched, prefix
    // included, so the next call can measure again.
    if (utf16_length(framed->message.substr(0, bytes)) < framed->length) break;  // more to come
    out.push_back(framed->message.substr(0, bytes));
    pending_ = framed->message.substr(bytes);
  }
  return out;
}

}  // namespace velmo::sim::testing
