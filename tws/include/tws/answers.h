// The server side of the protocol: gateway -> client messages as a gateway at server version
// 176 writes them. The one encoder of these messages, used by the simulated gateway in sim/,
// the tests' fake gateways, the benchmark's recorded burst and the fuzz target's round trip.
//
// Field forms are those of the gateway (a Java program): doubles in Double.toString form
// ("0.0", "1.5E7"), unset doubles as "1.7976931348623157E308", unset ints as "2147483647",
// decimals (quantities, positions, sizes) in plain form ("100", "12.5"). A contract's
// evMultiplier goes out empty when it has none. OPEN_ORDER is written for an order that needs
// none of the conditional blocks (128 fields) unless encode_open_order is given some; the
// fields this client neither sends nor reads back carry what a gateway reports for such an
// order. The field orders mirror decoder.cpp; the round-trip tests hold the two together.
#pragma once

#include <tws/messages.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tws {

/// One leg of a combo order as OPEN_ORDER lists it.
struct ComboLegSpec {
  int con_id = 0;
  int ratio = 1;
  std::string action = "BUY";
  std::string exchange = "SMART";
  int open_close = 0;
  int short_sale_slot = 0;
  std::string designated_location;
  int exempt_code = -1;
};

/// One order condition: its type (1 price, 3 time, 4 margin, 5 execution, 6 volume, 7 percent
/// change), the conjunction with the next ("a" and, "o" or), then the fields of its type as
/// the gateway writes them (price: isMore, price, conId, exchange, triggerMethod; time:
/// isMore, time; margin: isMore, percent; execution: secType, exchange, symbol; volume: isMore,
/// volume, conId, exchange; percent change: isMore, changePercent, conId, exchange).
struct OrderConditionSpec {
  int type = 1;
  std::string conjunction = "a";
  std::vector<std::string> fields;
};

/// The optional OPEN_ORDER blocks that the client reads past but does not keep: combo legs,
/// their prices and smart-combo routing parameters (a BAG order), an algo strategy with its
/// parameters, and conditions. Empty: the block is absent. Also the form of field 63.
struct OpenOrderBlocks {
  std::string combo_legs_description;
  std::vector<ComboLegSpec> combo_legs;
  std::vector<std::optional<double>> leg_prices;
  std::vector<std::pair<std::string, std::string>> smart_combo_routing_params;
  std::string algo_strategy;
  std::vector<std::pair<std::string, std::string>> algo_params;
  std::vector<OrderConditionSpec> conditions;
  bool conditions_ignore_rth = false;
  bool conditions_cancel_order = false;
  /// deltaNeutralOrderType (field 63). Real gateways write `None` for an order without one,
  /// followed by the delta-neutral block (A) with placeholder values: 136 fields for a plain
  /// order. Empty: no block, the 128 fields of the reference example.
  std::string delta_neutral_order_type = "None";
};

/// Payload of one incoming message (no length prefix).
std::string encode_message(const IncomingMessage& message);
/// Payload of an OPEN_ORDER with the optional blocks of `blocks`.
std::string encode_open_order(const OpenOrder& message, const OpenOrderBlocks& blocks);
/// Appends `message` framed (4-byte length, payload) to `out`: a long answer encoded into one
/// buffer, without an allocation per message.
void append_message_frame(std::string& out, const IncomingMessage& message);
/// Payload of the handshake reply: server version, connection time.
std::string encode_server_hello(const ServerHello& hello);
/// MANAGED_ACCTS with the list joined by ',' and, when `trailing_comma`, a ',' at the end (as
/// some gateways send it).
std::string encode_managed_accounts(const ManagedAccounts& accounts, bool trailing_comma);

}  // namespace tws
