/*
 * Builds a complete gzip member in memory: a fixed header, the deflated input, then a trailer with
 * checksum and length of the uncompressed bytes.
 */
#include "gzip.h"

#include <array>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>
#include <cstdint>

namespace velmo::sim::dxtrade {
namespace {

void append_le32(std::string& out, std::uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string gzip(std::string_view data) {
  namespace zlib = boost::beast::zlib;
  // Magic, deflate, no flags, no time stamp, no extra flags, unknown operating system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  zlib::deflate_stream deflate;
  deflate.reset(6, 15, 8, zlib::Strategy::normal);
  zlib::z_params z;
  z.next_in = data.data();
  z.avail_in = data.size();
  std::array<char, 16 * 1024> chunk{};
  // Each pass offers the whole chunk again, while z remembers how much input is consumed, so
  // output beyond 16 KiB takes several passes.
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = chunk.size();
    boost::beast::error_code ec;
    deflate.write(z, zlib::Flush::finish, ec);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (ec == zlib::error::end_of_stream) break;
    if (ec && ec != zlib::error::need_buffers) break;  // cannot happen with valid parameters
  }
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  append_le32(out, crc.checksum());
  // The cast keeps the length modulo 2^32, as the format's four-byte field requires.
  append_le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace velmo::sim::dxtrade
