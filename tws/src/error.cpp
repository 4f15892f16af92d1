/*
 * Turns an error kind into a short lower-case label held in static storage, so the caller never
 * frees it.
 */
#include <tws/error.h>

namespace tws {

const char* to_string(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Connect:
      return "connect";
    case ErrorKind::Handshake:
      return "handshake";
    case ErrorKind::Timeout:
      return "timeout";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Protocol:
      return "protocol";
    case ErrorKind::Decode:
      return "decode";
    case ErrorKind::Gateway:
      return "gateway";
    case ErrorKind::Disconnected:
      return "disconnected";
    case ErrorKind::InvalidArgument:
      return "invalid argument";
    case ErrorKind::TooLarge:
      return "too large";
  }
  // No default case above: a value outside the listed kinds falls through to here and still gets
  // printable text.
  return "unknown";
}

}  // namespace tws
