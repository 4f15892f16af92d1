// A minimal blocking TWS API client for gateway tests: sends hand-built frames and reads
// frames back with a deadline, so a test sees exactly the bytes the gateway writes.
#pragma once

#include <tws/frame_reader.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sim::testing {

using Fields = std::vector<std::string>;
using namespace std::chrono_literals;

/// What a read ended with.
enum class ReadEnd { frame, eof, timeout, corrupt };

struct ReadResult {
  ReadEnd end = ReadEnd::timeout;
  Fields fields;  // the frame's fields when end == frame
};

class RawClient {
 public:
  /// Connects to 127.0.0.1:port; check connected().
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  void send_bytes(const std::string& bytes);
  void send(const Fields& fields);
  /// "API\0" + version range; then reads the server-version answer.
  ReadResult handshake(const std::string& range = "v100..176");
  /// handshake() and START_API; reads until NEXT_VALID_ID. Returns every frame read.
  std::vector<Fields> start(int client_id);

  /// The next frame, or how the stream ended before one was complete.
  ReadResult read_frame(std::chrono::milliseconds timeout = 5s);
  /// Frames until one with message id `id` (inclusive), the stream's end, or `timeout` after
  /// the call (a peer that keeps sending other frames is not waited for forever).
  std::vector<Fields> read_until(const std::string& id, std::chrono::milliseconds timeout = 5s);
  /// Raw bytes until end-of-file (true) or the timeout (false).
  bool read_to_eof(std::string& bytes, std::chrono::milliseconds timeout = 5s);
  /// Bytes received but not yet returned as frames.
  std::size_t buffered() const { return reader_.buffered(); }

 private:
  /// Reads once (waiting up to timeout); 0 on end-of-file, -1 on timeout.
  long read_some(std::string& out, std::chrono::milliseconds timeout);

  int fd_ = -1;
  tws::FrameReader reader_;
};

/// Splits a payload at its NULs.
Fields split_fields(std::string_view payload);

}  // namespace velmo::sim::testing
