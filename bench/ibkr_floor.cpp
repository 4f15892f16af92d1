// The floor of an IB snapshot report: what no client can do faster on this gateway.
//
//   ibkr_floor --port P [--records FILE]
//
// Connects to the gateway, makes the handshake and asks, one after the other as velmo-cli's
// connect does, for the positions, all open orders and the account summary, and only drains
// the answers: it cuts the frames and looks at nothing but each frame's message id, to see the
// end markers. Then it writes FILE (the report another client printed) to standard output in
// one go: the records written once. Standard error gets one line, "drain_us N write_us N": the
// time from the TCP connect to the last end marker, and the time of the write. The process's
// own start-up is not in either figure; the bench script adds the real program's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <tws/requests.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ibkr/snapshots.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ibkr_floor: %s\n", what.c_str());
  std::exit(1);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::string("send: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads frames and returns once a frame with message id `until` has come (the handshake
// reply's first frame, which has no id, counts as id 0).
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {}

  void until(int message_id) {
    while (true) {
      while (buf_.size() - at_ >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + at_);
        const std::uint32_t len = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                  (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        if (buf_.size() - at_ - 4 < len) break;
        const char* payload = buf_.data() + at_ + 4;
        at_ += 4 + len;
        int id = 0;
        if (!first_) std::from_chars(payload, payload + len, id);
        first_ = false;
        if (id == message_id) return;
      }
      buf_.erase(0, at_);
      at_ = 0;
      char chunk[64 * 1024];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) die("the gateway closed the connection");
      if (n < 0) {
        if (errno == EINTR) continue;
        die(std::string("recv: ") + std::strerror(errno));
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t at_ = 0;
  bool first_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  const char* records_file = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (arg == "--records") {
      records_file = argv[i + 1];
    } else {
      die("usage: ibkr_floor --port P [--records FILE]");
    }
  }
  if (port <= 0) die("usage: ibkr_floor --port P [--records FILE]");
  std::string records;
  if (records_file != nullptr) {
    std::ifstream in(records_file, std::ios::binary);
    if (!in) die(std::string("cannot read ") + records_file);
    records.assign(std::istreambuf_iterator<char>(in), {});
  }

  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    die(std::string("connect: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Drain drain(fd);
  send_all(fd, tws::encode_handshake());
  drain.until(0);  // the server version
  send_all(fd, tws::frame_message(tws::encode_start_api(0)));
  drain.until(tws::in::kNextValidId);
  send_all(fd, tws::frame_message(tws::encode_req_positions()));
  drain.until(tws::in::kPositionEnd);
  send_all(fd, tws::frame_message(tws::encode_req_all_open_orders()));
  drain.until(tws::in::kOpenOrderEnd);
  auto summary = tws::encode_req_account_summary(9001, "All", velmo::ibkr::kAccountSummaryTags);
  if (!summary) die(summary.error().message());
  send_all(fd, tws::frame_message(*summary));
  drain.until(tws::in::kAccountSummaryEnd);
  const auto drained = std::chrono::steady_clock::now();

  std::string_view out = records;
  while (!out.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::string("write: ") + std::strerror(errno));
    }
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  const auto written = std::chrono::steady_clock::now();
  ::close(fd);

  using us = std::chrono::microseconds;
  std::fprintf(stderr, "drain_us %lld write_us %lld\n",
               static_cast<long long>(std::chrono::duration_cast<us>(drained - start).count()),
               static_cast<long long>(std::chrono::duration_cast<us>(written - drained).count()));
  return 0;
}
