// One client connection: handshake, reader loop, end (see connection.h).
#include "connection.h"

#include <tws/decoder.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <tws/requests.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

namespace tws::detail {

namespace {

// "60 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds d) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, std::chrono::duration<double>(d).count(),
                               std::chars_format::general);
  return std::string(text, r.ptr) + " s";
}

}  // namespace

// Members initialize in declaration order, and the registry needs both earlier ones: it shares
// transport_ and reads options_.log and options_.answer_byte_budget. These come from the member
// because the options parameter has been moved from by then.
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
  // The predicate covers spurious wake-ups and an outcome the reader recorded before this wait
  // began.
  state_cv_.wait_until(lock, deadline, [&] { return ready_ || failure_.has_value(); });
  if (ready_) return {};
  if (!failure_) {
    // Storing the time-out settles the handshake: a NEXT_VALID_ID that arrives later no longer
    // sets ready_, and finish() leaves this error in place.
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
    // The first reason wins, so disconnect() followed by ~Client still reports "disconnected by
    // the client" and not "client released".
    if (!local_reason_) local_reason_ = std::move(reason);
  }
  // Only the socket is shut down here; finish() ends the streams on the reader thread once
  // read_frames returns.
  transport_->shut_down();
}

void Connection::run() {
  // Callers are woken once per read from the socket, not once per message.
  Transport::Wake wake;
  if (options_.idle_probe_after) {
    wake.wake_at = [this] { return keepalive_deadline(); };
    wake.on_wake = [this](std::string& reason) { return on_keepalive_deadline(reason); };
  }
  // The keep-alive's clock is read at the first message of each read, not at every message
  // (and before the read's messages take the registry's lock: on_silence calls out).
  bool noted = false;
  finish(transport_->read_frames(
      [this, &noted](std::string_view payload, std::string& reason) {
        if (!std::exchange(noted, true)) note_message();
        return handle_frame(payload, reason);
      },
      [this, &noted] {
        noted = false;
        registry_->wake_readers();
      },
      wake));
}

std::optional<std::chrono::steady_clock::time_point> Connection::keepalive_deadline() const {
  {
    // The handshake has its own bound; the probe only makes sense once START_API is through.
    std::lock_guard lock(state_mu_);
    if (!ready_) return std::nullopt;
  }
  if (probe_sent_) return *probe_sent_ + options_.probe_answer_timeout;
  return last_message_ + *options_.idle_probe_after;
}

bool Connection::on_keepalive_deadline(std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  if (!probe_sent_) {
    // A failed send means the socket is gone: the read that follows ends the loop.
    (void)transport_->send(encode_req_current_time());
    probe_sent_ = now;
    if (options_.on_silence) options_.on_silence(last_message_wall_);
    return true;
  }
  reason = "the gateway sent nothing for " + seconds_text(*options_.idle_probe_after) +
           " and did not answer a current-time request within " +
           seconds_text(options_.probe_answer_timeout);
  return false;
}

void Connection::note_message() {
  last_message_ = std::chrono::steady_clock::now();
  last_message_wall_ = std::chrono::system_clock::now();
  if (probe_sent_) {
    probe_sent_.reset();
    if (options_.on_silence) options_.on_silence(std::nullopt);
  }
}

bool Connection::handle_frame(std::string_view payload, std::string& reason) {
  if (!hello_received_) return handle_hello(payload, reason);
  DecodeOptions decode_options;
  decode_options.note = &options_.log;
  // Order messages and positions, the bulk of a snapshot, are decoded where their reader
  // takes them.
  FieldReader fields(payload);
  if (const auto id = fields.read_int();
      id && (is_order_update_id(*id) || *id == in::kPositionData)) {
    if (auto routed = registry_->route_in_place(payload, *id, decode_options); !routed) {
      log("[tws] dropped malformed message: " + routed.error().message());
    }
    return true;
  }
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
    registry_->end_batch();
    registry_->raise_next_order_id(next->order_id);
    std::lock_guard lock(state_mu_);
    if (!ready_ && !failure_) {
      ready_ = true;
      state_cv_.notify_all();
    }
    return;
  }
  if (const auto* e = std::get_if<ErrorMessage>(&message); e != nullptr && e->id < 0) {
    // A notice about the connection itself, not about a request or an order; its callback
    // runs with no lock of the client held.
    registry_->end_batch();
    if (e->code == kCodeClientIdInUse) {
      std::lock_guard lock(state_mu_);
      client_id_in_use_text_ = std::to_string(e->code) + ": " + e->message;
    }
    log("[tws] notice " + std::to_string(e->code) + ": " + e->message);
    if (options_.on_notice) options_.on_notice(*e);
    // The link to the market-data farms may have changed (1101: every line must be requested
    // again): whoever waits for ticks looks at once.
    registry_->market_data_bell()->ring();
    return;
  }
  registry_->route(message, payload_bytes);
}

void Connection::fail_handshake(const Error& e) {
  std::lock_guard lock(state_mu_);
  // ready_ and failure_ exclude each other, and the first outcome stands.
  if (!ready_ && !failure_) failure_ = e;
  state_cv_.notify_all();
}

void Connection::finish(const Transport::ReadEnd& end) {
  registry_->end_batch();  // the loop may have ended in the middle of a read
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
