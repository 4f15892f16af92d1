// Transport: the TCP socket of one client connection.
//
// Boundary owned: bytes on the socket <-> frame payloads. One reader (the client's reader
// thread, in read_frames) and any number of writers, serialized by the write lock; a frame is
// always written whole. Errors keep the operating system's own words ("Connection refused").
#pragma once

#include <tws/error.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tws::detail {

/// The operating system's text for an errno value.
std::string os_error_text(int err);

/// TCP connect to host:port with a bound; the socket is blocking, TCP_NODELAY, close-on-exec.
Expected<int> tcp_connect(std::string_view host, int port, std::chrono::milliseconds timeout);

class Transport {
 public:
  /// Takes ownership of a connected socket.
  explicit Transport(int fd) : fd_(fd) {}
  ~Transport() { close(); }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  /// Writes one frame (length prefix + payload). Fails with ErrorKind::Disconnected once the
  /// socket is shut down.
  Expected<void> send(std::string_view payload);
  /// Writes bytes as they are (the handshake prefix).
  Expected<void> send_raw(std::string_view bytes);

  /// Shuts the socket down in both directions: the blocked read returns and every later write
  /// fails. The descriptor stays open until close().
  void shut_down();
  /// Closes the descriptor; call once the reader has ended.
  void close();

  /// How the read loop ended: the peer closed (eof), a read failed (read_errno), or `reason`
  /// (a corrupt byte stream, or what the frame handler said when it stopped the loop).
  struct ReadEnd {
    bool eof = false;
    int read_errno = 0;
    std::string reason;
  };
  /// The reader's loop: reads, cuts frames and hands each payload to `on_frame`, until
  /// on_frame returns false (after setting the reason), the peer closes, a read fails or the
  /// byte stream is corrupt. `on_drained` runs once the frames of one read are handed over,
  /// before the next read (which may block).
  /// `wake_at` (when given) says before each read until when it may wait for bytes; when that
  /// time passes with nothing to read, `on_wake` runs, and stops the loop by returning false
  /// (after setting the reason).
  struct Wake {
    std::function<std::optional<std::chrono::steady_clock::time_point>()> wake_at;
    std::function<bool(std::string& reason)> on_wake;
  };
  ReadEnd read_frames(
      const std::function<bool(std::string_view payload, std::string& reason)>& on_frame,
      const std::function<void()>& on_drained, const Wake& wake = {});

 private:
  std::atomic<int> fd_;
  std::atomic<bool> closing_{false};
  std::mutex write_mu_;
};

}  // namespace tws::detail
