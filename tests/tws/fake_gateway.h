// A tiny in-test TWS gateway on 127.0.0.1 (port 0): accepts one connection and runs a script
// on its own thread. Enough for the client's socket tests; the full simulated gateway lives in
// sim/. Every read has a deadline so a script can never hang a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tws/answers.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>
#include <tws/message_ids.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"

namespace tws::testing {

using namespace std::chrono_literals;

using Fields = std::vector<std::string>;

class FakeSession {
 public:
  explicit FakeSession(int fd) : fd_(fd), frames_(FrameReader::for_server()) {}
  ~FakeSession() { close(); }

  /// The next message's fields; std::nullopt at end-of-file, error or time-out.
  std::optional<Fields> read_message(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto f = frames_.next();
      if (!f) return std::nullopt;
      if (*f) {
        Fields out;
        FieldReader r(**f);
        while (!r.at_end()) {
          auto field = r.read_string();
          if (!field) {
            ADD_FAILURE() << "the client sent a message the fake cannot read: "
                          << field.error().message();
            return std::nullopt;
          }
          out.push_back(std::move(*field));
        }
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      frames_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  /// Reads "API\0" + the version range frame; returns the range text.
  std::optional<std::string> read_handshake() {
    auto m = read_message();
    if (!m || m->size() != 1) return std::nullopt;
    return (*m)[0];
  }

  /// Reads messages until one with message id `id` (others are skipped).
  std::optional<Fields> expect(int id, std::chrono::milliseconds timeout = 5000ms) {
    while (auto m = read_message(timeout)) {
      if (!m->empty() && (*m)[0] == std::to_string(id)) return m;
    }
    return std::nullopt;
  }

  void send_raw(std::string_view bytes) {
    if (fd_ < 0) return;
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void send(std::string_view payload) { send_raw(frame_message(payload)); }
  void send(const IncomingMessage& m) { send(encode_message(m)); }

  /// The normal start: handshake, server version 176, START_API, MANAGED_ACCTS, NEXT_VALID_ID.
  /// Returns the START_API fields.
  std::optional<Fields> accept_client(int next_valid_id = 101, std::vector<std::string> accounts = {
                                                                   "DU1234567", "DU7654321"}) {
    if (!read_handshake()) return std::nullopt;
    send(encode_server_hello({176, "20250102 09:30:00 EST"}));
    auto start = read_message();
    if (!start) return std::nullopt;
    send(ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""});
    send(encode_managed_accounts(ManagedAccounts{std::move(accounts)}, true));
    send(NextValidId{next_valid_id});
    return start;
  }

  /// Waits until the client closes its end (or the time-out).
  void wait_for_close(std::chrono::milliseconds timeout = 10000ms) {
    while (read_message(timeout)) {
    }
  }

  /// Closes with a TCP reset (SO_LINGER 0) instead of an orderly end-of-file.
  void abort_with_reset() {
    if (fd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

  void close() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  FrameReader frames_;
};

class FakeGateway {
 public:
  explicit FakeGateway(std::function<void(FakeSession&)> script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      throw std::runtime_error("fake gateway: bind/listen failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      FakeSession session(fd);
      script(session);
    });
  }
  ~FakeGateway() {
    velmo::test::join_within(thread_, "the fake gateway's script to finish");
    ::close(listen_fd_);
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }
  /// Waits for the script to finish.
  void join() { velmo::test::join_within(thread_, "the fake gateway's script to finish"); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tws::testing
