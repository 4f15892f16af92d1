/*
 * Checks a platform address as text and splits off its scheme and host; nothing is looked up or
 * contacted. check_base_url tests the scheme, then a login, then host and port, and returns the
 * first problem as words for the user. The host it returns keeps the brackets of an IPv6 address,
 * the form is_loopback_host expects for one.
 */
#include "config/base_url.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7f can become.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// The part between "://" and the path, query or fragment.
std::string_view authority_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

/// Characters a host name or address cannot hold (RFC 3986 reg-name, plus ':' handled apart).
bool bad_host_char(char c) {
  // Without the cast a byte above 0x7f could be negative and pass for a control character; as
  // written, non-ASCII bytes are accepted.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f ||
         std::string_view("<>\"{}|\\^`[]@/?#").find(c) != std::string_view::npos;
}

}  // namespace

bool base_url_holds_login(std::string_view url) {
  return authority_of(url).find('@') != std::string_view::npos;
}

std::expected<BaseUrlParts, std::string> check_base_url(std::string_view url) {
  if (url.empty()) {
    return std::unexpected(
        std::string("it is empty; write the platform's address, like https://trade.example.com"));
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::unexpected(fmt::format("it has no scheme; write the whole address, like https://{}",
                                       url.substr(0, 200)));
  }
  BaseUrlParts parts;
  parts.scheme = lower(url.substr(0, scheme_end));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return std::unexpected(fmt::format("the scheme is {}; the platform is reached over https://",
                                       url.substr(0, scheme_end)));
  }
  std::string_view authority = authority_of(url);
  // Comes before the host and port checks because their messages quote parts of the authority.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(std::string(
        "it holds a user name or password (before the @); keep the login in username and "
        "password of [broker] instead"));
  }
  std::string_view host;
  std::string_view port;
  // An IPv6 address holds colons itself, so the port is looked for only after the closing bracket.
  // [::1]:8443 gives the host [::1] and the port 8443.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(fmt::format("the host {} is not an IPv6 address", authority));
    }
    host = authority.substr(0, close + 1);
    // A copy without the brackets, as inet_pton needs a text that ends in a null character.
    const std::string inside(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) {
      return std::unexpected(fmt::format("the host {} is not an IPv6 address", host));
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return std::unexpected(fmt::format("the host {} is not an IPv6 address", authority));
    }
    if (!after.empty()) port = after.substr(1);
  } else {
    // Splits at the first colon, so a second one ends up in the port and is refused there: a:1:2
    // has the port 1:2.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return std::unexpected(std::string("it names no host"));
    if (std::any_of(host.begin(), host.end(), bad_host_char)) {
      return std::unexpected(std::string("the host holds a space or a character no host name has"));
    }
  }
  // An address that ends in a bare colon has an empty port and passes as if none were given.
  if (authority.find(':') != std::string_view::npos && !port.empty()) {
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars stops at the first character that is not a digit, so the end must be compared
    // too: 80x parses as 80 but is refused. A number too big for unsigned sets ec.
    if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
      return std::unexpected(
          fmt::format("the port {} is not a number from 1 to 65535", port.substr(0, 50)));
    }
  }
  parts.host = std::string(host);
  return parts;
}

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  if (name == "localhost" || name == "localhost.") return true;
  if (name.starts_with('[') && name.ends_with(']')) {
    const std::string inside = name.substr(1, name.size() - 2);
    in6_addr address{};
    if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
    return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
  }
  in_addr address{};
  // Accepts only four dotted decimal parts; 127.1 or any other host name gives false.
  if (::inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace velmo
