// The TCP socket of one client connection (see transport.h).
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace tws::detail {

namespace {

// One read's frames are queued before the reader waits for its callers (see wake_readers):
// 16 KiB (about a dozen open orders) keeps that batch, and what waits unread, small; the
// socket buffer holds the rest meanwhile. Larger reads measured slower: the caller then waits
// longer for each batch while the reader decodes it.
constexpr std::size_t kReadBytes = 16 * 1024;
// Measured with a 10k-order snapshot on the simulated gateway: the default buffer, grown by the
// system as it goes, made a 10k + 10k `velmo-cli status` about 10 % slower.
constexpr int kReceiveBufferBytes = 4 << 20;

// Owns the socket during one pass of the loop in tcp_connect, so each `continue` closes it before
// the next address is tried. release() leaves -1 behind, which the destructor skips.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer to the text (maybe not buf).
  return std::string(strerror_r(err, buf, sizeof buf));
}

Expected<int> tcp_connect(std::string_view host, int port, std::chrono::milliseconds timeout) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  if (port <= 0 || port > 65535) {
    return fail(ErrorKind::Connect, "connect to " + where + ": invalid port");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string host_s(host);
  const std::string port_s = std::to_string(port);
  if (const int rc = ::getaddrinfo(host_s.c_str(), port_s.c_str(), &hints, &list); rc != 0) {
    return fail(ErrorKind::Connect, "connect to " + where + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  std::string last_error = "no address";
  int last_errno = 0;  // of the last address tried; 0 for a time-out
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Fd s{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (s.fd < 0) {
      last_errno = errno;
      last_error = os_error_text(last_errno);
      continue;
    }
    // A receive buffer of kReceiveBufferBytes from the start (set before the connect, so the
    // window the handshake announces allows for it): a snapshot of thousands of orders then
    // streams in without the gateway waiting for the window to open, and without the reader
    // doing the gateway's sending for it as each read opens the window (a hint: the system
    // may cap it).
    const int receive_buffer = kReceiveBufferBytes;
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    int rc = ::connect(s.fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s.fd, POLLOUT, 0};
      do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        last_errno = 0;
        last_error = "timed out after " + std::to_string(timeout.count()) + " ms";
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_errno = err;
        last_error = os_error_text(err);
        continue;
      }
    } else if (rc != 0) {
      last_errno = errno;
      last_error = os_error_text(last_errno);
      continue;
    }
    const int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s.release();
  }
  return unexpected<Error>(
      Error(ErrorKind::Connect, "connect to " + where + ": " + last_error)
          .with_link(last_errno == ECONNREFUSED ? LinkEnd::Refused : LinkEnd::None));
}

Expected<void> Transport::send_raw(std::string_view bytes) {
  // Callers may hold the registry lock here (registry lock -> write lock, never the reverse).
  std::lock_guard lock(write_mu_);
  // Loaded under the lock that close() also takes, so the descriptor cannot be closed, and its
  // number reused, in the middle of a write.
  const int fd = fd_.load();
  if (fd < 0 || closing_.load()) {
    return fail(ErrorKind::Disconnected, "not connected: the connection is closed");
  }
  std::size_t off = 0;
  // send may take only part of the bytes: if it accepts 60 of 100, off becomes 60 and the next
  // call offers the other 40.
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Io, "write: " + os_error_text(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<void> Transport::send(std::string_view payload) {
  return send_raw(frame_message(payload));
}

// Takes no write lock, because a writer blocked in send holds it and this call is what wakes that
// writer. The flag is set first, so writers that arrive later get Disconnected.
void Transport::shut_down() {
  closing_.store(true);
  if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Transport::close() {
  std::lock_guard lock(write_mu_);
  // Swapping in -1 makes a second call harmless, as when the destructor follows an explicit
  // close().
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

Transport::ReadEnd Transport::read_frames(
    const std::function<bool(std::string_view payload, std::string& reason)>& on_frame,
    const std::function<void()>& on_drained, const Wake& wake) {
  FrameReader frames;
  // The socket is read straight into the frame reader's buffer, kReadBytes at a time.
  ReadEnd end;
  while (true) {
    if (const auto until = wake.wake_at ? wake.wake_at() : std::nullopt) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      pollfd p{fd_.load(), POLLIN, 0};
      const int ready =
          left.count() <= 0
              ? 0
              : ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (std::chrono::steady_clock::now() >= *until && !wake.on_wake(end.reason)) return end;
        continue;
      }
      // Ready, or a failed poll: the read below tells which.
    }
    const std::span<char> room = frames.room(kReadBytes);
    const ssize_t n = ::recv(fd_.load(), room.data(), std::min(room.size(), kReadBytes), 0);
    if (n == 0) {
      end.eof = true;
      return end;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      end.read_errno = errno;
      return end;
    }
    frames.commit(static_cast<std::size_t>(n));
    while (true) {
      auto frame = frames.next();
      if (!frame) {
        end.reason = frame.error().message();
        return end;
      }
      if (!*frame) break;
      if (!on_frame(**frame, end.reason)) return end;
    }
    on_drained();
  }
}

}  // namespace tws::detail
