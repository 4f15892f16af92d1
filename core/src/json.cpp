// Reading the trading records from loosely typed JSON, and writing an order back out.
#include "velmo/json.h"

#include <cmath>

namespace velmo {

using nlohmann::json;

namespace {
using Reader = json_read::RecordReader<json>;
}  // namespace

// The member names here are the same twelve that metrics_to_json writes, so a metric added to one
// side needs adding to the other. The single reads return nothing that is checked here; the
// outcome of the whole record comes from finish().
json_read::Result read_value(const json& v, AccountMetrics& m) {
  Reader r(v, "AccountMetrics");
  r.optional("availableFunds", m.availableFunds);
  r.optional("openPl", m.openPl);
  r.optional("equity", m.equity);
  r.optional("initialMargin", m.initialMargin);
  r.optional("maintenanceMargin", m.maintenanceMargin);
  r.optional("netLiquidation", m.netLiquidation);
  r.optional("cashWithoutLoan", m.cashWithoutLoan);
  r.optional("stockBuyingPower", m.stockBuyingPower);
  r.optional("settledFunds", m.settledFunds);
  r.optional("dayClosedPl", m.dayClosedPl);
  r.optional("dayNetPl", m.dayNetPl);
  r.optional("dayOpenPl", m.dayOpenPl);
  return r.finish();
}

// The instrument id may arrive as text or as a number and is held as text either way, so 123 and
// "123" name the same instrument.
json_read::Result read_value(const json& v, PositionKey& k) {
  Reader r(v, "PositionKey");
  r.string_or_number("instrumentId", k.instrumentId);
  r.optional("positionCode", k.positionCode);
  return r.finish();
}

json_read::Result read_value(const json& v, Position& p) {
  Reader r(v, "Position");
  r.optional("uid", p.uid);
  r.optional("accountId", p.accountId);
  // The key is a record of its own, with its own read_value overload above, and it may be absent
  // as a whole. position_to_json keeps that difference when it writes the position back.
  r.optional("positionKey", p.positionKey);
  r.optional("quantity", p.quantity);
  r.optional("cost", p.cost);
  r.optional("costBasis", p.costBasis);
  r.optional("openCost", p.openCost);
  r.optional("marginRate", p.marginRate);
  r.optional("time", p.time);
  r.optional("modifiedTime", p.modifiedTime);
  r.optional("userLogin", p.userLogin);
  r.optional("takeProfit", p.takeProfit);
  r.optional("stopLoss", p.stopLoss);
  r.optional("symbol", p.symbol);
  return r.finish();
}

// The leg's numbers go through the looser nan_as_none rule, under which a member that is not a
// JSON number, such as the text "NaN", counts as unset and does not fail the record. The two text
// members are read with the ordinary optional rule.
json_read::Result read_value(const json& v, OrderLeg& l) {
  Reader r(v, "OrderLeg");
  r.optional("instrument", l.instrument);
  r.optional("positionEffect", l.positionEffect);
  r.nan_as_none("price", l.price);
  r.nan_as_none("legRatio", l.legRatio);
  r.nan_as_none("quantity", l.quantity);
  r.nan_as_none("filledQuantity", l.filledQuantity);
  r.nan_as_none("remainingQuantity", l.remainingQuantity);
  r.nan_as_none("averagePrice", l.averagePrice);
  return r.finish();
}

// Four members read here have no counterpart in order_to_json: instruments, createdTime,
// modifiedTime and lastFillTime. An order that is read and written again therefore loses them.
json_read::Result read_value(const json& v, Order& o) {
  Reader r(v, "Order");
  r.optional("account", o.account);
  r.string_or_number("orderId", o.orderId);
  r.optional("orderCode", o.orderCode);
  r.optional("version", o.version);
  r.optional("clientOrderId", o.clientOrderId);
  r.optional("actionCode", o.actionCode);
  r.optional("legCount", o.legCount);
  r.optional("type", o.type);
  r.optional("instrument", o.instrument);
  r.optional("status", o.status);
  r.optional("finalStatus", o.finalStatus);
  r.optional("side", o.side);
  r.optional("tif", o.tif);
  r.optional("legs", o.legs);
  r.optional("issueTime", o.issueTime);
  r.optional("transactionTime", o.transactionTime);
  // Read by the same rule as orderId, so that an id sent as a number in one member and as text in
  // the other still compares equal.
  r.string_or_number("orderChainId", o.orderChainId);
  r.nan_as_none("quantity", o.quantity);
  r.nan_as_none("limitPrice", o.limitPrice);
  r.nan_as_none("averagePrice", o.averagePrice);
  r.nan_as_none("filledQuantity", o.filledQuantity);
  r.nan_as_none("remainingQuantity", o.remainingQuantity);
  // Read independently of tif: neither member fills in the other, so one may be set while the
  // other is not. order_from_ibkr, by contrast, sets both to the same value.
  r.optional("timeInForce", o.timeInForce);
  r.optional("instruments", o.instruments);
  r.optional("createdTime", o.createdTime);
  r.optional("modifiedTime", o.modifiedTime);
  r.optional("lastFillTime", o.lastFillTime);
  return r.finish();
}

json_read::Result read_value(const json& v, Instrument& i) {
  Reader r(v, "Instrument");
  // Accepts a number or text like the instrumentId of a PositionKey, so the two can be compared as
  // strings.
  r.string_or_number("id", i.id);
  r.optional("symbol", i.symbol);
  r.optional("description", i.description);
  r.optional("type", i.type);
  r.optional("subtype", i.subtype);
  r.optional("currency", i.currency);
  r.optional("currencyPrecision", i.currencyPrecision);
  r.optional("precision", i.precision);
  r.optional("pipsSize", i.pipsSize);
  r.optional("quantityIncrement", i.quantityIncrement);
  r.optional("quantityPrecision", i.quantityPrecision);
  r.optional("priceIncrement", i.priceIncrement);
  r.optional("lotSize", i.lotSize);
  r.optional("multiplier", i.multiplier);
  r.optional("open", i.open);
  r.optional("tradingHours", i.tradingHours);
  r.optional("additionalFields", i.additionalFields);
  return r.finish();
}

namespace {

// An unset value becomes an explicit null, so the member is still present in the output. An empty
// string is a set value and is written as "".
nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// JSON has no form for NaN or infinity, so these become null just like an unset value: 1.5 stays
// 1.5, NaN gives null. Doubles should go through this helper and not through value_or_null, which
// makes no such check.
nlohmann::ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// For values that are neither plain text nor a double needing the finite check. T must be
// something the JSON library can convert. A set but empty list is written as [], not null.
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// ordered_json keeps members in the order of insertion, so the order of these assignments is the
// order in the output. The same holds for the other writers below.
nlohmann::ordered_json leg_to_json(const OrderLeg& l) {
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

}  // namespace

nlohmann::ordered_json account_to_json(const Account& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The id is written directly, without a null form, unlike the other members of the account.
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
  // The table holds pointers into m, so it copies no values and is valid only during this call.
  // Its order sets the order of the output.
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
  // The P&L stream clears settledFunds and dayOpenPl before it sends its metrics, and such unset
  // entries come out here as null instead of disappearing.
  for (const auto& [name, value] : members) j[name] = number_or_null(*value);
  return j;
}

nlohmann::ordered_json position_to_json(const Position& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["uid"] = text_or_null(p.uid);
  j["accountId"] = text_or_null(p.accountId);
  // An absent key and a key with unset members stay distinct: the first is written as null, the
  // second as an object whose instrumentId and positionCode are null.
  if (p.positionKey) {
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    key["instrumentId"] = text_or_null(p.positionKey->instrumentId);
    key["positionCode"] = text_or_null(p.positionKey->positionCode);
    j["positionKey"] = std::move(key);
  } else {
    j["positionKey"] = nullptr;
  }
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

// Takes orders from either source, read from JSON above or built by order_from_ibkr. Members that
// the source did not set are written as null, so the set of members is the same for every order.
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
  // Three cases stay apart: unset legs give null, an empty list gives [], and two legs give an
  // array of two objects in their stored order.
  if (o.legs) {
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const auto& l : *o.legs) legs.push_back(leg_to_json(l));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = text_or_null(o.issueTime);
  j["transactionTime"] = text_or_null(o.transactionTime);
  j["orderChainId"] = text_or_null(o.orderChainId);
  // A quantity or price that is not finite is written as null, which nan_as_none reads back as
  // unset.
  j["quantity"] = number_or_null(o.quantity);
  j["limitPrice"] = number_or_null(o.limitPrice);
  j["averagePrice"] = number_or_null(o.averagePrice);
  j["filledQuantity"] = number_or_null(o.filledQuantity);
  j["remainingQuantity"] = number_or_null(o.remainingQuantity);
  j["timeInForce"] = text_or_null(o.timeInForce);
  return j;
}

}  // namespace velmo
