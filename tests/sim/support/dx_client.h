// A minimal web client for tests of the simulated DXtrade server, on Beast: one HTTP exchange
// per connection, a cookie map like a browser's, and a push-channel client. Every operation is
// bounded by a deadline; nothing here blocks without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::sim::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;  // 0: no answer (connection failed or closed)
  Headers headers;
  std::string body;
  std::string error;  // why there is no answer

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> set_cookies() const;
};

/// One request on a new connection to 127.0.0.1:port, headers sent in the given order.
HttpAnswer http_exchange(std::uint16_t port, const std::string& method, const std::string& target,
                         const Headers& headers = {},
                         const std::optional<std::string>& body = std::nullopt,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Cookies by name, updated from Set-Cookie lines (attributes dropped).
struct Cookies {
  std::map<std::string, std::string> values;
  void merge(const HttpAnswer& answer);
  std::string header() const;  // "a=1; b=2"
};

/// The login page, the CSRF token on it and a JSON login, as a browser does them.
struct WebSession {
  Cookies cookies;
  std::string csrf_token;
  HttpAnswer page;
  HttpAnswer login;
};
WebSession log_in(std::uint16_t port, const std::string& username, const std::string& password);

/// The value of content="..." in the page's <meta name="csrf" ...>.
std::string csrf_token_of(const std::string& page);

/// The target of the push channel, with the query the web client sends.
std::string push_channel_target();

/// A push-channel client (WebSocket over plain TCP).
class PushClient {
 public:
  PushClient();
  ~PushClient();
  PushClient(const PushClient&) = delete;
  PushClient& operator=(const PushClient&) = delete;

  /// Connects and upgrades with `cookie_header`; the error text when that fails (it names
  /// the answer's status when the server refused the upgrade).
  std::optional<std::string> connect(std::uint16_t port, const std::string& cookie_header,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  struct Read {
    std::optional<std::string> text;  // a text message
    bool closed = false;              // the server closed the channel (or it broke)
    bool timed_out = false;
  };
  Read read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Sends one text message; false when that fails.
  bool write(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One Atmosphere message: "<length>|<message>" with the length in UTF-16 code units.
struct Framed {
  std::size_t length = 0;
  std::string message;
};
/// Splits a WebSocket message that holds exactly one framed message; nothing when it does not.
std::optional<Framed> unframe(const std::string& text);
/// The UTF-16 length of UTF-8 text, counted by decoding it.
std::size_t utf16_length(const std::string& utf8);

/// Follows the length markers across WebSocket messages, as a reader of the platform's
/// framing must: a message cut over two WebSocket messages comes out whole, and a "|" inside a
/// message does not cut it.
class AtmosphereReader {
 public:
  /// Adds one WebSocket message; returns the messages it completed.
  std::vector<std::string> feed(const std::string& text);
  /// What is held while waiting for the rest of a message.
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace velmo::sim::testing
