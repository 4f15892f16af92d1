// The HTTP side of the simulated platform: one table maps method and path to a handler, and
// dispatch checks the login session (and the CSRF token) a route asks for before its handler
// runs. Nothing here touches a socket: requests and answers are plain values, and pushes go
// out through the PushHub the connections implement.
#pragma once

#include <velmo/sim/dxtrade/fault.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "push_messages.h"
#include "server_state.h"

namespace velmo::sim::dxtrade {

/// Where pushes caused by a request go: the open push channels.
class PushHub {
 public:
  virtual ~PushHub() = default;
  /// Sends the messages on every open push channel of one login session (none: of every
  /// session). Each channel frames them with its own faults.
  virtual void send(std::optional<std::uint64_t> session, std::vector<push::Outgoing> messages) = 0;
  /// As send, once `delay` has passed (on the server thread; channels opened meanwhile of
  /// that session get them too).
  virtual void send_after(std::optional<std::uint64_t> session, std::chrono::milliseconds delay,
                          std::vector<push::Outgoing> messages) = 0;
  /// Closes every open push channel of one login session, after what is already queued.
  virtual void close(std::uint64_t session) = 0;
};

struct ApiRequest {
  std::string method;
  std::string target;
  /// The target before "?", and its query parameters (percent-decoded; the last one wins).
  std::string path;
  std::map<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool websocket_upgrade = false;
  /// Set by dispatch for routes that need a login session.
  std::optional<LoginSession> session;

  /// Splits `target` into path and query.
  void set_target(std::string target_text);
  /// The first header called `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  /// Every cookie of every Cookie header (name -> value; the last one wins).
  std::map<std::string, std::string> cookies() const;
};

struct Answer {
  enum class Then {
    respond,
    /// Accept the WebSocket upgrade: the push channel of login session `session`.
    upgrade,
    /// Close the connection without answering.
    close,
    /// Never answer; hold the connection until the client closes it.
    stall,
  };
  int status = 200;
  /// Added after Content-Type; several Set-Cookie lines allowed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json; charset=UTF-8";
  std::string body;
  Then then = Then::respond;
  std::uint64_t session = 0;
};

struct RouteContext {
  ServerState& state;
  PushHub& hub;
  FaultSet faults;
};

enum class Access {
  open,
  /// Both session cookies of a login session.
  session,
  /// Both session cookies and that session's CSRF token in X-CSRF-Token.
  session_and_csrf,
};

using Handler = Answer (*)(RouteContext&, const ApiRequest&);

struct Route {
  std::string_view method;
  std::string_view path;
  Access access;
  Handler handler;
};

/// An answer with a JSON body.
Answer json_answer(int status, const Json& body);
/// An error answer: {"error": text}.
Answer error_answer(int status, std::string_view text);

/// The "settings" object of a user-settings body ({"settings": {name: text}}), when every
/// value is text; the REST call and the SAVE_USER_SETTINGS push message share it.
std::optional<std::map<std::string, std::string>> settings_in(const Json& body);

/// Every route the platform serves.
std::span<const Route> routes();

/// Answers one request: 404 for an unknown path, 405 for a known path with another method,
/// 401 without a login session, 403 with a wrong CSRF token, else the route's handler.
Answer dispatch(RouteContext& context, ApiRequest& request);

}  // namespace velmo::sim::dxtrade
