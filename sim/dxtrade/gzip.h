// gzip encoding of HTTP answer bodies (RFC 1952: header, raw deflate data, CRC-32, length), on
// Beast's deflate implementation.
#pragma once

#include <string>
#include <string_view>

namespace velmo::sim::dxtrade {

std::string gzip(std::string_view data);

}  // namespace velmo::sim::dxtrade
