/*
 * Maps each fault to its command-line name and back. The switch is the single source of the names:
 * parsing compares against its results over kAllFaults, so the two directions cannot drift apart.
 */
#include <velmo/sim/dxtrade/fault.h>

namespace velmo::sim::dxtrade {

std::string_view fault_name(Fault fault) noexcept {
  // Without a default label, compilers can warn when a new enumerator has no name here.
  switch (fault) {
    case Fault::login_page_500:
      return "login-page-500";
    case Fault::login_401:
      return "login-401";
    case Fault::login_unsuccessful:
      return "login-unsuccessful";
    case Fault::switch_refused:
      return "switch-refused";
    case Fault::upgrade_refused:
      return "upgrade-refused";
    case Fault::close_in_upgrade:
      return "close-in-upgrade";
    case Fault::silent_push:
      return "silent-push";
    case Fault::close_in_handshake:
      return "close-in-handshake";
    case Fault::close_after_burst:
      return "close-after-burst";
    case Fault::pipe_in_envelope:
      return "pipe-in-envelope";
    case Fault::split_envelope:
      return "split-envelope";
    case Fault::gzip:
      return "gzip";
    case Fault::user_settings_refused:
      return "user-settings-refused";
    case Fault::precheck_500:
      return "precheck-500";
    case Fault::accept_404:
      return "accept-404";
    case Fault::search_not_json:
      return "search-not-json";
    case Fault::history_quote:
      return "history-quote";
    case Fault::history_empty:
      return "history-empty";
    case Fault::history_close:
      return "history-close";
    case Fault::stall_login:
      return "stall-login";
    case Fault::policy_close:
      return "policy-close";
    case Fault::insufficient_funds:
      return "insufficient-funds";
    case Fault::silent_orders:
      return "silent-orders";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to Fault.
  return "";
}

// The match is exact and case-sensitive: "gzip" gives Fault::gzip, "GZIP" gives nothing. A fault
// left out of kAllFaults would have a name but could not be parsed.
std::optional<Fault> parse_fault(std::string_view name) noexcept {
  for (Fault fault : kAllFaults) {
    if (fault_name(fault) == name) return fault;
  }
  return std::nullopt;
}

}  // namespace velmo::sim::dxtrade
