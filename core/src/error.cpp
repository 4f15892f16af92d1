/*
 * Turns errors into text and fills in the facts a caller can act on: cause, HTTP status, TWS code
 * and whether to retry. The variant in `value` decides the wording; the chained setters change
 * only the fields beside it. They need an rvalue and return the error by value, so they chain on a
 * fresh error, while a named one has to be moved in. Order matters in a chain, because a later
 * call overwrites what an earlier one set.
 */
#include "velmo/error.h"

#include <fmt/format.h>

#include "velmo/debug.h"

namespace velmo {

std::string_view cause_name(Cause cause) {
  switch (cause) {
    case Cause::unknown:
      return "unknown";
    case Cause::transport:
      return "transport";
    case Cause::peer:
      return "peer";
    case Cause::answer:
      return "answer";
    case Cause::configuration:
      return "configuration";
    case Cause::local:
      return "local";
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can warn
  // when a new one is not handled.
  return "unknown";
}

std::string_view error_kind_name(const Error& error) {
  struct Name {
    std::string_view operator()(const Error::Config&) const { return "config"; }
    std::string_view operator()(const Error::Login&) const { return "login"; }
    std::string_view operator()(const Error::Http&) const { return "http"; }
    std::string_view operator()(const Error::WebSocket&) const { return "websocket"; }
    std::string_view operator()(const Error::Json&) const { return "json"; }
    std::string_view operator()(const Error::Io&) const { return "io"; }
    std::string_view operator()(const Error::LiveAccountGuard&) const {
      return "live_account_guard";
    }
  };
  return std::visit(Name{}, error.value);
}

Error Error::with_cause(Cause c) && {
  cause = c;
  // Only these two causes decide `retryable`; any other leaves it as it was.
  if (c == Cause::configuration) retryable = false;
  if (c == Cause::transport) retryable = true;
  return std::move(*this);
}

Error Error::with_http_status(int status) && {
  http_status = status;
  cause = Cause::peer;
  // A 503 may be retried, but 401 and 403 refuse the credentials or rights, which repeating the
  // request does not change.
  retryable = status != 401 && status != 403;
  return std::move(*this);
}

Error Error::with_tws_code(int code) && {
  tws_code = code;
  cause = Cause::peer;
  return std::move(*this);
}

Error Error::with_retryable(bool r) && {
  retryable = r;
  return std::move(*this);
}

// Leaves `value` alone, so a wrapping error keeps its own kind and text while it takes over the
// origin's facts, unset ones included.
Error Error::with_cause_of(const Error& origin) && {
  cause = origin.cause;
  http_status = origin.http_status;
  tws_code = origin.tws_code;
  server_message = origin.server_message;
  retryable = origin.retryable;
  return std::move(*this);
}

const std::string& Error::message() const {
  return std::visit(
      [](const auto& e) -> const std::string& {
        // Chosen at compile time for each alternative. The live account guard yields its bare
        // account id here; only to_string() gives the full sentence. The reference points into
        // this error and must not outlive it.
        if constexpr (requires { e.message; }) {
          return e.message;
        } else {
          return e.account;
        }
      },
      value);
}

std::string Error::to_string() const {
  struct Display {
    std::string operator()(const Config& e) const { return "config error: " + e.message; }
    std::string operator()(const Login& e) const { return "login failed: " + e.message; }
    std::string operator()(const Http& e) const { return "HTTP error: " + e.message; }
    std::string operator()(const WebSocket& e) const { return "WebSocket error: " + e.message; }
    std::string operator()(const Json& e) const { return "JSON error: " + e.message; }
    std::string operator()(const Io& e) const { return "IO error: " + e.message; }
    std::string operator()(const LiveAccountGuard& e) const {
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set "
          "allow_live = true to trade on live accounts.",
          e.account, debug_opt(e.paper_money));
    }
  };
  return std::visit(Display{}, value);
}

}  // namespace velmo
