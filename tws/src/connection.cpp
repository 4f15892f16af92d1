// One client connection: handshake, reader loop, end (see connection.h).
#include "connection.h"

#include <tws/decoder.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <tws/requests.h>

#include <cerrno>
#include <utility>
#include <variant>

namespace tws::detail {

Connection::Connection(int fd, int client_id, ConnectOptions options)
    : client_id_(client_id),
      options_(std::move(options)),
      transport_(std::make_shared<Transport>(fd)),
      registry_(std::make_shared<Registry>(transport_, options_.log, options_.answer_byte_budget)) {
}

Expected<void> Connection::send_handshake() { return transport_->send_raw(encode_handshake()); }

Expected<void> Connection::wait_ready(std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_mu_);
  state_cv_.wait_until(lock, deadline, [&] { return ready_ || failure_.has_value(); });
  if (ready_) return {};
  if (!failure_) {
    failure_ = Error(ErrorKind::Timeout,
                     "handshake timed out after " + std::to_string(timeout.count()) +
                         " ms: the gateway accepted the TCP connection but " +
                         (hello_.server_version == 0 ? std::string("never sent its server version")
                                                     : "sent no NEXT_VALID_ID") +
                         " (is the API enabled on this port?)");
  }
  return unexpected<Error>(*failure_);
}

void Connection::begin_close(std::string reason) {
  {
    std::lock_guard lock(state_mu_);
    if (!local_reason_) local_reason_ = std::move(reason);
  }
  transport_->shut_down();
}

void Connection::run() {
  // Callers are woken once per read from the socket, not once per message.
  finish(
      transport_->read_frames([this](std::string_view payload,
                                     std::string& reason) { return handle_frame(payload, reason); },
                              [this] { registry_->wake_readers(); }));
}

bool Connection::handle_frame(std::string_view payload, std::string& reason) {
  if (!hello_received_) return handle_hello(payload, reason);
  DecodeOptions decode_options;
  decode_options.note = &options_.log;
  auto decoded = decode_message(payload, decode_options);
  if (!decoded) {
    log("[tws] dropped malformed message: " + decoded.error().message());
    return true;
  }
  if (!*decoded) return true;  // an id this client does not handle: skipped whole
  dispatch(**decoded, payload.size());
  return true;
}

bool Connection::handle_hello(std::string_view payload, std::string& reason) {
  auto hello = decode_server_hello(payload);
  if (!hello) {
    reason = hello.error().message();
    fail_handshake(hello.error());
    return false;
  }
  if (hello->server_version != kServerVersion) {
    Error e(ErrorKind::Handshake,
            "unsupported TWS server version " + std::to_string(hello->server_version) +
                " (this client speaks " + std::to_string(kServerVersion) + " only)");
    reason = e.message();
    fail_handshake(e);
    return false;
  }
  {
    std::lock_guard lock(state_mu_);
    hello_ = std::move(*hello);
  }
  hello_received_ = true;
  if (auto sent = transport_->send(encode_start_api(client_id_, options_.optional_capabilities));
      !sent) {
    // The gateway dropped the socket under us: say so in the words callers look for.
    reason = "START_API: " + sent.error().message();
    fail_handshake(Error(ErrorKind::Handshake,
                         "handshake: connection reset by the gateway while sending START_API (" +
                             sent.error().message() + ")")
                       .with_link(LinkEnd::Reset));
    return false;
  }
  return true;
}

void Connection::dispatch(IncomingMessage& message, std::size_t payload_bytes) {
  if (const auto* next = std::get_if<NextValidId>(&message)) {
    registry_->raise_next_order_id(next->order_id);
    std::lock_guard lock(state_mu_);
    if (!ready_ && !failure_) {
      ready_ = true;
      state_cv_.notify_all();
    }
    return;
  }
  if (const auto* e = std::get_if<ErrorMessage>(&message); e != nullptr && e->id < 0) {
    // A notice about the connection itself, not about a request or an order.
    if (e->code == kCodeClientIdInUse) {
      std::lock_guard lock(state_mu_);
      client_id_in_use_text_ = std::to_string(e->code) + ": " + e->message;
    }
    log("[tws] notice " + std::to_string(e->code) + ": " + e->message);
    if (options_.on_notice) options_.on_notice(*e);
    return;
  }
  registry_->route(message, payload_bytes);
}

void Connection::fail_handshake(const Error& e) {
  std::lock_guard lock(state_mu_);
  if (!ready_ && !failure_) failure_ = e;
  state_cv_.notify_all();
}

void Connection::finish(const Transport::ReadEnd& end) {
  std::optional<std::string> local;
  {
    std::lock_guard lock(state_mu_);
    local = local_reason_;
    if (!ready_ && !failure_) {
      // A gateway that refused the client id closes the socket: the failure carries its code.
      const int in_use_code = client_id_in_use_text_ ? kCodeClientIdInUse : 0;
      if (end.eof) {
        std::string text =
            "handshake: failed to fill whole buffer: the gateway closed the "
            "connection before ";
        text += hello_received_ ? "NEXT_VALID_ID" : "sending its server version";
        if (client_id_in_use_text_) text += " (" + *client_id_in_use_text_ + ")";
        // The gateway's reason, when it gave one, is the code of the failure.
        failure_ = Error(ErrorKind::Handshake, text, in_use_code).with_link(LinkEnd::Closed);
      } else if (end.read_errno == ECONNRESET) {
        failure_ = Error(ErrorKind::Handshake,
                         "handshake: connection reset by the gateway (" +
                             os_error_text(end.read_errno) + ")",
                         in_use_code)
                       .with_link(LinkEnd::Reset);
      } else if (end.read_errno != 0) {
        failure_ =
            Error(ErrorKind::Handshake, "handshake: read: " + os_error_text(end.read_errno))
                .with_link(end.read_errno == ECONNREFUSED ? LinkEnd::Refused : LinkEnd::Broken);
      } else {
        failure_ = Error(ErrorKind::Protocol, "handshake: " + end.reason);
      }
    }
    state_cv_.notify_all();
  }
  std::string text;
  if (local) {
    text = *local;
  } else if (end.eof) {
    text = "the gateway closed the connection";
  } else if (end.read_errno != 0) {
    text = "read: " + os_error_text(end.read_errno);
  } else {
    text = end.reason;
  }
  transport_->shut_down();
  registry_->close_all(Error(ErrorKind::Disconnected, "connection closed: " + text));
}

}  // namespace tws::detail
