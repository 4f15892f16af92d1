/*
 * Answers the client calls of a simulated trading platform: orders, position closes, short
 * locates, symbol search, subscriptions and order history. A handler checks the body or query
 * first, then makes account changes inside a callback given to change_account, which also supplies
 * the counter for new ids. The outcome mostly reaches the client as messages on its session's push
 * channels, so the HTTP answer is often empty or holds just an id. Execution and the updates of
 * positions and metrics are left to the matching functions. execute_resting_orders answers no
 * call: it returns its messages to the caller instead of sending them.
 */
#include "trading.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include "matching.h"
#include "text/number.h"

namespace velmo::sim::dxtrade::trading {
namespace {

// How long a short-locate offer stands.
constexpr std::int64_t kOfferLifetimeMs = 15 * 60 * 1000;

// Wall-clock time in milliseconds since the Unix epoch, the same unit order_history expects in
// "from" and "to". It must stay on system_clock: a steady clock has no fixed epoch, so its values
// would mean nothing to a client.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// An id as the client names it: a string's content, a number's decimal form.
std::string id_text(const Json& v) {
  // Ids arrive in query values as text but may be stored as text or as integers, so comparisons go
  // through this form: a stored 17 and a stored "17" both match "17". Anything else, null
  // included, becomes the empty text, which callers refuse as an id beforehand, so a record
  // without an id cannot be matched by accident.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  return "";
}

/// A whole decimal number, as a query value carries it ("-5" yes; "", "5x", "1e3" no).
std::optional<std::int64_t> query_integer(const std::string& text) {
  // Callers turn an absent parameter into the empty text before they come here, so absent and
  // malformed values both end as no value and get the same 400.
  return text::parse_number<std::int64_t>(text, text::Sign::kMinusOnly);
}

// Keeps an absent parameter (no value) apart from one given empty (the empty text). search_symbol
// relies on this: it refuses the first and accepts the second.
std::optional<std::string> query(const ApiRequest& request, std::string_view name) {
  const auto it = request.query.find(std::string(name));
  if (it == request.query.end()) return std::nullopt;
  return it->second;
}

// The answer of calls whose result travels by push: success, with neither a body nor a content
// type.
Answer empty_answer() { return Answer{.status = 200, .content_type = "", .body = ""}; }

/// The account a call names (the empty text: the session's current account), or the answer
/// that refuses the call.
std::expected<std::string, Answer> account_of(const ApiRequest& request, const Scenario& scenario,
                                              const std::string& named) {
  // The session's own choice is taken as it is, while a named account must exist in the scenario.
  // Nothing named and nothing current is a 400; a name the scenario lacks is a 403.
  if (named.empty()) {
    if (request.session->current_account) return *request.session->current_account;
    return std::unexpected(error_answer(400, "no account given and none is current"));
  }
  if (scenario.find_account(named) == nullptr) {
    return std::unexpected(error_answer(403, "account " + named + " is not available"));
  }
  return named;
}

/// One message about `account`, with the account's id as the scenario writes it.
push::Outgoing account_message(const ServerState& state, std::string type,
                               const std::string& account, Json body) {
  // The scenario may write the account id as a number or as text, and the client should see that
  // same form. The plain text of the id is the fallback when the scenario has no such account.
  const AccountSpec* spec = state.scenario().find_account(account);
  const Json id = spec != nullptr ? spec->account.at("id") : Json(account);
  // The envelope must be built before the return statement, because that statement moves the type
  // out and would leave an empty one to read.
  std::string text = push::envelope(type, id, std::move(body));
  return {std::move(type), std::move(text)};
}

/// One message on the push channels of the calling session.
void push_to_session(RouteContext& context, const ApiRequest& request, std::string type,
                     const std::string& account, Json body) {
  context.hub.send(request.session->id,
                   {account_message(context.state, std::move(type), account, std::move(body))});
}

// ---- orders ----

/// What an order body must hold; the answer names the first member that is wrong.
struct OrderRequest {
  // The body is kept whole next to the two extracted texts, since order_record later copies
  // further members from it, such as the route and the request id.
  Json body;
  std::string account;
  std::string symbol;
};

// Once this succeeds, the later steps read the checked members without testing them again. That
// matters because the body is const there, and operator[] on a const JSON object must not be used
// with a missing key.
std::expected<OrderRequest, Answer> read_order_request(const ApiRequest& request) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. It is
  // not an object, so the next check covers bad syntax and wrong shape alike.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::unexpected(error_answer(400, "expected a JSON order object"));
  for (const char* member : {"accountId", "orderSide", "orderType", "requestId", "timeInForce"}) {
    if (!body.contains(member) || !body[member].is_string()) {
      return std::unexpected(error_answer(400, std::string(member) + ": expected text"));
    }
  }
  if (!body.contains("quantity") || !body["quantity"].is_number()) {
    return std::unexpected(error_answer(400, "quantity: expected a number"));
  }
  if (body.contains("limitPrice") && !body["limitPrice"].is_number()) {
    return std::unexpected(error_answer(400, "limitPrice: expected a number"));
  }
  // The tests run from the outside in, and the short circuit keeps each one valid: the first leg
  // is looked at only once the array is known to hold exactly one.
  if (!body.contains("legs") || !body["legs"].is_array() || body["legs"].size() != 1 ||
      !body["legs"][0].is_object() || !body["legs"][0].contains("symbol") ||
      !body["legs"][0]["symbol"].is_string()) {
    return std::unexpected(error_answer(400, "legs: expected one leg with a text symbol"));
  }
  return OrderRequest{body, body["accountId"].get<std::string>(),
                      body["legs"][0]["symbol"].get<std::string>()};
}

/// The platform's record of a new order, in the shape the ORDERS message carries.
Json order_record(const OrderRequest& o, std::int64_t id, std::int64_t now) {
  const Json& b = o.body;
  const Json& leg = b["legs"][0];
  // An order without a limit price carries an explicit null, both on the order and on its leg,
  // instead of lacking the member.
  const Json limit = b.value("limitPrice", Json(nullptr));
  // The quantity keeps the sign the client sent, while the remaining quantity is a magnitude. A
  // sell sent as -100 is recorded with quantity -100 and remaining quantity 100.
  const Json remaining = matching::number(std::fabs(b["quantity"].get<double>()));
  Json order = Json::object();
  order["orderId"] = id;
  order["orderCode"] = "O-" + std::to_string(id);
  order["version"] = 1;
  order["clientOrderId"] = b["requestId"];
  order["actionCode"] = "NEW";
  order["legCount"] = 1;
  order["type"] = b["orderType"];
  order["status"] = "WORKING";
  order["finalStatus"] = false;
  order["side"] = b["orderSide"];
  order["legs"] = Json::array({Json{{"instrument", o.symbol},
                                    {"positionEffect", leg.value("positionEffect", "OPENING")},
                                    {"price", limit},
                                    {"legRatio", 1},
                                    {"quantity", b["quantity"]},
                                    {"filledQuantity", 0},
                                    {"remainingQuantity", remaining},
                                    {"averagePrice", 0}}});
  // A new order starts its own chain, so chain id and order id are equal. cancel_order finds
  // orders by this chain id, not by "orderId".
  order["orderChainId"] = id;
  order["quantity"] = b["quantity"];
  order["limitPrice"] = limit;
  order["averagePrice"] = 0;
  order["filledQuantity"] = 0;
  order["remainingQuantity"] = remaining;
  order["timeInForce"] = b["timeInForce"];
  order["instruments"] = Json{{o.symbol, {{"symbol", o.symbol}, {"type", "STOCK"}}}};
  if (b.contains("route")) order["route"] = b["route"];
  order["createdTime"] = now;
  order["modifiedTime"] = now;
  return order;
}

// ---- executing orders ----

/// The symbol an order record is for: its leg's instrument, else the first of its
/// "instruments".
std::string order_symbol(const Json& order) {
  // Orders made here have a leg with an instrument, but the book can also hold orders from
  // elsewhere that lack one, hence the type checks and the fallback. The empty text means no
  // symbol was found.
  const Json legs = order.value("legs", Json(nullptr));
  if (legs.is_array() && !legs.empty() && legs[0].is_object() &&
      legs[0].value("instrument", Json(nullptr)).is_string()) {
    return legs[0]["instrument"].get<std::string>();
  }
  const Json instruments = order.value("instruments", Json(nullptr));
  if (instruments.is_object() && !instruments.empty()) return instruments.begin().key();
  return "";
}

// Symbols are compared exactly, case included. The pointer leads into the scenario's own list, so
// it must not outlive the scenario; null means the symbol is not listed.
const Json* find_instrument(const Scenario& scenario, const std::string& symbol) {
  for (const Json& instrument : scenario.instruments) {
    if (instrument["symbol"] == symbol) return &instrument;
  }
  return nullptr;
}

/// An order the platform does not take at all, answered 400: a symbol it does not know (when
/// the scenario lists instruments), a limit price off the instrument's increment.
std::optional<Answer> refusal(const Scenario& scenario, const OrderRequest& order) {
  // A scenario without instruments takes every symbol at every price, as there is nothing to check
  // against.
  if (scenario.instruments.empty()) return std::nullopt;
  const Json* instrument = find_instrument(scenario, order.symbol);
  if (instrument == nullptr) return error_answer(400, "unknown symbol " + order.symbol);
  // The increment is checked for a limit price on any order type, even on a market order, where
  // risk_rejection then ignores that price.
  if (order.body.contains("limitPrice")) {
    const double limit = order.body["limitPrice"].get<double>();
    if (auto why = matching::price_increment_problem(*instrument, limit)) {
      return error_answer(400, *why);
    }
  }
  return std::nullopt;
}

/// Why the risk check rejects a taken order: a buy whose notional (its limit price, else the
/// ask, times its quantity) is above the available funds, or every order under the knob.
std::optional<std::string> risk_rejection(FaultSet faults, const AccountSpec& account,
                                          const OrderRequest& order,
                                          const std::optional<Json>& quote) {
  const Json& b = order.body;
  // Any side other than the exact text "SELL" counts as a buy.
  const bool buy = b["orderSide"] != "SELL";
  std::optional<double> price;
  // A market order is valued at the quote even if its body carries a limit price. If no usable
  // price is found, it stays unset instead of becoming zero, so that the last checks can tell the
  // difference.
  if (b.contains("limitPrice") && b["orderType"] != "MARKET") {
    price = b["limitPrice"].get<double>();
  } else if (quote) {
    const Json side = quote->value(buy ? "ask" : "bid", Json(nullptr));
    if (side.is_number()) price = side.get<double>();
  }
  // The absolute value is needed because sells may carry a negative quantity. For example, 100
  // shares with a limit of 10.50 give 1050, and so do -100 shares; without a price the notional is
  // 0.
  const double notional = std::fabs(b["quantity"].get<double>()) * price.value_or(0);
  // This comes before the early return for sells and unpriced orders, so under the fault those are
  // rejected too. The available funds go into the reason only if the account's metrics hold them
  // as a number.
  if (faults.contains(Fault::insufficient_funds)) {
    std::optional<double> available;
    if (account.metrics && account.metrics->value("availableFunds", Json(nullptr)).is_number()) {
      available = (*account.metrics)["availableFunds"].get<double>();
    }
    return matching::insufficient_funds_reason(notional, available);
  }
  // Sells are not checked against funds, and a buy with no known price passes because its cost
  // cannot be worked out.
  if (!buy || !price) return std::nullopt;
  return matching::insufficient_funds(account, notional);
}

/// Puts a new order into the account's book and executes it against the quote, with the
/// messages that tell the client, in order: the book with the order working, then after a
/// fill the book, the positions and the metrics (or the book alone when its time in force
/// ended it unfilled).
std::vector<push::Outgoing> enter_order(const ServerState& state, AccountSpec& account, Json record,
                                        const std::optional<Json>& quote,
                                        const std::optional<std::string>& position_code,
                                        std::int64_t now) {
  std::vector<push::Outgoing> pushes;
  // Symbol and id are read first because the record is moved into the book two lines below and is
  // empty afterwards.
  const std::string symbol = order_symbol(record);
  const std::int64_t id = record["orderId"].get<std::int64_t>();
  account.orders.push_back(std::move(record));
  // The body is copied here, before execution, so this message shows the order still working even
  // if it fills at once. Moving it below the execute call would lose that state.
  pushes.push_back(account_message(state, "ORDERS", account.id, account.orders));
  // Execution works on the record inside the book, not on a copy, so the later messages show its
  // new status.
  const auto fill = matching::execute(account.orders.back(), quote, now);
  if (fill) {
    const Json* instrument = find_instrument(state.scenario(), symbol);
    const Json instrument_id =
        instrument != nullptr ? instrument->value("id", Json(nullptr)) : Json(nullptr);
    matching::apply_to_positions(account, symbol, position_code, instrument_id, *fill, id, now);
    matching::apply_to_metrics(account, *fill);
  }
  // An order that neither filled nor ended is unchanged for the client, who has already been sent
  // it as working, so no second book goes out.
  if (fill || account.orders.back().value("finalStatus", false)) {
    pushes.push_back(account_message(state, "ORDERS", account.id, account.orders));
  }
  if (fill) {
    pushes.push_back(account_message(state, "POSITIONS", account.id, account.positions));
    // Metrics are optional for an account; without them a fill is reported by the book and the
    // positions alone.
    if (account.metrics) {
      pushes.push_back(account_message(state, "ACCOUNT_METRICS", account.id,
                                       Json{{"allMetrics", *account.metrics}}));
    }
  }
  return pushes;
}

// ---- short locates ----

Json* find_locate(AccountSpec& account, const std::string& id) {
  for (Json& locate : account.short_locate_orders) {
    if (id_text(locate.value("orderId", Json(nullptr))) == id) return &locate;
  }
  return nullptr;
}

/// The locate a call answers, by the id given in `parameter`, after the common checks: the
/// account, the id present and known, and an offer standing. `change` then runs on it under
/// the state's lock and gives the message to push.
template <class F>
Answer answer_offer(RouteContext& context, const ApiRequest& request, std::string_view parameter,
                    F change) {
  // Accepting and declining name the locate by different query parameters, so the caller passes
  // the name and it also appears in the error text.
  const auto id = query(request, parameter);
  if (!id || id->empty()) return error_answer(400, std::string(parameter) + " is required");
  auto account =
      account_of(request, context.state.scenario(), query(request, "accountId").value_or(""));
  if (!account) return account.error();
  std::optional<std::pair<std::string, Json>> message;
  std::optional<Answer> refused;
  // The lookup, the check of the state and the change happen in one callback, so two answers to
  // the same offer cannot both find it standing: the later one gets 409 after an accept, or 404
  // after a decline.
  context.state.change_account(*account, [&](AccountSpec& spec, std::int64_t&) {
    Json* locate = find_locate(spec, *id);
    if (locate == nullptr) {
      refused = error_answer(404, "short locate " + *id + " not found");
    } else if (locate->value("state", "") != "LOCATE_OFFER_RECEIVED") {
      refused = error_answer(409, "short locate " + *id + " has no offer standing");
    } else {
      // The change may remove the locate from the list, as a decline does, so the pointer must not
      // be used after this line.
      message = change(spec, *locate);
    }
    return 0;
  });
  // The order of these two tests matters. A refusal also leaves the message empty, so testing the
  // message first would report a missing account in place of the real reason. With neither set,
  // the callback did not run.
  if (refused) return *refused;
  if (!message) return error_answer(404, "account " + *account + " not found");
  push_to_session(context, request, message->first, *account, std::move(message->second));
  return empty_answer();
}

}  // namespace

Answer precheck_order(RouteContext& context, const ApiRequest& request) {
  if (context.faults.contains(Fault::precheck_500)) {
    return error_answer(500, "prospective metrics are not available");
  }
  auto order = read_order_request(request);
  if (!order) return order.error();
  auto account = account_of(request, context.state.scenario(), order->account);
  if (!account) return account.error();
  if (auto refused = refusal(context.state.scenario(), *order)) return *refused;
  // What the order would meet, without placing it.
  const auto quote = context.state.quote(order->symbol);
  // The live state is held in a local variable because the account pointer below leads into it;
  // calling find_account on a temporary would leave that pointer dangling.
  const Scenario live = context.state.live();
  const AccountSpec* spec = live.find_account(*account);
  const auto rejection =
      spec != nullptr ? risk_rejection(context.faults, *spec, *order, quote) : std::nullopt;
  // A failed risk check is still a 200 here, with "allowed" false and a reason. Error statuses are
  // kept for orders that place_order would not take at all and for the simulated fault.
  Json answer = {{"allowed", !rejection}, {"requestId", order->body["requestId"]}};
  if (rejection) answer["rejectReason"] = *rejection;
  return json_answer(200, answer);
}

Answer place_order(RouteContext& context, const ApiRequest& request) {
  auto order = read_order_request(request);
  if (!order) return order.error();
  auto account = account_of(request, context.state.scenario(), order->account);
  if (!account) return account.error();
  if (auto refused = refusal(context.state.scenario(), *order)) return *refused;
  // Read once before the account is changed, so the risk check and the execution use the same
  // price.
  const auto quote = context.state.quote(order->symbol);
  std::int64_t id = 0;
  const auto pushes =
      context.state.change_account(*account, [&](AccountSpec& spec, std::int64_t& next_id) {
        // Each order that gets this far uses up an id, rejected and silent ones included, and the
        // client receives that id in the 200 answer. A rejection therefore shows only in the
        // pushed book.
        id = next_id++;
        const std::int64_t now = now_ms();
        Json record = order_record(*order, id, now);
        // Under this fault the order rests in the book as working, with no risk check, no
        // execution and no message, though the client still gets its id. The empty vector is
        // spelled out because every return of the lambda must have the same type.
        if (context.faults.contains(Fault::silent_orders)) {
          spec.orders.push_back(std::move(record));
          return std::vector<push::Outgoing>{};
        }
        // The risk check runs once the order is taken: a rejected order has its id and stays
        // in the book, final.
        if (auto reason = risk_rejection(context.faults, spec, *order, quote)) {
          matching::finish_order(record, "REJECTED", now, reason);
          spec.orders.push_back(std::move(record));
          return std::vector<push::Outgoing>{
              account_message(context.state, "ORDERS", spec.id, spec.orders)};
        }
        return enter_order(context.state, spec, std::move(record), quote, std::nullopt, now);
      });
  if (!pushes->empty()) context.hub.send(request.session->id, *pushes);
  return json_answer(200, Json{{"orderId", id}, {"requestId", order->body["requestId"]}});
}

Answer cancel_order(RouteContext& context, const ApiRequest& request) {
  const auto chain = query(request, "orderChainId");
  if (!chain || chain->empty()) return error_answer(400, "orderChainId is required");
  auto account =
      account_of(request, context.state.scenario(), query(request, "accountId").value_or(""));
  if (!account) return account.error();
  std::optional<Answer> refused;
  const auto orders = context.state.change_account(*account, [&](AccountSpec& spec, std::int64_t&) {
    // The chain id is compared as text, so the query value "17" finds an order whose chain id is
    // stored as the number 17 or as the text "17".
    auto it = std::find_if(spec.orders.begin(), spec.orders.end(), [&](const Json& o) {
      return id_text(o.value("orderChainId", Json(nullptr))) == *chain;
    });
    if (it == spec.orders.end()) {
      refused = error_answer(404, "order " + *chain + " not found");
    } else if (it->value("finalStatus", false)) {
      refused = error_answer(
          409, "order " + *chain + " is not working: " + it->value("status", std::string("final")));
    } else {
      matching::finish_order(*it, "CANCELED", now_ms());
    }
    // Returns a copy of the whole book, which is then pushed after the callback is done. The copy
    // is also made on a refusal, where it is dropped.
    return spec.orders;
  });
  if (refused) return *refused;
  push_to_session(context, request, "ORDERS", *account, *orders);
  return empty_answer();
}

// The platform closes a position with a market order for all of it, which carries the
// close's request id as its client order id and fills at the quote like any other.
Answer close_position(RouteContext& context, const ApiRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  // A body that is not an object or has no key becomes null, so one test below refuses both. The
  // request id is required because order_record copies it into the new order.
  const Json key = body.is_object() ? body.value("positionKey", Json(nullptr)) : Json(nullptr);
  if (!key.is_object() || !body.value("requestId", Json(nullptr)).is_string()) {
    return error_answer(400, "expected {\"positionKey\": {...}, \"requestId\": text}");
  }
  for (const char* member : {"positionCode", "symbol"}) {
    if (!key.contains(member) || !key[member].is_string()) {
      return error_answer(400, std::string("positionKey.") + member + ": expected text");
    }
  }
  if (key.contains("accountId") && !key["accountId"].is_string()) {
    return error_answer(400, "positionKey.accountId: expected text");
  }
  // A key without an account falls back to the session's current account, since the empty text
  // means just that to account_of.
  auto account = account_of(request, context.state.scenario(), key.value("accountId", ""));
  if (!account) return account.error();
  const auto code = key["positionCode"].get<std::string>();
  const auto symbol = key["symbol"].get<std::string>();
  const auto quote = context.state.quote(symbol);
  const auto pushes = context.state.change_account(*account, [&](AccountSpec& spec,
                                                                 std::int64_t& next_id) {
    auto it = std::find_if(spec.positions.begin(), spec.positions.end(), [&](const Json& p) {
      // Code and symbol must both match; a known code with another symbol counts as no such
      // position.
      return matching::position_code(p) == code && p.value("symbol", "") == symbol;
    });
    // Returning before an id is drawn means that a failed close uses none up.
    if (it == spec.positions.end()) return std::optional<std::vector<push::Outgoing>>();
    const double held =
        it->value("quantity", Json(0)).is_number() ? (*it)["quantity"].get<double>() : 0.0;
    // The order is the opposite of the holding: 100 held long gives a SELL with quantity -100, and
    // -40 held short gives a BUY with quantity 40. It is built here rather than read from the
    // client, so it skips read_order_request, refusal and the risk check.
    const Json closing = {
        {"orderSide", held > 0 ? "SELL" : "BUY"},
        {"orderType", "MARKET"},
        {"quantity", matching::number(-held)},
        {"requestId", body["requestId"]},
        {"timeInForce", "DAY"},
        {"legs", Json::array({Json{{"positionEffect", "CLOSING"}, {"symbol", symbol}}})}};
    const std::int64_t now = now_ms();
    const std::int64_t id = next_id++;
    return std::optional(enter_order(
        context.state, spec, order_record({closing, *account, symbol}, id, now), quote, code, now));
  });
  // There are two levels of optional: the outer one is empty if change_account gave no result, the
  // inner one if the position was not found. Both must be tested before the list is used, and both
  // lead to the same 404.
  if (!pushes || !*pushes) return error_answer(404, "no position " + code + " in " + symbol);
  context.hub.send(request.session->id, **pushes);
  return empty_answer();
}

Answer search_symbol(RouteContext& context, const ApiRequest& request) {
  // The status stays 200 on purpose of the fault: a client that looks only at the status will go
  // on to parse HTML as JSON.
  if (context.faults.contains(Fault::search_not_json)) {
    return Answer{.status = 200,
                  .content_type = "text/html; charset=UTF-8",
                  .body = "<html><body>Service temporarily unavailable</body></html>\n"};
  }
  const auto text = query(request, "text");
  if (!text) return error_answer(400, "text is required");
  // The cast to unsigned char is required, because toupper is undefined for negative values, which
  // bytes above 127 have where char is signed.
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Matching ignores case and looks at the start of the symbol only, not at the description: "aa"
  // finds AAPL, "apl" does not. An empty text is a prefix of everything and lists all instruments.
  const std::string prefix = upper(*text);
  Json suggests = Json::array();
  for (const Json& instrument : context.state.scenario().instruments) {
    if (!upper(instrument["symbol"].get<std::string>()).starts_with(prefix)) continue;
    Json s = Json::object();
    if (instrument.contains("id")) s["id"] = instrument["id"];
    s["name"] = instrument["symbol"];
    for (const char* member : {"description", "type"}) {
      if (instrument.contains(member)) s[member] = instrument[member];
    }
    suggests.push_back(std::move(s));
  }
  // Like the platform, an answer without a match has no "suggests" at all.
  if (suggests.empty()) return json_answer(200, Json::object());
  return json_answer(200, Json{{"suggests", std::move(suggests)}});
}

Answer instrument_info(RouteContext& context, const ApiRequest& request) {
  const auto symbol = query(request, "symbol");
  if (!symbol || symbol->empty()) return error_answer(400, "symbol is required");
  for (const Json& instrument : context.state.scenario().instruments) {
    // Unlike the search, this needs the exact symbol, case included, and returns the scenario's
    // entry unchanged.
    if (instrument["symbol"] == *symbol) return json_answer(200, instrument);
  }
  return error_answer(404, "instrument " + *symbol + " not found");
}

Answer subscribe_instruments(RouteContext& context, const ApiRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  const Json symbols = body.is_object() ? body.value("instruments", Json(nullptr)) : Json(nullptr);
  // An empty list passes, since all_of is true for it; it leads to no push and a plain success.
  if (!symbols.is_array() ||
      !std::all_of(symbols.begin(), symbols.end(), [](const Json& s) { return s.is_string(); })) {
    return error_answer(400, "expected {\"instruments\": [text]}");
  }
  // The instruments the platform knows come back as one INSTRUMENTS push.
  Json known = Json::array();
  // Walking the scenario instead of the request means that a symbol asked for twice is sent once,
  // and that unknown symbols are left out without an error.
  for (const Json& instrument : context.state.scenario().instruments) {
    if (std::find(symbols.begin(), symbols.end(), instrument["symbol"]) != symbols.end()) {
      known.push_back(instrument);
    }
  }
  if (!known.empty()) {
    context.hub.send(request.session->id,
                     {{"INSTRUMENTS", push::envelope("INSTRUMENTS", nullptr, std::move(known))}});
  }
  return json_answer(200, Json::object());
}

Answer subscribe_market_data(RouteContext& context, const ApiRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  // Both members must be present as lists of texts, though either may be empty; a missing one
  // becomes null and fails. After this check the loop can read "symbolsToAdd" from the const body
  // and take each entry as text.
  auto texts = [&](const char* member) {
    const Json list = body.is_object() ? body.value(member, Json(nullptr)) : Json(nullptr);
    return list.is_array() &&
           std::all_of(list.begin(), list.end(), [](const Json& s) { return s.is_string(); });
  };
  if (!texts("symbolsToAdd") || !texts("symbolsToRemove")) {
    return error_answer(400, "expected {\"symbolsToAdd\": [text], \"symbolsToRemove\": [text]}");
  }
  // The market's quotes of the new symbols come at once, in one QUOTE push.
  Json quotes = Json::array();
  for (const Json& symbol : body["symbolsToAdd"]) {
    auto quote = context.state.quote(symbol.get<std::string>());
    // A symbol without a quote is skipped, and the call still succeeds.
    if (!quote) continue;
    // A quote that has its own date keeps it; one without is stamped with the present moment.
    if (!quote->contains("date")) (*quote)["date"] = now_ms();
    quotes.push_back(std::move(*quote));
  }
  if (!quotes.empty()) {
    context.hub.send(request.session->id,
                     {{"QUOTE", push::envelope("QUOTE", nullptr, std::move(quotes))}});
  }
  return json_answer(200, Json::object());
}

Answer order_history(RouteContext& context, const ApiRequest& request) {
  const auto from = query_integer(query(request, "from").value_or(""));
  const auto to = query_integer(query(request, "to").value_or(""));
  if (!from || !to) return error_answer(400, "from and to must be epoch milliseconds");
  // An inverted window is a client fault worth seeing, not an empty history.
  if (*from > *to) return error_answer(400, "from lies after to");
  const auto& account = request.session->current_account;
  const Scenario live = context.state.live();
  // Without a current account there is no history to send, yet the call still succeeds. The
  // pointer leads into the local live state, which must stay in scope until the messages are
  // built.
  const AccountSpec* spec = account ? live.find_account(*account) : nullptr;

  std::vector<push::Outgoing> pushes;
  const Json id = spec != nullptr ? spec->account.at("id") : Json(nullptr);
  if (context.faults.contains(Fault::history_quote)) {
    pushes.push_back({"QUOTE", push::envelope("QUOTE", nullptr,
                                              Json::array({Json{{"symbol", "AAPL"},
                                                                {"bid", 189.5},
                                                                {"ask", 189.55},
                                                                {"markPrice", 189.52},
                                                                {"date", now_ms()}}}))});
  }
  // This fault replaces the stored history with one empty order list, so the client still receives
  // an ORDERS message; an account whose history is empty gets none at all.
  if (context.faults.contains(Fault::history_empty)) {
    pushes.push_back({"ORDERS", push::envelope("ORDERS", id, Json::array())});
  } else if (spec != nullptr) {
    // Each stored entry becomes its own ORDERS message, in the scenario's order, so one request
    // can bring several.
    for (const Json& orders : spec->history) {
      pushes.push_back({"ORDERS", push::envelope("ORDERS", id, orders)});
    }
  }
  context.hub.send(request.session->id, std::move(pushes));
  // The close comes after the send, so the history is handed to the hub before the channels go
  // down.
  if (context.faults.contains(Fault::history_close)) context.hub.close(request.session->id);
  return empty_answer();
}

Answer issue_short_locate(RouteContext& context, const ApiRequest& request) {
  const auto symbol = query(request, "symbol");
  const auto quantity = query_integer(query(request, "quantity").value_or(""));
  if (!symbol || symbol->empty()) return error_answer(400, "symbol is required");
  if (!quantity || *quantity <= 0)
    return error_answer(400, "quantity must be a whole number above 0");
  auto account =
      account_of(request, context.state.scenario(), query(request, "accountId").value_or(""));
  if (!account) return account.error();

  // The platform first reports the inquiry, then the offer its locate provider made.
  Json inquiry, offer;
  context.state.change_account(*account, [&](AccountSpec& spec, std::int64_t& next_id) {
    const std::int64_t now = now_ms();
    // The first destination of the account acts as the provider; an account that lists none gets a
    // generic name.
    const std::string provider = spec.short_locate_destinations.empty()
                                     ? std::string("LOCATE")
                                     : spec.short_locate_destinations.front();
    inquiry = Json{{"orderId", next_id++},
                   {"accountId", *account},
                   {"accountCode", spec.account.value("accountCode", *account)},
                   {"createdTime", now},
                   {"state", "PRICE_INQUIRED"},
                   {"symbol", *symbol},
                   {"requestedQuantity", *quantity},
                   {"offerQuantity", 0},
                   {"filledQuantity", 0},
                   {"offerPrice", 0},
                   {"fillPrice", 0},
                   {"totalPrice", 0},
                   {"provider", provider},
                   {"expiresIn", 0},
                   {"rejectReason", nullptr}};
    // The offer is a copy of the inquiry and so shares its order id, which lets the client see
    // both messages as two states of one locate.
    offer = inquiry;
    offer["state"] = "LOCATE_OFFER_RECEIVED";
    offer["offerQuantity"] = *quantity;
    const double rate = context.state.scenario().locate_rate;
    offer["offerPrice"] = rate;
    // The rate is a price per share: at a rate of 0.02, a request for 500 shares gives a total of
    // 10.
    offer["totalPrice"] = rate * static_cast<double>(*quantity);
    // Despite the member's name this is a point in time, not a duration: the present moment in
    // epoch milliseconds plus 900000, which is 15 minutes.
    offer["expiresIn"] = now + kOfferLifetimeMs;
    // Only the offer is stored, and at once, while its message waits for the delay. The order id
    // in the HTTP answer can therefore be accepted or declined even before the offer has been
    // pushed.
    spec.short_locate_orders.push_back(offer);
    return 0;
  });
  const Json order_id = offer["orderId"];
  // The provider's offer takes a moment.
  push_to_session(context, request, "SHORT_LOCATE_ORDER", *account, Json::array({inquiry}));
  context.hub.send_after(
      request.session->id,
      std::chrono::milliseconds(context.state.scenario().locate_offer_delay_ms),
      {account_message(context.state, "SHORT_LOCATE_ORDER", *account, Json::array({offer}))});
  return json_answer(200, Json{{"orderId", order_id}});
}

Answer accept_short_locate(RouteContext& context, const ApiRequest& request) {
  // Returns before anything is looked up, so a standing offer stays as it was.
  if (context.faults.contains(Fault::accept_404))
    return error_answer(404, "short locate not found");
  return answer_offer(context, request, "shortLocateOrderId", [](AccountSpec&, Json& locate) {
    // Changes the stored locate itself and sends a copy. As the state is no longer that of a
    // standing offer, a second accept or a later decline is answered 409.
    locate["state"] = "LOCATE_OFFER_ACCEPTED";
    return std::pair{std::string("SHORT_LOCATE_ORDER"), Json::array({locate})};
  });
}

Answer decline_short_locate(RouteContext& context, const ApiRequest& request) {
  return answer_offer(context, request, "locateId", [](AccountSpec& spec, Json& locate) {
    // A declined offer is over: it leaves the account's list, and the status update (the
    // order list has no state for it) tells the client.
    Json status = {{"id", id_text(locate["orderId"])},
                   {"symbol", locate.value("symbol", "")},
                   {"destination", locate.value("provider", "")},
                   {"requestedQuantity", locate.value("requestedQuantity", 0)},
                   {"status", "DECLINED"}};
    Json& list = spec.short_locate_orders;
    // Erasing needs an iterator while only a reference is at hand, so the entry is found by its
    // address. The loop has to stop after the erase, which invalidates the iterator.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (&*it == &locate) {
        list.erase(it);
        break;
      }
    }
    return std::pair{std::string("SHORT_LOCATE_STATUS"), std::move(status)};
  });
}

std::vector<push::Outgoing> execute_resting_orders(ServerState& state,
                                                   const std::set<std::string>& symbols) {
  // Each quote is read once up front, so all accounts and orders in this pass meet the same price.
  // A symbol without a quote still has an entry, an empty one.
  std::map<std::string, std::optional<Json>> quotes;
  for (const std::string& symbol : symbols) quotes[symbol] = state.quote(symbol);
  std::vector<push::Outgoing> pushes;
  // The scenario supplies only the account ids here; the orders are read and changed through the
  // record that change_account passes in.
  for (const AccountSpec& account : state.scenario().accounts) {
    state.change_account(account.id, [&](AccountSpec& spec, std::int64_t&) {
      bool changed = false;
      const std::int64_t now = now_ms();
      for (Json& order : spec.orders) {
        const std::string symbol = order_symbol(order);
        // Finished orders must be skipped or they could fill again. Orders for symbols outside the
        // given set are left alone, and the test also keeps the map lookup below from inserting
        // new entries.
        if (order.value("finalStatus", false) || !quotes.contains(symbol)) continue;
        const auto fill = matching::execute(order, quotes[symbol], now);
        if (!fill) continue;
        changed = true;
        const Json* instrument = find_instrument(state.scenario(), symbol);
        const Json instrument_id =
            instrument != nullptr ? instrument->value("id", Json(nullptr)) : Json(nullptr);
        const Json order_id = order.value("orderId", Json(nullptr));
        // Orders from the scenario may have a text id or none; the position update needs an
        // integer, so those pass 0.
        const std::int64_t id = order_id.is_number_integer() ? order_id.get<std::int64_t>() : 0;
        matching::apply_to_positions(spec, symbol, std::nullopt, instrument_id, *fill, id, now);
        matching::apply_to_metrics(spec, *fill);
      }
      // Messages are built once per account, after all its orders have been tried, so several
      // fills give one book, one position list and one set of metrics. An account without a fill
      // adds nothing.
      if (!changed) return 0;
      pushes.push_back(account_message(state, "ORDERS", spec.id, spec.orders));
      pushes.push_back(account_message(state, "POSITIONS", spec.id, spec.positions));
      if (spec.metrics) {
        pushes.push_back(account_message(state, "ACCOUNT_METRICS", spec.id,
                                         Json{{"allMetrics", *spec.metrics}}));
      }
      return 0;
    });
  }
  return pushes;
}

}  // namespace velmo::sim::dxtrade::trading
