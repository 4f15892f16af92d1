// tws::Client: connecting and the connection's lifetime (see tws/client.h). The parts: the
// socket in transport.cpp, the handshake and reader loop in connection.cpp, request
// bookkeeping and routing in registry.cpp, the requests themselves in operations.cpp.
#include <tws/client.h>

#include <thread>
#include <utility>

#include "connection.h"

namespace tws {

Expected<std::shared_ptr<Client>> Client::connect(std::string_view host, int port, int client_id,
                                                  ConnectOptions options) {
  const auto handshake_timeout = options.handshake_timeout;
  auto fd = detail::tcp_connect(host, port, options.connect_timeout);
  if (!fd) return unexpected<Error>(fd.error());
  auto conn = std::make_shared<detail::Connection>(*fd, client_id, std::move(options));
  const auto deadline = std::chrono::steady_clock::now() + handshake_timeout;
  if (auto sent = conn->send_handshake(); !sent) {
    return unexpected<Error>(
        Error(ErrorKind::Handshake,
              "handshake: connection reset by the gateway while sending the handshake (" +
                  sent.error().message() + ")")
            .with_link(LinkEnd::Reset));
  }
  std::thread reader([conn] { conn->run(); });
  if (auto ready = conn->wait_ready(deadline, handshake_timeout); !ready) {
    conn->begin_close("handshake failed");
    reader.join();
    return unexpected<Error>(ready.error());
  }
  return std::shared_ptr<Client>(new Client(std::move(conn), std::move(reader)));
}

Client::Client(std::shared_ptr<detail::Connection> connection, std::thread reader)
    : conn_(std::move(connection)), reader_(std::move(reader)) {}

Client::~Client() {
  conn_->begin_close("client released");
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // cannot happen (the reader holds no Client), but never self-join
    } else {
      reader_.join();
    }
  }
  conn_->transport().close();
}

int Client::server_version() const noexcept { return conn_->hello().server_version; }
const std::string& Client::connection_time() const noexcept {
  return conn_->hello().connection_time;
}
int Client::client_id() const noexcept { return conn_->client_id(); }
bool Client::is_connected() const { return !conn_->registry().is_closed(); }
void Client::disconnect() { conn_->begin_close("disconnected by the client"); }

}  // namespace tws
