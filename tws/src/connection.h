// Connection: one client connection from the handshake to its end. Owns the transport and the
// registry, runs the reader loop (on the reader thread) and holds the handshake's state.
//
// Threads and lifetime. The public Client owns a Connection (shared) and the reader thread;
// the reader thread holds its own shared_ptr to the Connection, never to the Client, so
// releasing the last Client reference runs ~Client, which shuts the socket down (the blocked
// read returns), lets the reader end every stream, joins it, and closes the socket. Streams
// hold only weak references to the registry (for their cancel messages).
//
// Locks. state_mu_ guards the handshake phase; the registry and the transport have their own
// (see registry.h). state_mu_ is never held while taking either.
#pragma once

#include <tws/client.h>
#include <tws/error.h>
#include <tws/messages.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "registry.h"
#include "transport.h"

namespace tws::detail {

class Connection {
 public:
  Connection(int fd, int client_id, ConnectOptions options);

  Transport& transport() { return *transport_; }
  Registry& registry() { return *registry_; }

  /// Sends the "API\0" handshake; the reader does the rest.
  Expected<void> send_handshake();
  /// Waits until NEXT_VALID_ID, a failure, or the deadline (then fails with a time-out).
  Expected<void> wait_ready(std::chrono::steady_clock::time_point deadline,
                            std::chrono::milliseconds timeout);

  const ServerHello& hello() const { return hello_; }  // immutable once ready
  int client_id() const { return client_id_; }

  /// Shuts the socket down so the reader ends; `reason` becomes the close error's text.
  void begin_close(std::string reason);

  /// The reader thread: frames to the handshake, then decoded messages to the registry; at
  /// the end, every stream ends.
  void run();

 private:
  // Returns false to stop reading (the connection must close); `reason` then says why.
  bool handle_frame(std::string_view payload, std::string& reason);
  bool handle_hello(std::string_view payload, std::string& reason);
  void dispatch(IncomingMessage& message, std::size_t payload_bytes);
  void fail_handshake(const Error& e);
  // The keep-alive (ConnectOptions::idle_probe_after): when the reader must next wake with
  // nothing read, and what it does then (sends the probe, or gives the connection up).
  std::optional<std::chrono::steady_clock::time_point> keepalive_deadline() const;
  bool on_keepalive_deadline(std::string& reason);
  void note_message();
  // The read loop ended: fail the handshake if it was still running, then end every stream.
  void finish(const Transport::ReadEnd& end);

  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  const int client_id_;
  const ConnectOptions options_;
  const std::shared_ptr<Transport> transport_;
  const std::shared_ptr<Registry> registry_;

  // Handshake state (state_mu_). hello_received_ is only touched by the reader thread.
  mutable std::mutex state_mu_;
  std::condition_variable state_cv_;
  bool hello_received_ = false;
  ServerHello hello_;
  bool ready_ = false;
  std::optional<Error> failure_;
  std::optional<std::string> local_reason_;
  std::optional<std::string> client_id_in_use_text_;

  // Keep-alive state, touched by the reader thread only.
  std::chrono::steady_clock::time_point last_message_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point last_message_wall_ = std::chrono::system_clock::now();
  std::optional<std::chrono::steady_clock::time_point> probe_sent_;
};

}  // namespace tws::detail
