#pragma once
/// The trading subcommands on the command line (buy, sell, cancel, close, locate): their
/// options, the number checks that make a mistyped number a usage error, and what they parse
/// into.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "trading/trade_options.h"

namespace velmo::cli::trading {

/// What the parser fills in; `options()` turns it into the action once parsing is done.
struct TradeCli {
  std::vector<CLI::App*> subcommands;
  std::string quantity;
  std::string limit;
  std::string tif = "DAY";
  std::string wait = "10";
  std::string close_quantity;
  /// locate: SYMBOL QUANTITY, or accept|decline OFFER_ID.
  std::string locate_first;
  std::string locate_second;
  TradeOptions parsed;

  /// What the parser cannot say itself: a cancel without ids or --all, a locate quantity that
  /// is no number. Nothing when the command line is whole.
  std::optional<std::string> usage_error() const;
  /// The action of the subcommand that was given, or nothing when none of these was.
  std::optional<TradeOptions> options(bool json) const;
};

/// Adds buy, sell, cancel, close and locate to `app`; their subcommands are kept in
/// `cli.subcommands` (for the options every subcommand shares).
void add_trade_subcommands(CLI::App& app, TradeCli& cli);

}  // namespace velmo::cli::trading
