/*
 * Puts what the TWS client says of a failure into velmo's terms. One switch goes by the error's
 * kind and adds a cause or code to an Error the caller has built; the other goes by how the link
 * ended and picks a text.
 */
#include "ibkr/tws_error.h"

#include <utility>

namespace velmo::ibkr {

Error with_tws_cause(Error error, const tws::Error& why) {
  switch (why.kind()) {
    case tws::ErrorKind::Connect:
    case tws::ErrorKind::Timeout:
    case tws::ErrorKind::Io:
    case tws::ErrorKind::Disconnected:
      return std::move(error).with_cause(Cause::transport);
    case tws::ErrorKind::Handshake:
      // The code is asked first: a handshake refused with 326 keeps that code even when the socket
      // closed after it.
      if (why.code() != 0) return std::move(error).with_tws_code(why.code());
      // A handshake the socket ended is the link; one the gateway answered wrongly (a server
      // version we do not speak) is the peer.
      return std::move(error).with_cause(why.link() == tws::LinkEnd::None ? Cause::peer
                                                                          : Cause::transport);
    case tws::ErrorKind::Gateway:
      return std::move(error).with_tws_code(why.code());
    case tws::ErrorKind::Protocol:
    case tws::ErrorKind::Decode:
    case tws::ErrorKind::TooLarge:
      return std::move(error).with_cause(Cause::answer);
    case tws::ErrorKind::InvalidArgument:
      return std::move(error).with_cause(Cause::local);
  }
  return error;
}

std::string_view connect_hint(const tws::Error& why) {
  switch (why.link()) {
    case tws::LinkEnd::Closed:
    case tws::LinkEnd::Reset:
      return " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
             "failed). Check that TWS is running and API connections are enabled.";
    case tws::LinkEnd::Refused:
      return " — is TWS/Gateway running and accepting API connections?";
    case tws::LinkEnd::None:
    case tws::LinkEnd::Broken:
      break;
  }
  // Empty rather than absent, so a caller can append the result without a test.
  return "";
}

}  // namespace velmo::ibkr
