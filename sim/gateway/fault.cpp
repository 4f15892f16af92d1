/*
 * Converts faults to their command-line names and back, with the switch as the one place where
 * names are spelled: parsing searches kAllFaults for the entry whose name matches.
 */
#include <velmo/sim/fault.h>

namespace velmo::sim {

// The views point at string literals, so they stay valid for the whole run. Without a default
// label, compilers can warn about an enumerator that has no case.
std::string_view fault_name(Fault fault) noexcept {
  switch (fault) {
    case Fault::none:
      return "none";
    case Fault::refuse:
      return "refuse";
    case Fault::close_in_handshake:
      return "close-in-handshake";
    case Fault::duplicate_client_id:
      return "duplicate-client-id";
    case Fault::drop_mid_answer:
      return "drop-mid-answer";
    case Fault::stall:
      return "stall";
    case Fault::oversize_frame:
      return "oversize-frame";
    case Fault::malformed_message:
      return "malformed-message";
    case Fault::no_managed_accounts:
      return "no-managed-accounts";
    case Fault::stall_positions:
      return "stall-positions";
    case Fault::stall_mid_open_orders:
      return "stall-mid-open-orders";
    case Fault::stall_mid_summary:
      return "stall-mid-summary";
    case Fault::short_frame:
      return "short-frame";
    case Fault::endless_positions:
      return "endless-positions";
    case Fault::stall_later_positions:
      return "stall-later-positions";
    case Fault::stall_later_open_orders:
      return "stall-later-open-orders";
    case Fault::ignore_cancel:
      return "ignore-cancel";
    case Fault::status_only_changes:
      return "status-only-changes";
    case Fault::repeat_new_order_in_open_orders:
      return "repeat-new-order-in-open-orders";
    case Fault::empty_delta_neutral_type:
      return "empty-delta-neutral-type";
    case Fault::go_silent:
      return "go-silent";
    case Fault::ignore_orders:
      return "ignore-orders";
  }
  // Reached only for a value without a case, which then reads the same as Fault::none.
  return "none";
}

// Matching is exact: "go-silent" gives Fault::go_silent, while "go_silent", "Stall" or empty text
// give nothing. A fault left out of kAllFaults cannot be parsed.
std::optional<Fault> parse_fault(std::string_view name) noexcept {
  for (Fault fault : kAllFaults) {
    if (fault_name(fault) == name) return fault;
  }
  return std::nullopt;
}

}  // namespace velmo::sim
