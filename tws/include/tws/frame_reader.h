// FrameReader: cuts the TWS API byte stream into length-prefixed frames.
//
// Boundary owned: bytes off a socket -> frame payloads. Every message in both directions is a
// 4-byte big-endian length N followed by N payload bytes. Reads may
// deliver partial frames or several at once; the reader keeps the partial tail across feeds.
// A length above kMaxFrameLength (0xFFFFFF) means the stream is corrupt: the reader reports an
// error and stays failed (the connection must be closed). Used by the client and by a server
// (the simulated gateway), which first expects the 4 bytes "API\0" (for_server()).
#pragma once

#include <tws/error.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tws {

/// Largest payload length accepted (16 MiB - 1), the platform's own limit.
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;

class FrameReader {
 public:
  /// A reader for the client side: frames start at the first byte.
  FrameReader() = default;

  /// A reader for the server side: the stream must start with the 4 bytes "API\0" (the
  /// handshake prefix), then frames follow (the first one is the version range text).
  static FrameReader for_server();

  /// Appends bytes read from the socket. Invalidates views returned by next().
  void feed(std::string_view bytes);

  /// Room for at least `at_least` more bytes at the end of what is buffered, for a read from the
  /// socket straight into the reader (no copy on the way); commit() then adds the bytes the read
  /// wrote. Invalidates views returned by next(), as feed() does.
  std::span<char> room(std::size_t at_least);
  /// Adds the first `n` bytes of the last room() (n at most its size) to what is buffered.
  void commit(std::size_t n) noexcept;

  /// The next complete frame's payload, or std::nullopt when more bytes are needed.
  /// The view stays valid until the next feed(). An oversize length (or, for a server reader,
  /// a stream not starting with "API\0") is an ErrorKind::Protocol error; the reader then
  /// stays failed and returns the same error on every call.
  Expected<std::optional<std::string_view>> next();

  /// Bytes received but not yet returned as frames.
  std::size_t buffered() const noexcept { return end_ - pos_; }
  bool failed() const noexcept { return failed_.has_value(); }

 private:
  /// Drops the consumed bytes and makes room for `more`; the buffer then holds at most one
  /// partial frame plus the new bytes.
  void make_room(std::size_t more);

  // The bytes [pos_, end_) of buf_ (capacity_ bytes) are buffered, not yet returned.
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool expect_api_prefix_ = false;
  std::optional<Error> failed_;
};

}  // namespace tws
