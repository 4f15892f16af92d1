// Frame cutting for the TWS API byte stream (see tws/frame_reader.h).
#include <tws/field_writer.h>
#include <tws/frame_reader.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tws {

// A server sees the client's handshake prefix before the first frame, so next() must consume it
// once; feeding and framing are otherwise the same on both sides.
FrameReader FrameReader::for_server() {
  FrameReader r;
  r.expect_api_prefix_ = true;
  return r;
}

// Unread bytes move to the front before anything grows, so end_ equals kept when the free space is
// measured. With capacity 100, 10 bytes kept and 150 wanted, 90 are free and the new capacity is
// max(160, 200) = 200.
void FrameReader::make_room(std::size_t more) {
  // Views handed out earlier are invalid from here on, as documented.
  const std::size_t kept = end_ - pos_;
  if (pos_ > 0) {
    // The two ranges can overlap, which memcpy does not allow.
    if (kept > 0) std::memmove(buf_.get(), buf_.get() + pos_, kept);
    pos_ = 0;
    end_ = kept;
  }
  if (capacity_ - end_ >= more) return;
  const std::size_t capacity = std::max(kept + more, capacity_ * 2);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (kept > 0) std::memcpy(grown.get(), buf_.get(), kept);
  buf_ = std::move(grown);
  capacity_ = capacity;
}

void FrameReader::feed(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  make_room(bytes.size());
  std::memcpy(buf_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

// The span covers all free space, often more than at_least. Bytes written there count only after
// commit(), and another feed() or room() before that may move the buffer.
std::span<char> FrameReader::room(std::size_t at_least) {
  make_room(at_least);
  return {buf_.get() + end_, capacity_ - end_};
}

void FrameReader::commit(std::size_t n) noexcept {
  // The clamp keeps end_ within capacity_ even if n is larger than the span handed out.
  if (!failed_) end_ += std::min(n, capacity_ - end_);
}

Expected<std::optional<std::string_view>> FrameReader::next() {
  if (failed_) return unexpected<Error>(*failed_);
  if (expect_api_prefix_) {
    const std::size_t have = buffered();
    const std::size_t n = have < kApiPrefix.size() ? have : kApiPrefix.size();
    // Comparing only the bytes that have arrived rejects a wrong start at its first bad byte,
    // without waiting for the full prefix.
    if (std::string_view(buf_.get() + pos_, n) != kApiPrefix.substr(0, n)) {
      failed_ = Error(ErrorKind::Protocol,
                      "read frame: the client did not start with the \"API\\0\" handshake prefix");
      return unexpected<Error>(*failed_);
    }
    if (have < kApiPrefix.size()) return std::optional<std::string_view>{};
    pos_ += kApiPrefix.size();
    expect_api_prefix_ = false;
  }
  // An empty optional means more bytes are needed; pos_ stays put, so the next call reads the same
  // length again.
  if (buffered() < 4) return std::optional<std::string_view>{};
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.get() + pos_);
  // Big-endian length: bytes 0, 0, 1, 2 give 258. Reading through unsigned char keeps bytes of
  // 0x80 and above from turning negative.
  const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  if (length > kMaxFrameLength) {
    failed_ =
        Error(ErrorKind::Protocol, "read frame: frame length " + std::to_string(length) +
                                       " exceeds the maximum of 16777215 bytes (corrupt stream)");
    return unexpected<Error>(*failed_);
  }
  if (buffered() < 4 + std::size_t{length}) return std::optional<std::string_view>{};
  // The payload points into the buffer and excludes the four length bytes. A zero length gives a
  // present but empty view, distinct from the empty optional above.
  std::string_view payload(buf_.get() + pos_ + 4, length);
  pos_ += 4 + std::size_t{length};
  return std::optional<std::string_view>{payload};
}

}  // namespace tws
