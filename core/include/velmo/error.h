#pragma once
/// The one error type of the core library. Its display text is what the user sees after
/// "Error loading config: " or "Connection failed: ".

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmo {

/// Where a failure comes from, for callers that decide what to do about it (retry, ask the
/// user to fix a setting, give up). The display text never depends on it.
enum class Cause {
  unknown,        ///< the code that made the error did not say
  transport,      ///< the link: socket, TLS, name resolution, a closed connection, a time-out
  peer,           ///< the other side answered and refused: an HTTP error status, a TWS error,
                  ///< a refused login
  answer,         ///< the other side answered in a form we cannot read
  configuration,  ///< our own settings: the config file, the stored credentials, allow_live
  local,          ///< this process: a request it cannot make, a library that cannot start,
                  ///< a thread, memory
};

/// "unknown", "transport", "peer", "answer", "configuration", "local".
std::string_view cause_name(Cause cause);

struct Error {
  struct Config {
    std::string message;
  };
  struct Login {
    std::string message;
  };
  struct Http {
    std::string message;
  };
  struct WebSocket {
    std::string message;
  };
  /// The JSON reader's own description of what it could not read.
  struct Json {
    std::string message;
  };
  /// The operating system's description of a failed I/O operation.
  struct Io {
    std::string message;
  };
  struct LiveAccountGuard {
    std::string account;
    std::optional<bool> paper_money;
  };

  /// Alternatives in this order; index() is the variant number.
  using Variant = std::variant<Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard>;
  Variant value;

  /// What callers decide on; none of it shows in the display text or takes part in equality.
  Cause cause = Cause::unknown;
  /// The status of an HTTP answer with an error status.
  std::optional<int> http_status;
  /// The error code of the TWS message (ERR_MSG) behind the failure, e.g. 326 or 200.
  std::optional<int> tws_code;
  /// The peer's own words about the failure, when its answer carries them apart from the rest
  /// (the "error" or "message" text of an HTTP answer's JSON body): what a front end shows a
  /// trader as the reason. Untrusted text: printed through velmo::printable.
  std::optional<std::string> server_message;
  /// Whether the same operation, tried again later, can succeed. False only where the code that
  /// made the error knows it cannot: a refused login, a refused live account, a setting that
  /// stays wrong until the user changes it.
  bool retryable = true;

  Error(Config e) : value(std::move(e)) {}
  Error(Login e) : value(std::move(e)) {}
  Error(Http e) : value(std::move(e)) {}
  Error(WebSocket e) : value(std::move(e)) {}
  Error(Json e) : value(std::move(e)) {}
  Error(Io e) : value(std::move(e)) {}
  /// A live account stays live: the guard is a configuration matter and final.
  /// A real (live) account is our configuration's to allow, and final. An account whose kind
  /// the platform has not told (no accounts arrived) is no such decision: another connect
  /// may learn it, so that one is the peer's and can be retried.
  Error(LiveAccountGuard e)
      : value(std::move(e)),
        cause(std::get<LiveAccountGuard>(value).paper_money ? Cause::configuration : Cause::peer),
        retryable(!std::get<LiveAccountGuard>(value).paper_money.has_value()) {}

  static Error config(std::string m) { return Config{std::move(m)}; }
  static Error login(std::string m) { return Login{std::move(m)}; }
  static Error http(std::string m) { return Http{std::move(m)}; }
  static Error websocket(std::string m) { return WebSocket{std::move(m)}; }
  static Error json(std::string m) { return Json{std::move(m)}; }
  static Error io(std::string m) { return Io{std::move(m)}; }

  /// Builders for one-line creation sites: `Error::http(text).with_http_status(401)`.
  /// Sets the cause: a configuration error becomes final, a transport error retryable; the
  /// other causes leave retryable as it is.
  Error with_cause(Cause c) &&;
  /// Sets the status and the cause peer. 401 and 403 refuse who we are: the same request is
  /// refused again (and repeated refused logins can lock the account), so they are final.
  /// Other statuses stay retryable: a platform that restarts answers 404s and 5xxs a while.
  Error with_http_status(int status) &&;
  /// Sets the TWS code and the cause peer. Retryable is left as it is: a code alone does not
  /// say (326 passes with the next client id, a rejected order stays rejected), the site that
  /// knows the message does.
  Error with_tws_code(int code) &&;
  Error with_retryable(bool r) &&;
  /// Takes cause, codes and retryable from `origin`, the failure this error reports on.
  Error with_cause_of(const Error& origin) &&;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  std::size_t index() const { return value.index(); }

  /// The payload text (for LiveAccountGuard, the account id).
  const std::string& message() const;

  /// The display text, e.g. "config error: Cannot determine home directory".
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.to_string() == b.to_string() && a.index() == b.index();
  }
};

/// The name of the error's variant: "config", "login", "http", "websocket", "json", "io",
/// "live_account_guard".
std::string_view error_kind_name(const Error& error);

}  // namespace velmo

template <>
struct fmt::formatter<velmo::Error> : fmt::formatter<std::string> {
  auto format(const velmo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
