// One TCP connection of the simulated platform: TLS when configured, then HTTP/1.1 requests
// (kept alive) answered through the route table, until one of them upgrades the connection to
// a push channel. Runs on the server thread only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "server_core.h"

namespace velmo::sim::dxtrade {

/// Serves `socket` on its executor; `tls` (kept alive by the caller) adds a TLS handshake
/// first.
void start_connection(ServerCore& core, boost::asio::ip::tcp::socket socket,
                      boost::asio::ssl::context* tls);

}  // namespace velmo::sim::dxtrade
