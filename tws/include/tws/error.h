// tws::Error: the one error type of the TWS API client. Every failure has a text form
// (message()), which the Interactive Brokers back end puts into its own messages, and a kind,
// a gateway code and how the link ended, which callers branch on.
#pragma once

#include <tws/expected.h>

#include <string>
#include <utility>

namespace tws {

/// What kind of step failed. The text (message()) is what callers show; the kind lets
/// code branch without parsing text.
enum class ErrorKind {
  Connect,          ///< TCP connect failed; the text keeps the operating system's own words
  Handshake,        ///< the "API\0" handshake / START_API exchange failed or the peer closed
  Timeout,          ///< a bounded wait ran out (handshake)
  Io,               ///< a socket read or write failed after the connection was ready
  Protocol,         ///< the byte stream is corrupt (oversize frame, bad server version)
  Decode,           ///< one message could not be decoded (underflow, bad number)
  Gateway,          ///< the gateway answered with ERR_MSG for this request or order
  Disconnected,     ///< the connection is closed (or closed while the caller waited)
  InvalidArgument,  ///< the caller asked for something this client cannot encode
  TooLarge,         ///< an answer grew past its byte budget before its end marker
};

/// How the link to the gateway failed, when that is what the error is about.
enum class LinkEnd {
  None,     ///< not a failure of the link itself (or not known)
  Refused,  ///< nobody accepts connections at the address (ECONNREFUSED)
  Closed,   ///< the gateway closed the connection during the handshake
  Reset,    ///< the gateway reset the connection (or dropped it while we were sending)
  Broken,   ///< another read or write on the socket failed
};

/// An error value with a text form. `code` is the gateway's error code (ERR_MSG errorCode)
/// for ErrorKind::Gateway, and for a handshake the gateway ended after telling why (326, client
/// id in use); 0 otherwise.
class Error {
 public:
  Error() = default;
  Error(ErrorKind kind, std::string text, int code = 0)
      : kind_(kind), text_(std::move(text)), code_(code) {}

  /// This error with `link` as how the link ended.
  Error with_link(LinkEnd link) && {
    link_ = link;
    return std::move(*this);
  }

  ErrorKind kind() const noexcept { return kind_; }
  /// The gateway's error code (ERR_MSG) or 0.
  int code() const noexcept { return code_; }
  LinkEnd link() const noexcept { return link_; }
  /// The full text form, e.g. "connect to 127.0.0.1:4002: Connection refused" or
  /// "200: No security definition has been found for the request".
  const std::string& message() const noexcept { return text_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::Protocol;
  std::string text_;
  int code_ = 0;
  LinkEnd link_ = LinkEnd::None;
};

/// Name of an ErrorKind ("connect", "handshake", ...), for logs and tests.
const char* to_string(ErrorKind kind) noexcept;

/// The result type of every fallible operation of this library.
template <class T>
using Expected = expected<T, Error>;

/// Shorthand: `return tws::fail(ErrorKind::Decode, "...");`
inline unexpected<Error> fail(ErrorKind kind, std::string text, int code = 0) {
  return unexpected<Error>(Error(kind, std::move(text), code));
}

}  // namespace tws
