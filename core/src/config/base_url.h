#pragma once
/// The check of the DXtrade platform's address (`base_url`) when the configuration loads: the
/// login and every request go to it, so a typo must fail the load, not the connect.

#include <expected>
#include <string>
#include <string_view>

namespace velmo {

struct BaseUrlParts {
  /// "http" or "https", in lower case.
  std::string scheme;
  /// As written: a name, an IPv4 address, or an IPv6 address in brackets.
  std::string host;
};

/// The scheme and host of `url`, or its problem in words a trader can act on ("it has no
/// scheme; write the whole address, like https://dx.example"). The problem never quotes a
/// user name or password written into the address.
std::expected<BaseUrlParts, std::string> check_base_url(std::string_view url);

/// A user name or password written into `url` (`https://user:pw@host`): the value must then
/// not be shown.
bool base_url_holds_login(std::string_view url);

/// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and localhost: traffic that never leaves the
/// machine.
bool is_loopback_host(std::string_view host);

}  // namespace velmo
