// The server side of the protocol: gateway -> client messages as a gateway at server version
// 176 writes them. The one encoder of these messages, used by the simulated gateway in sim/,
// the tests' fake gateways, the benchmark's recorded burst and the fuzz target's round trip.
//
// Field forms are those of the gateway (a Java program): doubles in Double.toString form
// ("0.0", "1.5E7"), unset doubles as "1.7976931348623157E308", unset ints as "2147483647",
// decimals (quantities, positions, sizes) in plain form ("100", "12.5"). A contract's
// evMultiplier goes out empty when it has none. OPEN_ORDER is written for an order that needs
// none of the conditional blocks (128 fields); the fields this client neither sends nor reads
// back carry what a gateway reports for such an order. The field orders mirror decoder.cpp; the
// round-trip tests hold the two together.
#pragma once

#include <tws/messages.h>

#include <string>

namespace tws {

/// Payload of one incoming message (no length prefix).
std::string encode_message(const IncomingMessage& message);
/// Payload of the handshake reply: server version, connection time.
std::string encode_server_hello(const ServerHello& hello);
/// MANAGED_ACCTS with the list joined by ',' and, when `trailing_comma`, a ',' at the end (as
/// some gateways send it).
std::string encode_managed_accounts(const ManagedAccounts& accounts, bool trailing_comma);

}  // namespace tws
