#pragma once
/// From the TWS client's errors to ours: what failed (the link, the gateway's refusal, an
/// answer we cannot read) goes into the fields of Error that callers decide on.

#include <tws/error.h>

#include <string_view>

#include "velmo/error.h"

namespace velmo::ibkr {

/// `error` (which reports on `why`) with the cause, and the TWS code, that `why` says: the link
/// (connect, handshake ended by the socket, time-out, I/O, disconnect) is transport; a gateway
/// error, or a handshake the gateway ended after telling why (326), is the peer with its code;
/// a corrupt stream or an oversize answer is the answer; what the client cannot encode is ours.
Error with_tws_cause(Error error, const tws::Error& why);

/// What to tell the user about a failed connect, after the client's text: a gateway that
/// closes or resets the socket during the handshake is most often refusing a duplicate client
/// id; a refused TCP connect means nothing listens there.
std::string_view connect_hint(const tws::Error& why);

}  // namespace velmo::ibkr
