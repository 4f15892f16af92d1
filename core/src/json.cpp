// Reading the trading records from loosely typed JSON, and writing an order back out.
#include "velmo/json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

namespace velmo {

using nlohmann::json;

std::expected<json, Error> parse_json(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; track the keys of every open object.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json v = json::parse(text.begin(), text.end(), track);
    if (duplicate)
      return std::unexpected(Error::json(fmt::format("duplicate field `{}`", *duplicate)));
    return v;
  } catch (const json::exception& e) {
    return std::unexpected(Error::json(e.what()));
  }
}

std::optional<std::string> string_or_number(const json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return v->dump();  // numbers in their decimal form, anything else as compact JSON
}

std::optional<double> nan_as_none(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

namespace {

// Reads the members of one record. The first failure is kept and later reads are skipped, so
// a reader reads like a list of members.
class MemberReader {
 public:
  MemberReader(const json& record, const char* what) : what_(what) {
    if (record.is_object() || record.is_array()) {
      record_ = &record;
    } else {
      fail(fmt::format("invalid type: {}, expected {}", record.type_name(), what));
    }
  }

  /// The first failure; for the array form, also more values than the record has members.
  std::optional<Error> error() const {
    if (!error_ && record_ != nullptr && record_->is_array() && record_->size() > next_index_) {
      return Error::json(fmt::format("invalid length {}, expected at most {} elements",
                                     record_->size(), next_index_));
    }
    return error_;
  }

  /// The value of the next member. Members are read in declaration order, so the array form
  /// (member values in that order) is read by position.
  const json* find(std::string_view name) {
    if (error_ || record_ == nullptr) return nullptr;
    const json* v = nullptr;
    if (record_->is_array()) {
      const std::size_t index = next_index_++;
      if (index < record_->size()) v = &(*record_)[index];
    } else if (auto it = record_->find(name); it != record_->end()) {
      v = &*it;
    }
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  void text(std::string_view name, std::optional<std::string>& out) {
    if (const json* v = find(name)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        mismatch(name, *v, "a string");
    }
  }
  void i64(std::string_view name, std::optional<std::int64_t>& out) {
    if (const json* v = find(name)) {
      if (v->is_number_integer() && !v->is_number_unsigned())
        out = v->get<std::int64_t>();
      else if (v->is_number_unsigned() &&
               v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      else
        mismatch(name, *v, "i64");
    }
  }
  void i32(std::string_view name, std::optional<std::int32_t>& out) {
    if (const json* v = find(name)) {
      if (v->is_number_integer() && !v->is_number_unsigned() &&
          v->get<std::int64_t>() >= INT32_MIN && v->get<std::int64_t>() <= INT32_MAX)
        out = static_cast<std::int32_t>(v->get<std::int64_t>());
      else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= INT32_MAX)
        out = static_cast<std::int32_t>(v->get<std::uint64_t>());
      else
        mismatch(name, *v, "i32");
    }
  }
  void f64(std::string_view name, std::optional<double>& out) {
    if (const json* v = find(name)) {
      if (v->is_number())
        out = v->get<double>();
      else
        mismatch(name, *v, "f64");
    }
  }
  void boolean(std::string_view name, std::optional<bool>& out) {
    if (const json* v = find(name)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        mismatch(name, *v, "a boolean");
    }
  }
  void any(std::string_view name, std::optional<json>& out) {
    if (const json* v = find(name)) out = *v;
  }
  void text_or_number(std::string_view name, std::optional<std::string>& out) {
    if (!error_) out = string_or_number(find(name));
  }
  void loose_f64(std::string_view name, std::optional<double>& out) {
    if (!error_) out = nan_as_none(find(name));
  }
  void text_map(std::string_view name, std::optional<std::map<std::string, std::string>>& out) {
    if (const json* v = find(name)) {
      if (!v->is_object()) return mismatch(name, *v, "a map");
      std::map<std::string, std::string> m;
      for (auto& [k, item] : v->items()) {
        if (!item.is_string()) return mismatch(name, item, "a string");
        m[k] = item.get<std::string>();
      }
      out = std::move(m);
    }
  }
  template <class T>
  void record(std::string_view name, std::optional<T>& out) {
    if (const json* v = find(name)) {
      auto r = read_json<T>(*v);
      if (r)
        out = std::move(*r);
      else
        fail(fmt::format("{} at member `{}`", r.error().message(), name));
    }
  }
  template <class T>
  void records(std::string_view name, std::optional<std::vector<T>>& out) {
    if (const json* v = find(name)) {
      if (!v->is_array()) return mismatch(name, *v, "a sequence");
      std::vector<T> items;
      for (const auto& item : *v) {
        auto r = read_json<T>(item);
        if (!r) return fail(fmt::format("{} at member `{}`", r.error().message(), name));
        items.push_back(std::move(*r));
      }
      out = std::move(items);
    }
  }

 private:
  void mismatch(std::string_view name, const json& v, const char* expected) {
    fail(fmt::format("invalid type: {} {}, expected {} at member `{}` of {}", v.type_name(),
                     v.dump(), expected, name, what_));
  }
  void fail(std::string message) {
    if (!error_) error_ = Error::json(std::move(message));
  }

  const char* what_;
  const json* record_ = nullptr;
  std::size_t next_index_ = 0;
  std::optional<Error> error_;
};

template <class T>
std::expected<T, Error> finish(const MemberReader& r, T value) {
  if (auto error = r.error()) return std::unexpected(std::move(*error));
  return value;
}

}  // namespace

template <>
std::expected<AccountMetrics, Error> read_json<AccountMetrics>(const json& v) {
  MemberReader r(v, "AccountMetrics");
  AccountMetrics m;
  r.f64("availableFunds", m.availableFunds);
  r.f64("openPl", m.openPl);
  r.f64("equity", m.equity);
  r.f64("initialMargin", m.initialMargin);
  r.f64("maintenanceMargin", m.maintenanceMargin);
  r.f64("netLiquidation", m.netLiquidation);
  r.f64("cashWithoutLoan", m.cashWithoutLoan);
  r.f64("stockBuyingPower", m.stockBuyingPower);
  r.f64("settledFunds", m.settledFunds);
  r.f64("dayClosedPl", m.dayClosedPl);
  r.f64("dayNetPl", m.dayNetPl);
  r.f64("dayOpenPl", m.dayOpenPl);
  return finish(r, std::move(m));
}

template <>
std::expected<PositionKey, Error> read_json<PositionKey>(const json& v) {
  MemberReader r(v, "PositionKey");
  PositionKey k;
  r.text_or_number("instrumentId", k.instrumentId);
  r.text("positionCode", k.positionCode);
  return finish(r, std::move(k));
}

template <>
std::expected<Position, Error> read_json<Position>(const json& v) {
  MemberReader r(v, "Position");
  Position p;
  r.text("uid", p.uid);
  r.text("accountId", p.accountId);
  r.record("positionKey", p.positionKey);
  r.f64("quantity", p.quantity);
  r.f64("cost", p.cost);
  r.f64("costBasis", p.costBasis);
  r.f64("openCost", p.openCost);
  r.f64("marginRate", p.marginRate);
  r.i64("time", p.time);
  r.i64("modifiedTime", p.modifiedTime);
  r.text("userLogin", p.userLogin);
  r.any("takeProfit", p.takeProfit);
  r.any("stopLoss", p.stopLoss);
  r.text("symbol", p.symbol);
  return finish(r, std::move(p));
}

template <>
std::expected<OrderLeg, Error> read_json<OrderLeg>(const json& v) {
  MemberReader r(v, "OrderLeg");
  OrderLeg l;
  r.text("instrument", l.instrument);
  r.text("positionEffect", l.positionEffect);
  r.loose_f64("price", l.price);
  r.loose_f64("legRatio", l.legRatio);
  r.loose_f64("quantity", l.quantity);
  r.loose_f64("filledQuantity", l.filledQuantity);
  r.loose_f64("remainingQuantity", l.remainingQuantity);
  r.loose_f64("averagePrice", l.averagePrice);
  return finish(r, std::move(l));
}

template <>
std::expected<Order, Error> read_json<Order>(const json& v) {
  MemberReader r(v, "Order");
  Order o;
  r.text("account", o.account);
  r.text_or_number("orderId", o.orderId);
  r.text("orderCode", o.orderCode);
  r.i64("version", o.version);
  r.text("clientOrderId", o.clientOrderId);
  r.text("actionCode", o.actionCode);
  r.i64("legCount", o.legCount);
  r.text("type", o.type);
  r.text("instrument", o.instrument);
  r.text("status", o.status);
  r.boolean("finalStatus", o.finalStatus);
  r.text("side", o.side);
  r.text("tif", o.tif);
  r.records("legs", o.legs);
  r.text("issueTime", o.issueTime);
  r.text("transactionTime", o.transactionTime);
  r.text_or_number("orderChainId", o.orderChainId);
  r.loose_f64("quantity", o.quantity);
  r.loose_f64("limitPrice", o.limitPrice);
  r.loose_f64("averagePrice", o.averagePrice);
  r.loose_f64("filledQuantity", o.filledQuantity);
  r.loose_f64("remainingQuantity", o.remainingQuantity);
  r.text("timeInForce", o.timeInForce);
  r.any("instruments", o.instruments);
  r.i64("createdTime", o.createdTime);
  r.i64("modifiedTime", o.modifiedTime);
  r.i64("lastFillTime", o.lastFillTime);
  return finish(r, std::move(o));
}

template <>
std::expected<Instrument, Error> read_json<Instrument>(const json& v) {
  MemberReader r(v, "Instrument");
  Instrument i;
  r.text_or_number("id", i.id);
  r.text("symbol", i.symbol);
  r.text("description", i.description);
  r.text("type", i.type);
  r.text("subtype", i.subtype);
  r.text("currency", i.currency);
  r.i32("currencyPrecision", i.currencyPrecision);
  r.i32("precision", i.precision);
  r.f64("pipsSize", i.pipsSize);
  r.f64("quantityIncrement", i.quantityIncrement);
  r.i32("quantityPrecision", i.quantityPrecision);
  r.f64("priceIncrement", i.priceIncrement);
  r.f64("lotSize", i.lotSize);
  r.f64("multiplier", i.multiplier);
  r.boolean("open", i.open);
  r.text("tradingHours", i.tradingHours);
  r.text_map("additionalFields", i.additionalFields);
  return finish(r, std::move(i));
}

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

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
    nlohmann::ordered_json legs = nlohmann::ordered_json::array();
    for (const auto& l : *o.legs) legs.push_back(leg_to_json(l));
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

}  // namespace velmo
