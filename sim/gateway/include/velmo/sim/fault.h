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
                                       Fault::malformed_message};

}  // namespace velmo::sim
