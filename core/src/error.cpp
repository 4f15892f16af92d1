/*
 * Turns the error variant into text in two ways, both by visiting the alternative it holds: the
 * bare text stored there, or a full sentence for the user that names the kind of failure first.
 */
#include "velmo/error.h"

#include <fmt/format.h>

#include "velmo/debug.h"

namespace velmo {

const std::string& Error::message() const {
  return std::visit(
      [](const auto& e) -> const std::string& {
        // Decided at compile time per alternative: one without a message field, LiveAccountGuard,
        // yields its account id. The reference points into this Error and must not outlive it.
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
