// Reading the trading records from loosely typed JSON.
#include "json/records.h"

#include "json/read.h"
#include "velmo/json.h"

namespace velmo {

using nlohmann::json;

namespace {
using Reader = json_read::RecordReader<json>;
}  // namespace

// Each figure goes through `number`, so an unreadable one is left absent with its debug line and
// the rest of the record survives. The call order is also the array form: `[100, "5.5"]` gives
// availableFunds 100 and openPl 5.5, and the other ten stay absent. Reordering the calls would
// silently shift those positions.
json_read::Result read_value(const json& v, AccountMetrics& m) {
  Reader r(v, "AccountMetrics");
  r.number("availableFunds", m.availableFunds);
  r.number("openPl", m.openPl);
  r.number("equity", m.equity);
  r.number("initialMargin", m.initialMargin);
  r.number("maintenanceMargin", m.maintenanceMargin);
  r.number("netLiquidation", m.netLiquidation);
  r.number("cashWithoutLoan", m.cashWithoutLoan);
  r.number("stockBuyingPower", m.stockBuyingPower);
  r.number("settledFunds", m.settledFunds);
  r.number("dayClosedPl", m.dayClosedPl);
  r.number("dayNetPl", m.dayNetPl);
  r.number("dayOpenPl", m.dayOpenPl);
  return r.finish();
}

// The instrument id may arrive as a number, so 42 is stored as the text "42". `positionCode` is
// strict: a number there fails the key and any record that holds it.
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
  // The nested key is read by the PositionKey overload above, and a fault inside it is reported
  // with its full path, such as "positionKey.positionCode".
  r.optional("positionKey", p.positionKey);
  r.number("quantity", p.quantity);
  r.number("cost", p.cost);
  r.number("costBasis", p.costBasis);
  r.number("openCost", p.openCost);
  r.number("marginRate", p.marginRate);
  r.number("time", p.time);
  r.number("modifiedTime", p.modifiedTime);
  r.optional("userLogin", p.userLogin);
  // A JSON null reads the same as a missing member here, because `optional` leaves the target
  // absent for both.
  r.optional("takeProfit", p.takeProfit);
  r.optional("stopLoss", p.stopLoss);
  r.optional("symbol", p.symbol);
  return r.finish();
}

// With eight members read, an array of nine values fails in `finish` as "invalid length 9,
// expected OrderLeg with at most 8 elements", while a shorter one leaves the trailing members
// absent.
json_read::Result read_value(const json& v, OrderLeg& l) {
  Reader r(v, "OrderLeg");
  r.optional("instrument", l.instrument);
  r.optional("positionEffect", l.positionEffect);
  r.number("price", l.price);
  r.number("legRatio", l.legRatio);
  r.number("quantity", l.quantity);
  r.number("filledQuantity", l.filledQuantity);
  r.number("remainingQuantity", l.remainingQuantity);
  r.number("averagePrice", l.averagePrice);
  return r.finish();
}

// Figures and the two ids read with `string_or_number` are tolerant, but a mismatch in any
// `optional` member fails the order. Later reads are then skipped, so `o` may be left partly
// filled; `json_read::read` discards it in that case.
json_read::Result read_value(const json& v, Order& o) {
  Reader r(v, "Order");
  r.optional("account", o.account);
  r.string_or_number("orderId", o.orderId);
  r.optional("orderCode", o.orderCode);
  r.number("version", o.version);
  r.optional("clientOrderId", o.clientOrderId);
  r.optional("actionCode", o.actionCode);
  r.number("legCount", o.legCount);
  r.optional("type", o.type);
  r.optional("instrument", o.instrument);
  r.optional("status", o.status);
  r.optional("finalStatus", o.finalStatus);
  r.optional("side", o.side);
  r.optional("tif", o.tif);
  // One bad leg fails the whole order, reported for instance as "legs[1].instrument: invalid type:
  // number 7, expected a string".
  r.optional("legs", o.legs);
  r.optional("issueTime", o.issueTime);
  r.optional("transactionTime", o.transactionTime);
  r.string_or_number("orderChainId", o.orderChainId);
  r.number("quantity", o.quantity);
  r.number("limitPrice", o.limitPrice);
  r.number("averagePrice", o.averagePrice);
  r.number("filledQuantity", o.filledQuantity);
  r.number("remainingQuantity", o.remainingQuantity);
  r.optional("timeInForce", o.timeInForce);
  r.optional("instruments", o.instruments);
  r.number("createdTime", o.createdTime);
  r.number("modifiedTime", o.modifiedTime);
  r.number("lastFillTime", o.lastFillTime);
  return r.finish();
}

// A null or missing member leaves its field as it was, except for `id` and the figures, which are
// assigned absent.
json_read::Result read_value(const json& v, Instrument& i) {
  Reader r(v, "Instrument");
  r.string_or_number("id", i.id);
  r.optional("symbol", i.symbol);
  r.optional("description", i.description);
  r.optional("type", i.type);
  r.optional("subtype", i.subtype);
  r.optional("currency", i.currency);
  r.number("currencyPrecision", i.currencyPrecision);
  r.number("precision", i.precision);
  r.number("pipsSize", i.pipsSize);
  r.number("quantityIncrement", i.quantityIncrement);
  r.number("quantityPrecision", i.quantityPrecision);
  r.number("priceIncrement", i.priceIncrement);
  r.number("lotSize", i.lotSize);
  r.number("multiplier", i.multiplier);
  r.optional("open", i.open);
  r.optional("tradingHours", i.tradingHours);
  r.optional("additionalFields", i.additionalFields);
  return r.finish();
}

// Turns the reader's failure, path and message joined in one text, into the public Error, and
// marks it as caused by the answer.
template <class T>
std::expected<T, Error> read_json(const nlohmann::json& v) {
  auto r = json_read::read<T>(v);
  if (!r) return std::unexpected(Error::json(r.error().text()).with_cause(Cause::answer));
  // `*r` is an lvalue, so without the move the whole record would be copied into the result.
  return std::move(*r);
}

// A parse error is passed on as `parse_json` made it; the answer cause is added only when the text
// parses but does not fit T.
template <class T>
std::expected<T, Error> read_json_text(std::string_view text) {
  // The default rule refuses repeated members, so `{"equity":1,"equity":2}` is an error here
  // rather than equity 2.
  auto v = parse_json(text);
  if (!v) return std::unexpected(v.error());
  return read_json<T>(*v);
}

// The records front ends may read (velmo/json.h).
template std::expected<AccountMetrics, Error> read_json<AccountMetrics>(const nlohmann::json&);
// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A new record needs both lines, one for each template.
template std::expected<AccountMetrics, Error> read_json_text<AccountMetrics>(std::string_view);
template std::expected<PositionKey, Error> read_json<PositionKey>(const nlohmann::json&);
template std::expected<PositionKey, Error> read_json_text<PositionKey>(std::string_view);
template std::expected<Position, Error> read_json<Position>(const nlohmann::json&);
template std::expected<Position, Error> read_json_text<Position>(std::string_view);
template std::expected<OrderLeg, Error> read_json<OrderLeg>(const nlohmann::json&);
template std::expected<OrderLeg, Error> read_json_text<OrderLeg>(std::string_view);
template std::expected<Order, Error> read_json<Order>(const nlohmann::json&);
template std::expected<Order, Error> read_json_text<Order>(std::string_view);
template std::expected<Instrument, Error> read_json<Instrument>(const nlohmann::json&);
template std::expected<Instrument, Error> read_json_text<Instrument>(std::string_view);

}  // namespace velmo
