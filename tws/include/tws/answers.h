// Encoders for gateway -> client answers: the server side of the protocol, used by the tests'
// fake gateways, the benchmark's recorded burst, fuzz seeds and (if it likes) the simulated
// gateway. They write what a Java gateway at server version 176 writes: doubles in
// Double.toString form ("0.0", "1.5E7"), unset doubles as "1.7976931348623157E308", unset
// ints as "2147483647", decimals in plain form ("100", "12.5"). OPEN_ORDER is written with
// every conditional block absent (128 fields).
#pragma once

#include <tws/messages.h>

#include <string>
#include <string_view>

namespace tws {

/// Payload of one incoming message (no length prefix).
std::string encode_message(const IncomingMessage& message);
/// Payload of the handshake reply: server version, connection time.
std::string encode_server_hello(const ServerHello& hello);
/// MANAGED_ACCTS with the list joined by ',' and, when `trailing_comma`, a ',' at the end (as
/// some gateways send it).
std::string encode_managed_accounts(const ManagedAccounts& accounts, bool trailing_comma);

}  // namespace tws
