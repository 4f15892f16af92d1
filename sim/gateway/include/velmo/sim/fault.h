// Fault knobs of the simulated TWS gateway: ways a real gateway (or the network) misbehaves.
#pragma once

#include <optional>
#include <string_view>

namespace velmo::sim {

enum class Fault {
  none,
  /// Close the socket as soon as it is accepted.
  refuse,
  /// Read the client's "API\0" handshake, then close without answering.
  close_in_handshake,
  /// Complete the handshake; answer START_API with ERR_MSG 326 (client id in use) and close.
  duplicate_client_id,
  /// Start normally; answer the first request with its first message and half of the next
  /// frame, then close.
  drop_mid_answer,
  /// Accept and read, never write anything.
  stall,
  /// Start normally; answer the first request with a frame header announcing more than
  /// 0xFFFFFF bytes.
  oversize_frame,
  /// Start normally; before every answer send one message of the same kind with fields missing.
  malformed_message,
  /// Start normally but never send MANAGED_ACCTS, neither at START_API nor when asked.
  no_managed_accounts,
  /// Start normally; never answer REQ_POSITIONS.
  stall_positions,
  /// Start normally; answer REQ_ALL_OPEN_ORDERS with everything but OPEN_ORDER_END.
  stall_mid_open_orders,
  /// Start normally; answer REQ_ACCOUNT_SUMMARY with everything but ACCOUNT_SUMMARY_END.
  stall_mid_summary,
  /// Start normally; answer the first request with a frame header announcing 1000 bytes and
  /// only 3 of them, then say nothing more.
  short_frame,
  /// Start normally; answer REQ_POSITIONS with position data that never ends (no
  /// POSITION_END), as fast as the client reads it.
  endless_positions,
  /// Start normally; answer the first REQ_POSITIONS of the connection (the snapshot of a
  /// connect), never a later one (a poll).
  stall_later_positions,
  /// Start normally; answer the first REQ_ALL_OPEN_ORDERS of the connection, never a later one.
  stall_later_open_orders,
  /// Start normally; never answer CANCEL_ORDER (the order is not cancelled either).
  ignore_cancel,
  /// Start normally; order changes made elsewhere (the timeline) reach this connection as
  /// ORDER_STATUS alone, without their OPEN_ORDER, as TWS reports a cancel or a fill of an
  /// order whose data it has sent before.
  status_only_changes,
  /// Start normally; REQ_ALL_OPEN_ORDERS lists the newest order's OPEN_ORDER and ORDER_STATUS
  /// once more in the middle of its answer, as TWS's own messages about a just-placed order
  /// arrive while the open orders are listed.
  repeat_new_order_in_open_orders,
  /// Start normally; write every OPEN_ORDER in the reference example's form, field 63 empty
  /// and no delta-neutral block (128 fields for a plain order), instead of real gateways'
  /// `None` followed by the block (136).
  empty_delta_neutral_type,
  /// A dead peer: while this fault is set, every session that reads or sends (open ones
  /// included) goes silent for good: it keeps reading and recording requests and keeps the
  /// socket open, but sends nothing more (no answer, no P&L tick, no timeline message), even
  /// after the fault is cleared. Sessions opened after it was cleared answer normally.
  go_silent,
  /// Start normally; take PLACE_ORDER and never answer it (the order is not placed either), as
  /// a gateway that has lost its link to the broker may.
  ignore_orders,
};

/// The command-line name of a fault ("refuse", "close-in-handshake", ...).
std::string_view fault_name(Fault fault) noexcept;
/// The fault named `name`, or nothing for an unknown name.
std::optional<Fault> parse_fault(std::string_view name) noexcept;
/// Every fault, in declaration order (for help texts and tables of test cases).
inline constexpr Fault kAllFaults[] = {Fault::none,
                                       Fault::refuse,
                                       Fault::close_in_handshake,
                                       Fault::duplicate_client_id,
                                       Fault::drop_mid_answer,
                                       Fault::stall,
                                       Fault::oversize_frame,
                                       Fault::malformed_message,
                                       Fault::no_managed_accounts,
                                       Fault::stall_positions,
                                       Fault::stall_mid_open_orders,
                                       Fault::stall_mid_summary,
                                       Fault::short_frame,
                                       Fault::endless_positions,
                                       Fault::stall_later_positions,
                                       Fault::stall_later_open_orders,
                                       Fault::ignore_cancel,
                                       Fault::status_only_changes,
                                       Fault::repeat_new_order_in_open_orders,
                                       Fault::empty_delta_neutral_type,
                                       Fault::go_silent,
                                       Fault::ignore_orders};

}  // namespace velmo::sim
