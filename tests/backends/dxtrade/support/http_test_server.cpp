#include "http_test_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bounded_wait.h"

namespace velmo::testing {

namespace {

// Folds ASCII letters only, independent of the locale. It serves comparisons of header names and
// values; the recorded headers keep the client's spelling.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Strips spaces and tabs, the optional white space HTTP allows around a header value. The result
// is a view into the argument, so it lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Waits until `fd` is readable or the server stops; false when stopping.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // No time limit: a kept-alive connection may idle here until the client sends, hangs up or the
    // server stops.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Checked before `fd`, so stopping wins when both are ready. An error or hang-up on `fd` alone
    // counts as readable; the read that follows then reports it.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname tells
  // which. Without a listen call, connecting to it is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<TestCa> TestCa::make() {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir_template[] = "/tmp/velmo-tls-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return nullptr;
  // The object owns the directory before the commands run, so a failing command returns null and
  // still removes the directory.
  std::unique_ptr<TestCa> ca(new TestCa(dir_template));
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  // The steps are chained with &&, so the first failure gives a non-zero exit status. The CA comes
  // first because it signs the server certificate, whose subjectAltName carries the IP address
  // that clients compare with the host they dialled.
  const std::string commands = fmt::format(
      "(cd {0} && openssl req -x509 {1} -keyout ca.key -out ca.pem -subj /CN=velmo-test-ca && "
      "openssl req -x509 -CA ca.pem -CAkey ca.key {1} -keyout server.key -out server.pem "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-addext basicConstraints=critical,CA:FALSE) >/dev/null 2>&1",
      ca->dir_, ec);
  if (std::system(commands.c_str()) != 0) return nullptr;
  return ca;
}

TestCa::~TestCa() { std::system(fmt::format("rm -rf {}", dir_).c_str()); }

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : headers) names.push_back(n);
  return names;
}

std::vector<std::string> RecordedRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

HttpTestServer::HttpTestServer(std::optional<TlsFiles> tls) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded before the key, which lets OpenSSL reject a key that does not
    // belong to it.
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("cannot load the test server's certificate");
    }
    tls_context_ = ctx;
    // SSL_write has no MSG_NOSIGNAL: a client that hangs up must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last: the thread uses the listening socket, the stop descriptor and the TLS context,
  // so these must be set by now.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  // An eventfd takes exactly eight bytes per write. Its counter then stays above zero, which keeps
  // it readable for all polling threads at once.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  velmo::test::join_within(acceptor_, "the HTTP test server's acceptor to stop");
  // The acceptor has ended, so nobody adds connections any more.
  for (auto& t : connections_) {
    velmo::test::join_within(t, "an HTTP test server connection to end");
  }
  ::close(listen_fd_);
  ::close(stop_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string HttpTestServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_context_ != nullptr ? "https" : "http", port_);
}

void HttpTestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpTestServer::set_fault(Fault fault, std::chrono::milliseconds trickle_interval) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  trickle_interval_ = trickle_interval;
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// `count` is a total since the server started, not a number of new requests. A total already
// reached returns at once; on time-out the result is the condition's last value.
bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpTestServer::accept_loop() {
  int next_connection = 0;
  while (wait_readable(listen_fd_, stop_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int id = next_connection++;
    // No lock is needed for this vector: the acceptor alone appends to it, and the destructor
    // reads it after joining the acceptor.
    connections_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

void HttpTestServer::serve(int fd, int connection) {
  SSL* ssl = nullptr;
  // SSL_set_fd leaves the descriptor with the caller, so both the SSL object and the socket are
  // released here. Each way out of this method has to call it once.
  auto finish = [&] {
    if (ssl != nullptr) SSL_free(ssl);
    ::close(fd);
  };
  if (tls_context_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(ssl, fd);
    // A client that refuses our certificate ends the handshake here.
    if (SSL_accept(ssl) != 1) {
      finish();
      return;
    }
  }
  std::string buffer;
  char chunk[4096];
  auto fill = [&]() -> bool {
    // Decrypted bytes may already wait inside the SSL object, where poll cannot see them; waiting
    // on the socket then could block for good.
    if ((ssl == nullptr || SSL_pending(ssl) == 0) && !wait_readable(fd, stop_fd_)) return false;
    const auto n = ssl != nullptr ? static_cast<ssize_t>(SSL_read(ssl, chunk, sizeof chunk))
                                  : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  auto send_all = [&](std::string_view data) -> bool {
    if (ssl == nullptr) return write_all(fd, data);
    return SSL_write(ssl, data.data(), static_cast<int>(data.size())) ==
           static_cast<int>(data.size());
  };
  for (int on_connection = 0;; ++on_connection) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        finish();
        return;
      }
    }
    RecordedRequest request;
    request.connection = connection;
    // The four extra characters are the CRLF CRLF itself, so the last header line keeps its line
    // end for the parser below.
    request.raw_head = buffer.substr(0, head_end + 4);
    std::string_view head(request.raw_head);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last space. For "GET /x?a=b HTTP/1.1" these are at
    // 3 and 10, which gives the 6 characters "/x?a=b".
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t content_length = 0;
    bool client_closes = false;
    // The last header line ends at head_end, so the position after it is head_end + 2 and the loop
    // stops. A request without headers starts there and skips the loop.
    for (std::size_t pos = line_end + 2; pos < head_end;) {
      auto next = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::string value(colon == std::string_view::npos ? "" : trim(line.substr(colon + 1)));
      if (lower(name) == "content-length")
        content_length = std::strtoul(value.c_str(), nullptr, 10);
      if (lower(name) == "connection" && lower(value) == "close") client_closes = true;
      request.headers.emplace_back(std::move(name), std::move(value));
      pos = next + 2;
    }
    buffer.erase(0, head_end + 4);
    while (buffer.size() < content_length) {
      if (!fill()) {
        finish();
        return;
      }
    }
    request.body = buffer.substr(0, content_length);
    // Bytes past the body stay in the buffer as the start of the next request on this connection.
    buffer.erase(0, content_length);

    // Recorded before the handler runs, so a test can see a request whose answer it holds back.
    Handler handler;
    Fault fault;
    std::chrono::milliseconds trickle_interval;
    {
      // Handler and fault are copied so that the handler runs without the lock. It may block, or
      // call requests() itself, while other threads go on.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
      fault = fault_;
      trickle_interval = trickle_interval_;
    }
    arrived_.notify_all();
    // on_connection counts from 0, so 1 is the second request; the first one was answered
    // normally.
    if (fault == Fault::kCloseAfterRequest ||
        (fault == Fault::kCloseSecondRequestOfConnection && on_connection == 1)) {
      finish();
      return;
    }
    if (fault == Fault::kCutHeaders) {
      (void)send_all("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
      finish();
      return;
    }
    ScriptedResponse response = handler ? handler(request) : ScriptedResponse{};

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    out += fmt::format("Content-Length: {}\r\n\r\n", response.body.size());
    out += response.body;
    if (fault == Fault::kTrickle) {
      // One byte at a time until the client gives up or the server stops.
      for (char byte : out) {
        pollfd stop{stop_fd_, POLLIN, 0};
        // poll doubles as the pause between bytes: 0 means the interval passed, anything else ends
        // the answer. At 50 ms, 60 bytes take about 3 seconds.
        if (::poll(&stop, 1, static_cast<int>(trickle_interval.count())) != 0 ||
            !send_all(std::string_view(&byte, 1))) {
          break;
        }
      }
      finish();
      return;
    }
    if (!send_all(out) || client_closes) {
      finish();
      return;
    }
  }
}

}  // namespace velmo::testing
