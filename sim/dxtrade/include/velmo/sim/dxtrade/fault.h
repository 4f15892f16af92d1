// Fault knobs of the simulated DXtrade server: ways the platform (or the network) misbehaves.
// Several can be on at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace velmo::sim::dxtrade {

enum class Fault : std::uint8_t {
  /// The login page answers 500.
  login_page_500,
  /// The login call answers 401 whatever the credentials.
  login_401,
  /// The login call answers 200 with "loginInfoTO.successful" false.
  login_unsuccessful,
  /// Every account switch answers 403 (and changes nothing).
  switch_refused,
  /// The push channel's upgrade request is answered 403 instead of 101.
  upgrade_refused,
  /// The upgrade request is read, then the connection is closed without an answer.
  close_in_upgrade,
  /// The push channel is upgraded and then says nothing at all: no tracking id, no heartbeat,
  /// no message (client messages are still read and recorded).
  silent_push,
  /// The push channel sends the tracking id, then a WebSocket close before any message.
  close_in_handshake,
  /// The push channel sends the tracking id and the initial burst, then a WebSocket close, so
  /// a later client write fails.
  close_after_burst,
  /// Every order of the ORDERS message carries a member whose text holds "|".
  pipe_in_envelope,
  /// The POSITIONS message is cut in two WebSocket messages (the length marker is in the first).
  split_envelope,
  /// HTTP answers are gzip-compressed when the request accepts gzip.
  gzip,
  /// PUT /api/userSettings answers 403 (and stores nothing).
  user_settings_refused,
  /// The order pre-check (POST /api/prospectiveMetrics/orders/single) answers 500.
  precheck_500,
  /// Accepting a short-locate offer answers 404 (and changes nothing).
  accept_404,
  /// The symbol search answers 200 with an HTML page instead of JSON.
  search_not_json,
  /// The history request is followed by a QUOTE push before the history's ORDERS pushes.
  history_quote,
  /// The history request is answered by one ORDERS push with no order, instead of the history.
  history_empty,
  /// After the history request's pushes, the session's push channels are closed.
  history_close,
  /// The login call is read and never answered; the connection stays open until the client
  /// leaves.
  stall_login,
  /// Every WebSocket close the server sends (close-in-handshake, close-after-burst,
  /// history-close, SimDxtrade::close_push_channels) carries code 1008 (policy violation) and
  /// the reason kPolicyCloseReason instead of a bare normal closure.
  policy_close,
  /// Every order is rejected by the platform's risk check for insufficient funds, whatever its
  /// notional: the order call answers with the order id, the order push says REJECTED.
  insufficient_funds,
  /// The order call answers with the order id and the order rests in the book, but nothing is
  /// ever pushed about it (an order whose outcome never arrives).
  silent_orders,
};

/// The reason of a close under Fault::policy_close.
inline constexpr std::string_view kPolicyCloseReason = "session replaced by a newer login";

/// Every fault, in declaration order (for help texts and tables of test cases).
inline constexpr Fault kAllFaults[] = {
    Fault::login_page_500,        Fault::login_401,          Fault::login_unsuccessful,
    Fault::switch_refused,        Fault::upgrade_refused,    Fault::close_in_upgrade,
    Fault::silent_push,           Fault::close_in_handshake, Fault::close_after_burst,
    Fault::pipe_in_envelope,      Fault::split_envelope,     Fault::gzip,
    Fault::user_settings_refused, Fault::precheck_500,       Fault::accept_404,
    Fault::search_not_json,       Fault::history_quote,      Fault::history_empty,
    Fault::history_close,         Fault::stall_login,        Fault::policy_close,
    Fault::insufficient_funds,    Fault::silent_orders};

/// The command-line name of a fault ("login-page-500", "close-after-burst", ...).
std::string_view fault_name(Fault fault) noexcept;
/// The fault named `name`, or nothing for an unknown name.
std::optional<Fault> parse_fault(std::string_view name) noexcept;

/// A set of faults, small enough to copy and to keep in an atomic.
class FaultSet {
 public:
  constexpr FaultSet() = default;
  constexpr FaultSet(std::initializer_list<Fault> faults) {
    for (Fault f : faults) insert(f);
  }
  constexpr void insert(Fault f) { bits_ |= bit(f); }
  constexpr bool contains(Fault f) const { return (bits_ & bit(f)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint32_t bits() const { return bits_; }
  static constexpr FaultSet from_bits(std::uint32_t bits) {
    FaultSet s;
    s.bits_ = bits;
    return s;
  }
  friend constexpr bool operator==(FaultSet, FaultSet) = default;

 private:
  static constexpr std::uint32_t bit(Fault f) { return std::uint32_t{1} << static_cast<int>(f); }
  std::uint32_t bits_ = 0;
};

}  // namespace velmo::sim::dxtrade
