#pragma once
/// What the trader asked for on the command line: one trading action and its options, as the
/// parser fills them in, and the checks they pass before any contact with the broker.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/config.h"
#include "velmo/order_request.h"

namespace velmo::cli::trading {

enum class TradeAction { buy, sell, cancel, close, locate, locate_accept, locate_decline };

/// The action's name in the audit log and the JSON document ("buy", "locate-accept", ...).
std::string_view action_name(TradeAction action);

struct TradeOptions {
  TradeAction action = TradeAction::buy;
  /// buy, sell, close, locate.
  std::string symbol;
  /// buy, sell, locate.
  double quantity = 0;
  /// buy, sell, close.
  std::optional<double> limit_price;
  TimeInForce time_in_force = TimeInForce::day;
  bool dry_run = false;
  bool yes = false;
  /// Round an off-tick limit price (a buy down, a sell up) instead of refusing it.
  bool round = false;
  /// Exit once sent, without waiting for the broker's answer.
  bool no_wait = false;
  std::chrono::milliseconds wait{std::chrono::seconds(10)};
  bool json = false;
  /// cancel: the ids, or every working order (of `only_symbol` when given).
  std::vector<std::string> order_ids;
  bool all = false;
  std::optional<std::string> only_symbol;
  /// close: half of the position, or this many.
  bool half = false;
  std::optional<double> close_quantity;
  /// locate accept / decline.
  std::string offer_id;
  /// How long a locate waits for its offer, and an accept or decline for its confirmation.
  std::chrono::milliseconds offer_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds answer_wait{std::chrono::seconds(10)};
};

/// Why the options are refused before connecting (exit status 1), else nothing: the input
/// checks of an order, a close's quantity, a locate's whole positive quantity, a locate on a
/// broker that has none.
std::optional<std::string> check_before_connecting(const TradeOptions& options, BrokerType broker);

}  // namespace velmo::cli::trading
