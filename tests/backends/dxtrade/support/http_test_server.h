#pragma once
// A small HTTP/1.1 server for the DXtrade client tests. It binds 127.0.0.1 on a free port,
// records every request byte for byte (request line, headers in wire order, body) and answers
// with whatever the test's handler returns. Connections are kept alive, so a client's
// connection reuse is exercised too.

#include <atomic>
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
#include <utility>
#include <vector>

namespace velmo::testing {

struct RecordedRequest {
  /// Everything up to and including the blank line that ends the headers.
  std::string raw_head;
  std::string method;
  /// The request target as sent ("/api/auth/login", "/x?a=b").
  std::string target;
  /// Header lines as (name, value) in wire order, exactly as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The connection it came on (0, 1, ...), to see connection reuse.
  int connection = 0;

  /// Names of the headers in wire order.
  std::vector<std::string> header_names() const;
  /// Values of every header called `name` (exact spelling).
  std::vector<std::string> values(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  /// Header lines sent as given (several Set-Cookie allowed); Content-Length is added.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Ways the server misbehaves, for the client's fault handling. A fault applies to every
/// request from the moment it is set.
enum class Fault {
  kNone,
  /// Reads the whole request, records it, and closes the connection without answering.
  kCloseAfterRequest,
  /// Answers the first request of each connection (kept alive), then reads the second one,
  /// records it and closes without answering: a pooled connection that dies under the client.
  kCloseSecondRequestOfConnection,
  /// Sends the answer one byte every `trickle_interval`, however long that takes.
  kTrickle,
  /// Sends the status line and one header line, then closes before the blank line that ends
  /// the header block.
  kCutHeaders,
};

/// A port on 127.0.0.1 that nobody listens on (bound, read and released again).
std::uint16_t closed_port();

/// The bytes of a file (an encoded fixture body); empty when it cannot be read.
std::string read_file(const std::string& path);

/// A certificate chain and key in PEM files, for a server that speaks TLS.
struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

/// A throw-away CA and a server certificate for 127.0.0.1 (made with the openssl command) in a
/// fresh directory, removed again with the object.
class TestCa {
 public:
  /// None when openssl cannot make them.
  static std::unique_ptr<TestCa> make();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  std::string ca_file() const { return dir_ + "/ca.pem"; }
  TlsFiles server() const { return {dir_ + "/server.pem", dir_ + "/server.key"}; }

 private:
  explicit TestCa(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

class HttpTestServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  /// Starts listening on 127.0.0.1 with a port chosen by the system. Answers 200 with an empty
  /// body until a handler is set. With `tls`, every connection starts with a TLS handshake.
  explicit HttpTestServer(std::optional<TlsFiles> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" ("https://..." with TLS).
  std::string base_url() const;

  void set_handler(Handler handler);
  void set_fault(Fault fault, std::chrono::milliseconds trickle_interval = {});
  /// Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  /// Waits until at least `count` requests have arrived or `timeout` has passed.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);

  void* tls_context_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  Handler handler_;
  Fault fault_ = Fault::kNone;
  std::chrono::milliseconds trickle_interval_{};
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace velmo::testing
