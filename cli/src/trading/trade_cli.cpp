// The trading subcommands' command line (see trade_cli.h).
#include "trading/trade_cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "trading/ticket.h"

namespace velmo::cli::trading {

namespace {

/// A value that must be a number: anything else is a usage error.
const CLI::Validator& number_check() {
  // CLI11 takes an empty string from a validator as a pass and any other text as the error to
  // show. The static object is built once and shared by the options that use it.
  static const CLI::Validator check(
      [](std::string& text) -> std::string {
        // "inf" and "nan" get through here because they parse; the finite tests in
        // check_order_input are what turn them down.
        if (parse_decimal(text)) return {};
        return "'" + text + "' is not a number";
      },
      "");
  return check;
}

/// DAY, GTC or IOC, in any case.
const CLI::Validator& time_in_force_check() {
  static const CLI::Validator check(
      [](std::string& text) -> std::string {
        const auto tif = parse_time_in_force(ascii_upper(text));
        // FOK is a value the parser knows but these commands do not offer, so it is turned down by
        // name here.
        if (tif && *tif != TimeInForce::fok) return {};
        return "'" + text + "' is not DAY, GTC or IOC";
      },
      "");
  return check;
}

/// A wait in seconds: a number, not below 0.
const CLI::Validator& seconds_check() {
  static const CLI::Validator check(
      [](std::string& text) -> std::string {
        const auto value = parse_decimal(text);
        // The finite test and the upper bound also protect the conversion in `options()`: at most
        // 86400 * 1000 milliseconds reach the rounding to an integer.
        if (value && std::isfinite(*value) && *value >= 0 && *value <= 86400) return {};
        return "'" + text + "' is not a number of seconds from 0 to 86400";
      },
      "");
  return check;
}

// The subcommands that call this write to the same `cli` fields, so `options()` reads one place
// whichever of them was given.
void add_wait_options(CLI::App& sub, TradeCli& cli) {
  auto* wait =
      sub.add_option("--wait", cli.wait, "Wait this long for the broker's answer (default 10)")
          ->type_name("SECONDS")
          ->check(seconds_check());
  // Giving both is a usage error. The preset "10" in `cli.wait` does not count as given, so
  // --no-wait alone is accepted.
  sub.add_flag("--no-wait", cli.parsed.no_wait, "Exit once sent, without waiting for the answer")
      ->excludes(wait);
  sub.add_flag("--yes", cli.parsed.yes, "Send to a live account without asking");
}

// Numbers are kept as the typed text and not as doubles, so that `options()` can tell a price that
// was not given (empty) from any number. Buy and sell fill the same fields; only the parsed
// subcommand tells them apart.
CLI::App* add_order_subcommand(CLI::App& app, TradeCli& cli, const char* name,
                               const char* description) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->add_option("symbol", cli.parsed.symbol, "The symbol")->required();
  sub->add_option("quantity", cli.quantity, "How many")
      ->required()
      ->type_name("NUMBER")
      ->check(number_check());
  sub->add_option("--limit", cli.limit, "A limit order at this price (default: market)")
      ->type_name("PRICE")
      ->check(number_check());
  sub->add_option("--tif", cli.tif, "Time in force: DAY (default), GTC or IOC")
      ->type_name("DAY|GTC|IOC")
      ->check(time_in_force_check());
  sub->add_flag("--dry-run", cli.parsed.dry_run, "Build the order and show it; send nothing");
  sub->add_flag("--round", cli.parsed.round,
                "Round a limit price off the price increment (a buy down, a sell up)");
  add_wait_options(*sub, cli);
  return sub;
}

}  // namespace

void add_trade_subcommands(CLI::App& app, TradeCli& cli) {
  CLI::App* buy = add_order_subcommand(app, cli, "buy", "Buy SYMBOL QUANTITY");
  CLI::App* sell = add_order_subcommand(app, cli, "sell", "Sell SYMBOL QUANTITY");

  CLI::App* cancel = app.add_subcommand("cancel", "Cancel orders by id, or every working order");
  auto* ids = cancel->add_option("order_id", cli.parsed.order_ids, "The orders to cancel");
  auto* all = cancel->add_flag("--all", cli.parsed.all,
                               "Cancel every working order of the current account");
  // --symbol narrows --all and has no meaning for orders named by id, so without --all it is a
  // usage error.
  cancel->add_option("--symbol", cli.parsed.only_symbol, "With --all: only this symbol's orders")
      ->type_name("SYMBOL")
      ->needs(all);
  // Ids together with --all are refused by the parser. Neither of the two is a case it cannot
  // express, and usage_error covers that.
  ids->excludes(all);
  add_wait_options(*cancel, cli);

  CLI::App* close = app.add_subcommand("close", "Close the current account's position in SYMBOL");
  close->add_option("symbol", cli.parsed.symbol, "The symbol")->required();
  auto* half = close->add_flag("--half", cli.parsed.half, "Close half of the position");
  // --half and --quantity both set the size of the close, so only one may be given.
  close->add_option("--quantity", cli.close_quantity, "Close this many")
      ->type_name("N")
      ->check(number_check())
      ->excludes(half);
  close->add_option("--limit", cli.limit, "Close with a limit order at this price")
      ->type_name("PRICE")
      ->check(number_check());
  close->add_flag("--dry-run", cli.parsed.dry_run, "Build the close and show it; send nothing");
  close->add_flag("--round", cli.parsed.round,
                  "Round a limit price off the price increment (a buy down, a sell up)");
  add_wait_options(*close, cli);

  CLI::App* locate = app.add_subcommand(
      "locate", "Short locate: SYMBOL QUANTITY, or accept OFFER_ID, or decline OFFER_ID");
  locate->add_option("what", cli.locate_first, "The symbol, or accept, or decline")->required();
  // No number check can sit on this option: it is a quantity after a symbol but an offer id after
  // accept or decline. usage_error makes the check once the first word is known.
  locate->add_option("value", cli.locate_second, "The quantity, or the offer id")->required();
  locate->add_flag("--yes", cli.parsed.yes, "Send to a live account without asking");

  // The order is a contract: usage_error finds cancel at index 2 and locate at index 4, and
  // `options()` pairs each place with the same place in kActions. A new subcommand has to be added
  // to both lists at the same position.
  cli.subcommands = {buy, sell, cancel, close, locate};
}

std::optional<std::string> TradeCli::usage_error() const {
  // The size tests keep the indexing valid when add_trade_subcommands has not filled the list yet.
  if (subcommands.size() > 2 && subcommands[2]->parsed() && parsed.order_ids.empty() &&
      !parsed.all) {
    return "cancel: give the order ids, or --all";
  }
  // The two words are compared exactly, in lower case: "ACCEPT 100" is a locate of 100 for the
  // symbol ACCEPT.
  if (subcommands.size() > 4 && subcommands[4]->parsed() && locate_first != "accept" &&
      locate_first != "decline" && !parse_decimal(locate_second)) {
    return "locate: QUANTITY: '" + locate_second + "' is not a number";
  }
  return std::nullopt;
}

std::optional<TradeOptions> TradeCli::options(bool json) const {
  static constexpr TradeAction kActions[] = {TradeAction::buy, TradeAction::sell,
                                             TradeAction::cancel, TradeAction::close,
                                             TradeAction::locate};
  std::optional<TradeOptions> out;
  for (std::size_t i = 0; i < subcommands.size(); ++i) {
    if (subcommands[i]->parsed()) {
      // Starts from a copy of the flags and ids that the parser stored directly; the values kept
      // as text are converted below. `parsed` itself stays untouched.
      out = parsed;
      out->action = kActions[i];
    }
  }
  if (!out) return std::nullopt;
  out->json = json;
  if (!quantity.empty()) out->quantity = parse_decimal(quantity).value_or(0);
  // An empty text leaves the price unset, and typed_request takes an unset price as a market
  // order.
  if (!limit.empty()) out->limit_price = parse_decimal(limit);
  if (!close_quantity.empty()) out->close_quantity = parse_decimal(close_quantity);
  out->time_in_force = parse_time_in_force(ascii_upper(tif)).value_or(TimeInForce::day);
  const double seconds = parse_decimal(wait).value_or(10);
  // Fractions of a second survive to the millisecond: "2.5" becomes 2500 ms.
  out->wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
  // One subcommand stands for three actions: the first word decides whether the second is an offer
  // id or a quantity.
  if (out->action == TradeAction::locate) {
    if (locate_first == "accept" || locate_first == "decline") {
      out->action =
          locate_first == "accept" ? TradeAction::locate_accept : TradeAction::locate_decline;
      out->offer_id = locate_second;
    } else {
      out->symbol = locate_first;
      // usage_error refuses such text, but should it be skipped, NaN cannot pass for a real
      // quantity, since it fails every finite or above-0 test.
      out->quantity = parse_decimal(locate_second).value_or(std::nan(""));
    }
  }
  return out;
}

}  // namespace velmo::cli::trading
