// Frame cutting for the TWS API byte stream (see tws/frame_reader.h).
#include <tws/field_writer.h>
#include <tws/frame_reader.h>

#include <string>

namespace tws {

FrameReader FrameReader::for_server() {
  FrameReader r;
  r.expect_api_prefix_ = true;
  return r;
}

void FrameReader::feed(std::string_view bytes) {
  if (failed_) return;
  // Drop consumed bytes before growing, so the buffer holds at most one partial frame plus
  // what this feed added (views handed out earlier are invalid from here on, as documented).
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes.data(), bytes.size());
}

Expected<std::optional<std::string_view>> FrameReader::next() {
  if (failed_) return unexpected<Error>(*failed_);
  if (expect_api_prefix_) {
    const std::size_t have = buffered();
    const std::size_t n = have < kApiPrefix.size() ? have : kApiPrefix.size();
    if (std::string_view(buf_).substr(pos_, n) != kApiPrefix.substr(0, n)) {
      failed_ = Error(ErrorKind::Protocol,
                      "read frame: the client did not start with the \"API\\0\" handshake prefix");
      return unexpected<Error>(*failed_);
    }
    if (have < kApiPrefix.size()) return std::optional<std::string_view>{};
    pos_ += kApiPrefix.size();
    expect_api_prefix_ = false;
  }
  if (buffered() < 4) return std::optional<std::string_view>{};
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  if (length > kMaxFrameLength) {
    failed_ =
        Error(ErrorKind::Protocol, "read frame: frame length " + std::to_string(length) +
                                       " exceeds the maximum of 16777215 bytes (corrupt stream)");
    return unexpected<Error>(*failed_);
  }
  if (buffered() < 4 + std::size_t{length}) return std::optional<std::string_view>{};
  std::string_view payload(buf_.data() + pos_ + 4, length);
  pos_ += 4 + std::size_t{length};
  return std::optional<std::string_view>{payload};
}

}  // namespace tws
