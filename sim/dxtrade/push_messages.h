// What the simulated server pushes, as text: the envelopes of the push messages and their
// Atmosphere framing. Pure functions, so the wire format is tested without a socket.
//
// Every message goes out as its own WebSocket text message, prefixed by its length:
// "<length>|<message>", where the length counts the message's characters as UTF-16 code units
// (what a Java server's String.length() and a browser's string length give; for text without
// characters outside the Basic Multilingual Plane that is the number of characters).
#pragma once

#include <velmo/sim/dxtrade/fault.h>
#include <velmo/sim/dxtrade/scenario.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::dxtrade::push {

/// The length marker of `message`: its UTF-16 code units (invalid UTF-8 counts one per byte).
std::size_t message_length(std::string_view message);

/// "<length>|<message>".
std::string frame(std::string_view message);

/// The heartbeat part, framed.
inline constexpr std::string_view kHeartbeat = "1|0";

/// One envelope as compact JSON: {"type", "accountId" (left out when null), "body"}.
std::string envelope(std::string_view type, const Json& account_id, Json body);

/// A fresh 36-character tracking id (a random UUID in its lower-case text form).
std::string new_tracking_id();

/// The messages that tell a client about `account` (none: no current account), in the order
/// they go out: ACCOUNTS, ACCOUNT_METRICS, POSITIONS, ORDERS, ZODU_DEFAULT_BROKERAGE_ROUTING,
/// USER_SETTINGS, SHORT_LOCATE_DESTINATIONS, SHORT_LOCATE_ORDER, then the scenario's extra
/// messages. Each is one envelope, not yet framed. Messages about the account are left out
/// when there is none; short-locate messages when the account has no such data.
struct Outgoing {
  std::string type;
  std::string text;
};
std::vector<Outgoing> account_burst(const Scenario& scenario,
                                    const std::optional<std::string>& account,
                                    const std::map<std::string, std::string>& user_settings,
                                    FaultSet faults);

/// The USER_SETTINGS message with every setting.
std::string user_settings_message(const std::map<std::string, std::string>& settings);

/// ACCOUNT_SWITCHED for `account_id`.
std::string account_switched_message(const Scenario& scenario, const std::string& account_id);

/// The WebSocket text messages for a list of envelopes: one framed message each; with the
/// split fault, the POSITIONS message is cut in two.
std::vector<std::string> to_websocket_messages(const std::vector<Outgoing>& messages,
                                               FaultSet faults);

}  // namespace velmo::sim::dxtrade::push
