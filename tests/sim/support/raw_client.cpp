/*
 * Speaks to a gateway on loopback through one blocking socket, bounding reads by deadlines.
 * Outgoing fields are joined with NULs, framed and sent; incoming bytes go through read_some into
 * reader_, which yields payloads that split_fields cuts up again. The handshake must come first on
 * a connection, and start does it before sending its own message. reader_ keeps leftover bytes
 * between calls, so read_frame and read_until can be mixed freely.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tws/field_writer.h>
#include <unistd.h>

namespace velmo::sim::testing {

// A NUL ends a field, so "9\0" gives one field and "a\0\0" gives "a" and an empty one. Text after
// the last NUL still counts as a field, and an empty payload gives none.
Fields split_fields(std::string_view payload) {
  Fields fields;
  while (!payload.empty()) {
    const auto nul = payload.find('\0');
    fields.emplace_back(payload.substr(0, nul));
    if (nul == std::string_view::npos) break;
    payload.remove_prefix(nul + 1);
  }
  return fields;
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // Makes connected() false and keeps the destructor from closing the descriptor twice.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send_bytes(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void RawClient::send(const Fields& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload += f;
    // The last field gets its NUL too, so the empty fourth field in start still reaches the wire.
    payload.push_back('\0');
  }
  send_bytes(tws::frame_message(payload));
}

ReadResult RawClient::handshake(const std::string& range) {
  send_bytes(std::string(tws::kApiPrefix) + tws::frame_message(range));
  return read_frame();
}

std::vector<Fields> RawClient::start(int client_id) {
  std::vector<Fields> frames;
  const auto version = handshake();
  if (version.end != ReadEnd::frame) return frames;
  frames.push_back(version.fields);
  send({"71", "2", std::to_string(client_id), ""});
  // If "9" does not arrive in time, the frames read so far are still returned, so callers check
  // the last one.
  for (auto& f : read_until("9")) frames.push_back(std::move(f));
  return frames;
}

long RawClient::read_some(std::string& out, std::chrono::milliseconds timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return -1;
  char buf[16384];
  const auto n = ::recv(fd_, buf, sizeof buf, 0);
  // A failed recv, such as a reset connection, counts as end of stream too.
  if (n <= 0) return 0;
  out.append(buf, static_cast<std::size_t>(n));
  return n;
}

ReadResult RawClient::read_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Ask the reader before the socket: one recv can bring several frames, and polling first could
    // time out while a complete one is already held.
    auto frame = reader_.next();
    if (!frame) return {ReadEnd::corrupt, {}};
    if (*frame) return {ReadEnd::frame, split_fields(**frame)};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {ReadEnd::timeout, {}};
    std::string bytes;
    const long n = read_some(bytes, left);
    if (n < 0) return {ReadEnd::timeout, {}};
    if (n == 0) return {ReadEnd::eof, {}};
    reader_.feed(bytes);
  }
}

std::vector<Fields> RawClient::read_until(const std::string& id,
                                          std::chrono::milliseconds timeout) {
  std::vector<Fields> frames;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return frames;
    // Passing the time left, not the full timeout, keeps the whole call within one deadline.
    auto result = read_frame(left);
    if (result.end != ReadEnd::frame) return frames;
    frames.push_back(std::move(result.fields));
    if (!frames.back().empty() && frames.back().front() == id) return frames;
  }
}

bool RawClient::read_to_eof(std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Appends straight to the caller's string, bypassing reader_, so bytes already buffered there
    // are not included.
    const long n = read_some(bytes, left);
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace velmo::sim::testing
