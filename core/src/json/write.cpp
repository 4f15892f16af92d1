// Writing the trading records as JSON for the front ends that print the model.
#include <cmath>

#include "velmo/json.h"

namespace velmo {

namespace {

// An absent text becomes null rather than being left out, so the key is present either way. Both
// branches name the JSON type because a string and nullptr have no common type for the
// conditional.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// NaN and the infinities have no JSON notation, so they are stored as null like an absent number.
// Zero is a real value and stays 0.
nlohmann::ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// For values other than text and floating-point figures. It makes no finiteness check, so a double
// belongs in `number_or_null`.
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// ordered_json keeps members in the order they are first assigned, so the order of these lines is
// the order front ends see. `id` is written directly, without a null fallback.
nlohmann::ordered_json account_to_json(const Account& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = a.id;
  j["accountCode"] = text_or_null(a.accountCode);
  j["cashType"] = text_or_null(a.cashType);
  j["tradeAssetTypes"] = value_or_null(a.tradeAssetTypes);
  j["currency"] = text_or_null(a.currency);
  j["paperMoney"] = value_or_null(a.paperMoney);
  return j;
}

nlohmann::ordered_json metrics_to_json(const AccountMetrics& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The table pairs each output name with a pointer into `m`, which outlives the loop below. The
  // row order is the output order, and a new metric of type optional double needs just one more
  // row.
  const std::pair<const char*, const std::optional<double>*> members[] = {
      {"availableFunds", &m.availableFunds},
      {"openPl", &m.openPl},
      {"equity", &m.equity},
      {"initialMargin", &m.initialMargin},
      {"maintenanceMargin", &m.maintenanceMargin},
      {"netLiquidation", &m.netLiquidation},
      {"cashWithoutLoan", &m.cashWithoutLoan},
      {"stockBuyingPower", &m.stockBuyingPower},
      {"settledFunds", &m.settledFunds},
      {"dayClosedPl", &m.dayClosedPl},
      {"dayNetPl", &m.dayNetPl},
      {"dayOpenPl", &m.dayOpenPl},
  };
  for (const auto& [name, value] : members) j[name] = number_or_null(*value);
  return j;
}

// A key whose two fields are absent still gives an object with two nulls; `position_to_json`
// writes a plain null only when there is no key at all.
nlohmann::ordered_json position_key_to_json(const PositionKey& k) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["instrumentId"] = text_or_null(k.instrumentId);
  j["positionCode"] = text_or_null(k.positionCode);
  return j;
}

nlohmann::ordered_json position_to_json(const Position& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["uid"] = text_or_null(p.uid);
  j["accountId"] = text_or_null(p.accountId);
  // The null branch is spelled as ordered_json so that both sides of the conditional have the same
  // type.
  j["positionKey"] =
      p.positionKey ? position_key_to_json(*p.positionKey) : nlohmann::ordered_json(nullptr);
  j["quantity"] = number_or_null(p.quantity);
  j["cost"] = number_or_null(p.cost);
  j["costBasis"] = number_or_null(p.costBasis);
  j["openCost"] = number_or_null(p.openCost);
  j["marginRate"] = number_or_null(p.marginRate);
  j["time"] = value_or_null(p.time);
  j["modifiedTime"] = value_or_null(p.modifiedTime);
  j["userLogin"] = text_or_null(p.userLogin);
  // Stored as received, written as received.
  j["takeProfit"] = value_or_null(p.takeProfit);
  j["stopLoss"] = value_or_null(p.stopLoss);
  j["symbol"] = text_or_null(p.symbol);
  return j;
}

// Also writes each element of an order's `legs`, so a change to these members changes the order
// output too.
nlohmann::ordered_json order_leg_to_json(const OrderLeg& l) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["instrument"] = text_or_null(l.instrument);
  j["positionEffect"] = text_or_null(l.positionEffect);
  j["price"] = number_or_null(l.price);
  j["legRatio"] = number_or_null(l.legRatio);
  j["quantity"] = number_or_null(l.quantity);
  j["filledQuantity"] = number_or_null(l.filledQuantity);
  j["remainingQuantity"] = number_or_null(l.remainingQuantity);
  j["averagePrice"] = number_or_null(l.averagePrice);
  return j;
}

// The output ends at `timeInForce`: the instruments and the created, modified and last fill times
// that the reader accepts are not part of it.
nlohmann::ordered_json order_to_json(const Order& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["account"] = text_or_null(o.account);
  j["orderId"] = text_or_null(o.orderId);
  j["orderCode"] = text_or_null(o.orderCode);
  j["version"] = value_or_null(o.version);
  j["clientOrderId"] = text_or_null(o.clientOrderId);
  j["actionCode"] = text_or_null(o.actionCode);
  j["legCount"] = value_or_null(o.legCount);
  j["type"] = text_or_null(o.type);
  j["instrument"] = text_or_null(o.instrument);
  j["status"] = text_or_null(o.status);
  j["finalStatus"] = value_or_null(o.finalStatus);
  j["side"] = text_or_null(o.side);
  j["tif"] = text_or_null(o.tif);
  if (o.legs) {
    // Made an array explicitly because a default JSON value is null. An order with an empty leg
    // list thus gives `[]`, distinct from the null for absent legs.
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const auto& l : *o.legs) legs.push_back(order_leg_to_json(l));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = text_or_null(o.issueTime);
  j["transactionTime"] = text_or_null(o.transactionTime);
  j["orderChainId"] = text_or_null(o.orderChainId);
  j["quantity"] = number_or_null(o.quantity);
  j["limitPrice"] = number_or_null(o.limitPrice);
  j["averagePrice"] = number_or_null(o.averagePrice);
  j["filledQuantity"] = number_or_null(o.filledQuantity);
  j["remainingQuantity"] = number_or_null(o.remainingQuantity);
  j["timeInForce"] = text_or_null(o.timeInForce);
  return j;
}

// The precisions go through `value_or_null`, while sizes and increments go through
// `number_or_null`, which also turns a figure that is not finite into null.
nlohmann::ordered_json instrument_to_json(const Instrument& i) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = text_or_null(i.id);
  j["symbol"] = text_or_null(i.symbol);
  j["description"] = text_or_null(i.description);
  j["type"] = text_or_null(i.type);
  j["subtype"] = text_or_null(i.subtype);
  j["currency"] = text_or_null(i.currency);
  j["currencyPrecision"] = value_or_null(i.currencyPrecision);
  j["precision"] = value_or_null(i.precision);
  j["pipsSize"] = number_or_null(i.pipsSize);
  j["quantityIncrement"] = number_or_null(i.quantityIncrement);
  j["quantityPrecision"] = value_or_null(i.quantityPrecision);
  j["priceIncrement"] = number_or_null(i.priceIncrement);
  j["lotSize"] = number_or_null(i.lotSize);
  j["multiplier"] = number_or_null(i.multiplier);
  j["open"] = value_or_null(i.open);
  j["tradingHours"] = text_or_null(i.tradingHours);
  j["additionalFields"] = value_or_null(i.additionalFields);
  return j;
}

// A side without a finite price is written as null, so a reader can tell it from a price of 0.
// Size and tick members use underscores in their names, unlike the account and order records.
nlohmann::ordered_json quote_to_json(const PriceQuote& q) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["symbol"] = q.symbol;
  j["bid"] = number_or_null(q.bid);
  j["ask"] = number_or_null(q.ask);
  j["last"] = number_or_null(q.last);
  j["timestamp"] = value_or_null(q.timestamp);
  j["bid_size"] = number_or_null(q.bid_size);
  j["ask_size"] = number_or_null(q.ask_size);
  j["last_size"] = number_or_null(q.last_size);
  j["min_tick"] = number_or_null(q.min_tick);
  return j;
}

// `commission` shows why null matters: a fill known to cost nothing gives 0, one whose commission
// is absent gives null.
nlohmann::ordered_json fill_to_json(const Fill& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["execId"] = f.execId;
  j["orderId"] = text_or_null(f.orderId);
  j["permId"] = text_or_null(f.permId);
  j["account"] = text_or_null(f.account);
  j["symbol"] = text_or_null(f.symbol);
  j["side"] = text_or_null(f.side);
  j["quantity"] = number_or_null(f.quantity);
  j["price"] = number_or_null(f.price);
  j["time"] = text_or_null(f.time);
  j["commission"] = number_or_null(f.commission);
  j["commissionCurrency"] = text_or_null(f.commissionCurrency);
  return j;
}

// All four keys are written even when their texts are absent, so a front end can look them up
// without testing for presence.
nlohmann::ordered_json symbol_suggest_to_json(const SymbolSuggest& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = text_or_null(s.id);
  j["symbol"] = text_or_null(s.symbol);
  j["description"] = text_or_null(s.description);
  j["type"] = text_or_null(s.type);
  return j;
}

// Members outside the helpers are written as they stand; only the quote and its two amounts can
// come out as null.
nlohmann::ordered_json short_locate_to_json(const ShortLocateRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.id;
  j["symbol"] = r.symbol;
  j["destination"] = r.destination;
  j["created_at"] = r.created_at;
  // The quote is nested as its own object, or null when the request has none, so its key is there
  // in both cases.
  if (r.quote) {
    nlohmann::ordered_json quote = nlohmann::ordered_json::object();
    quote["expires_at"] = r.quote->expires_at;
    quote["quantity"] = r.quote->quantity;
    quote["rate"] = number_or_null(r.quote->rate);
    quote["total_cost"] = number_or_null(r.quote->total_cost);
    j["quote"] = std::move(quote);
  } else {
    j["quote"] = nullptr;
  }
  j["quantity"] = r.quantity;
  // Written as the text `to_string` gives, so changing that text changes this output.
  j["status"] = to_string(r.status);
  return j;
}

namespace {

template <class Json>
std::string replacing_dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// `json_read::mismatch` quotes values through this, so building an error message does not itself
// throw over badly encoded text.
std::string compact_json(const nlohmann::json& value) { return replacing_dump(value); }
// Keeps the members in insertion order, whereas the overload above writes them sorted by key: b
// then a comes out as a then b there, but unchanged here.
std::string compact_json(const nlohmann::ordered_json& value) { return replacing_dump(value); }

// The strict counterpart of `compact_json`: text that is not valid UTF-8 gives the library's
// message as the error instead of altered output, for callers that must not write a changed value.
std::expected<std::string, std::string> checked_compact_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    // The message is copied into a string because the exception that owns it ends with this
    // handler.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace velmo
