/*
 * Turns an order and a quote into a fill, and carries that fill through the order's JSON record,
 * the account's positions and its metrics. execute drives the order side: it asks marketable_part
 * for a Fill, then hands the same record to record_fill or finish_order, which keep the first leg
 * in step. It touches no account, so the returned fill still has to go through apply_to_positions
 * and apply_to_metrics. No state is kept between calls and nothing locks; the records passed by
 * reference are all there is.
 */
#include "matching.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmo::sim::dxtrade::matching {
namespace {

// Slack for comparing binary doubles: 0.1 + 0.2 misses 0.3 by about 5.6e-17, and an exact test
// could keep an order working over such a remainder.
constexpr double kEpsilon = 1e-9;

double number_or(const Json& record, const char* name, double fallback) {
  const auto it = record.find(name);
  return it != record.end() && it->is_number() ? it->get<double>() : fallback;
}

std::optional<double> number_in(const Json& record, const char* name) {
  const auto it = record.find(name);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

/// Money to a hundredth of a cent, so sums of prices do not grow binary noise.
double money(double value) { return std::round(value * 1e4) / 1e4; }

// An integer becomes its digits, so a stored code 7 matches the text "7"; null, a fraction or
// another type gives an empty text.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  return "";
}

/// The order's one leg, which repeats its figures.
Json* first_leg(Json& order) {
  // The pointer returned lies inside `order`, so it holds only until the "legs" array is changed
  // or replaced.
  const auto legs = order.find("legs");
  if (legs == order.end() || !legs->is_array() || legs->empty() || !(*legs)[0].is_object()) {
    return nullptr;
  }
  return &(*legs)[0];
}

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// 100.0 becomes the integer 100, which dumps without ".0", while 0.5 stays a double. Below 2^53 a
// double holds every whole number exactly, so the cast loses nothing; infinities and NaN must not
// reach it.
Json number(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kExact) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

std::optional<Fill> marketable_part(const Json& order, const std::optional<Json>& quote) {
  if (!quote) return std::nullopt;
  const double remaining = number_or(order, "remainingQuantity", 0);
  if (remaining <= kEpsilon) return std::nullopt;
  // Records without a side say it by the sign of their quantity.
  const Json side = order.value("side", Json(nullptr));
  // Any text but SELL counts as a buy. A null or absent side falls back to the sign, where a
  // quantity of 0 or none also reads as a buy.
  const bool buy = side.is_string() ? side != "SELL" : number_or(order, "quantity", 0) >= 0;
  const auto price = number_in(*quote, buy ? "ask" : "bid");
  if (!price) return std::nullopt;
  const std::string type = order.value("type", "");
  if (type == "LIMIT") {
    const auto limit = number_in(order, "limitPrice");
    // A buy limited at 10.00 against an ask of 10.01 stops here, as does a limit order without a
    // numeric limit. A limit equal to the price trades.
    if (!limit || (buy ? *limit < *price - kEpsilon : *limit > *price + kEpsilon)) {
      return std::nullopt;
    }
  } else if (type != "MARKET") {
    return std::nullopt;
  }
  // A quote without a size sets no cap. With 100 remaining and an askSize of 30 the fill is 30; a
  // size of 0 gives no fill.
  double available = std::numeric_limits<double>::infinity();
  if (const auto size = number_in(*quote, buy ? "askSize" : "bidSize")) available = *size;
  const double quantity = std::min(remaining, available);
  if (quantity <= kEpsilon) return std::nullopt;
  return Fill{buy ? quantity : -quantity, *price};
}

// Needs a fill with a quantity other than 0, as marketable_part gives, because the average divides
// by the filled total. The sign is dropped here: order records count filled and remaining without
// one.
void record_fill(Json& order, const Fill& fill, std::int64_t now) {
  const double before = number_or(order, "filledQuantity", 0);
  const double average_before = number_or(order, "averagePrice", 0);
  const double quantity = std::fabs(fill.quantity);
  const double filled = before + quantity;
  // Weighted by quantity: 40 filled at 10 and then 60 at 11 give (400 + 660) / 100 = 10.6.
  const double average = (average_before * before + fill.price * quantity) / filled;
  const double total = std::fabs(number_or(order, "quantity", 0));
  const double remaining = std::max(0.0, total - filled);
  const bool done = remaining <= kEpsilon;
  order["filledQuantity"] = number(filled);
  order["remainingQuantity"] = number(done ? 0 : remaining);
  order["averagePrice"] = money(average);
  order["status"] = done ? "COMPLETED" : "PARTIALLY_FILLED";
  order["finalStatus"] = done;
  order["version"] = order.value("version", 1) + 1;
  order["modifiedTime"] = now;
  order["lastFillTime"] = now;
  if (Json* leg = first_leg(order)) {
    (*leg)["filledQuantity"] = order["filledQuantity"];
    (*leg)["remainingQuantity"] = order["remainingQuantity"];
    (*leg)["averagePrice"] = order["averagePrice"];
  }
}

void finish_order(Json& order, const std::string& status, std::int64_t now,
                  const std::optional<std::string>& reason) {
  order["status"] = status;
  order["finalStatus"] = true;
  // An order that is over has nothing left to fill; what it filled stays.
  order["remainingQuantity"] = 0;
  if (Json* leg = first_leg(order)) (*leg)["remainingQuantity"] = 0;
  order["version"] = order.value("version", 1) + 1;
  order["modifiedTime"] = now;
  if (reason) order["rejectReason"] = *reason;
}

std::optional<Fill> execute(Json& order, const std::optional<Json>& quote, std::int64_t now) {
  const std::string tif = order.value("timeInForce", "");
  auto fill = marketable_part(order, quote);
  const double remaining = number_or(order, "remainingQuantity", 0);
  // Decided before record_fill, so a fill-or-kill order for 100 that meets a size of 30 is
  // cancelled with its filled quantity untouched.
  if (tif == "FOK" && (!fill || std::fabs(fill->quantity) < remaining - kEpsilon)) {
    finish_order(order, "CANCELED", now, "fill or kill: not enough at the quote");
    return std::nullopt;
  }
  if (fill) record_fill(order, *fill, now);
  // record_fill has already set finalStatus if the order filled whole, so this cancels after a
  // partial fill or none. A partial fill raises the version twice, once for the fill and once for
  // the cancel.
  if (tif == "IOC" && !order.value("finalStatus", false)) {
    finish_order(order, "CANCELED", now, "immediate or cancel: the rest is cancelled");
  }
  return fill;
}

std::string position_code(const Json& position) {
  const Json key = position.value("positionKey", Json(nullptr));
  if (key.is_object()) return text_of(key.value("positionCode", Json(nullptr)));
  if (key.is_array() && key.size() >= 2) return text_of(key[1]);
  return "";
}

// A `code` that matches no position is not reused: the new position gets its own code from symbol
// and `id`, so `id` must differ between positions opened in one symbol.
void apply_to_positions(AccountSpec& account, const std::string& symbol,
                        const std::optional<std::string>& code, const Json& instrument_id,
                        const Fill& fill, std::int64_t id, std::int64_t now) {
  Json& list = account.positions;
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& p) {
    return p.value("symbol", "") == symbol && (!code || position_code(p) == *code);
  });
  const double q = fill.quantity;
  if (it == list.end()) {
    const std::string suffix = symbol + "-" + std::to_string(id);
    list.push_back(
        Json{{"uid", "POS-" + account.id + "-" + suffix},
             {"accountId", account.id},
             {"positionKey", {{"instrumentId", instrument_id}, {"positionCode", suffix}}},
             {"quantity", number(q)},
             {"cost", money(q * fill.price)},
             {"costBasis", fill.price},
             {"openCost", money(q * fill.price)},
             {"time", now},
             {"modifiedTime", now},
             {"symbol", symbol}});
    return;
  }
  Json& position = *it;
  const double old = number_or(position, "quantity", 0);
  const double now_held = old + q;
  // Must come before the branches below: a flat position leaves the list, and the division by
  // now_held never sees zero.
  if (std::fabs(now_held) <= kEpsilon) {
    list.erase(it);
    return;
  }
  // A record without a numeric cost is valued as if its old quantity had been traded at this
  // fill's price.
  const double cost = number_or(position, "cost", old * fill.price);
  // Take 10 held at a cost of 1000. Buying 10 at 110 gives cost 2100 and basis 105; selling 4
  // leaves 6 at cost 600 with the basis unchanged; selling 15 at 110 leaves -5 at cost -550 and
  // basis 110.
  if (old * q > 0) {  // more of the same side
    position["cost"] = money(cost + q * fill.price);
    position["openCost"] = position["cost"];
    position["costBasis"] = money((cost + q * fill.price) / now_held);
  } else if (old * now_held > 0) {  // less of it, at the same cost a share
    position["cost"] = money(cost * now_held / old);
    position["openCost"] = position["cost"];
  } else {  // turned over: what is left was bought or sold at the fill's price
    position["cost"] = money(now_held * fill.price);
    position["openCost"] = position["cost"];
    position["costBasis"] = fill.price;
    position["time"] = now;
  }
  position["quantity"] = number(now_held);
  position["modifiedTime"] = now;
}

void apply_to_metrics(AccountSpec& account, const Fill& fill) {
  if (!account.metrics) return;
  // The sign of the fill does the work: buying 10 at 5 changes both figures by -50, selling them
  // by +50. A figure that is absent is not created.
  const double change = -fill.quantity * fill.price;
  for (const char* figure : {"availableFunds", "cashWithoutLoan"}) {
    if (const auto value = number_in(*account.metrics, figure)) {
      (*account.metrics)[figure] = money(*value + change);
    }
  }
}

std::string insufficient_funds_reason(double notional, std::optional<double> available) {
  std::string reason = "Insufficient funds: the order needs " + two_decimals(notional);
  if (available) reason += ", " + two_decimals(*available) + " available";
  return reason;
}

std::optional<std::string> insufficient_funds(const AccountSpec& account, double notional) {
  if (!account.metrics) return std::nullopt;
  const auto available = number_in(*account.metrics, "availableFunds");
  // An order that needs exactly the available amount passes.
  if (!available || notional <= *available + kEpsilon) return std::nullopt;
  return insufficient_funds_reason(notional, available);
}

std::optional<std::string> price_increment_problem(const Json& instrument, double price) {
  const auto increment = number_in(instrument, "priceIncrement");
  if (!increment || *increment <= 0) return std::nullopt;
  // Checked in steps, not in price: 10.005 with an increment of 0.01 is 1000.5 steps and is
  // refused, while a quotient a hair off a whole number through binary division still passes.
  const double steps = price / *increment;
  if (std::fabs(steps - std::round(steps)) <= 1e-6) return std::nullopt;
  return "limit price " + Json(price).dump() + " is not a multiple of the price increment " +
         Json(*increment).dump() + " of " + instrument.value("symbol", "");
}

}  // namespace velmo::sim::dxtrade::matching
