// The direct reading of the busiest push messages (see dxtrade/decode/direct.h). Every reader
// here answers "not mine" (false) as soon as the text leaves the common, exactly known case;
// the general path then reads the whole part again and decides.
#include "dxtrade/decode/direct.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/decode/decoders.h"
#include "json/records.h"

namespace velmo::dxtrade::types {

namespace {

namespace od = simdjson::ondemand;

static_assert(kDirectLookahead >= simdjson::SIMDJSON_PADDING);

// Below the general reader's nesting bound, so that no text it refuses is taken here.
constexpr int kMaxDepth = kMaxJsonDepth - 2;

/// Members met so far in one object, by their index in the reader's list of names: a member
/// met twice would be read by the general path from its later occurrence, which a forward-only
/// reader has already passed.
class Seen {
 public:
  bool first(std::size_t index) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((bits_ & bit) != 0) return false;
    bits_ |= bit;
    return true;
  }

 private:
  std::uint64_t bits_ = 0;
};

// A value that starts like null is the literal null, and nothing else.
bool is_null_literal(od::value& value) {
  bool null = false;
  return !value.is_null().get(null) && null;
}

// The readers below take each value and member by reference where the loop holds it: a copy
// of the reader's small state, made member by member, costs more than reading most values.

// Reads and checks a value nobody uses, all the way down, so that a malformed value in an
// ignored member is noticed as the general reader notices it.
bool check(od::value& value, int depth) {  // NOLINT(misc-no-recursion): bounded by kMaxDepth
  if (depth > kMaxDepth) return false;
  od::json_type type{};
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        if (field.error() || !check(field.value_unsafe().value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      for (auto element : array) {
        if (element.error() || !check(element.value_unsafe(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::number: {
      od::number number;
      return !value.get_number().get(number);
    }
    case od::json_type::string: {
      std::string_view text;
      return !value.get_string().get(text);
    }
    case od::json_type::boolean: {
      bool flag = false;
      return !value.get_bool().get(flag);
    }
    case od::json_type::null:
      return is_null_literal(value);
  }
  return false;
}

bool is_null(od::value& value, bool& null) {
  od::json_type type{};
  if (value.type().get(type)) return false;
  null = type == od::json_type::null;
  return !null || is_null_literal(value);
}

bool read_text(od::value& value, std::optional<std::string>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.emplace(text);
  return true;
}

bool read_flag(od::value& value, std::optional<bool>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  bool flag = false;
  if (value.get_bool().get(flag)) return false;
  out = flag;
  return true;
}

// A JSON number as the general reader's loose number rule reads it; a number written as text,
// one not finite and a negative zero (which that reader may read as an integer zero) are left
// to it.
bool read_number(od::value& value, std::optional<double>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  // An integer's text read as a double is the nearest double to it, as is the general reader's
  // integer converted; only an integer minus zero would differ (its sign), and is left.
  double real = 0;
  if (value.get_double().get(real)) return false;
  if (!std::isfinite(real) || (real == 0 && std::signbit(real))) return false;
  out = real;
  return true;
}

// An integer member: only a whole JSON integer in range is taken here.
bool read_number(od::value& value, std::optional<std::int64_t>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  std::int64_t whole = 0;
  if (value.get_int64().get(whole)) return false;  // a fraction, an exponent, out of range
  out = whole;
  return true;
}

// Text the platform writes either way: a string, or a whole number as its decimal text.
bool read_string_or_number(od::value& value, std::optional<std::string>& out) {
  od::json_type type{};
  if (value.type().get(type)) return false;
  if (type == od::json_type::string || type == od::json_type::null) return read_text(value, out);
  if (type != od::json_type::number) return false;
  std::optional<std::int64_t> whole;
  if (!read_number(value, whole)) return false;
  if (whole) out = std::to_string(*whole);
  return true;
}

// The index of `key` in `names`, N when it is none of them; the search starts at `next`.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::size_t next,
                     const auto& matches) {
  for (std::size_t tried = 0; tried < N; ++tried) {
    const std::size_t at = (next + tried) % N;
    if (matches(names[at])) return at;
  }
  return N;
}

/// Walks the members of one record object: `take(index, value)` for each name of `names`
/// (met once at most), a check of every other member.
template <std::size_t N, class Take>
bool read_record(od::value& value, int depth, const std::array<std::string_view, N>& names,
                 Take take) {
  static_assert(N <= 64);
  od::object object;
  if (value.get_object().get(object)) return false;  // the array form is the general path's
  Seen seen;
  std::size_t next = 0;  // the platform writes a record's members in one order: try it first
  for (auto result : object) {
    if (result.error()) return false;
    od::field& field = result.value_unsafe();  // by reference: no copy of the reader's state
    // A name is first compared as it stands in the text: one that equals a known name holds
    // no escape, so it is that name. Any other is unescaped (and so checked) and compared.
    const od::raw_json_string raw = field.key();
    const char* text = raw.raw();
    std::size_t index = index_of(names, next, [&](std::string_view name) {
      // The closing quote and the first letter first: most names fail there.
      return text[name.size()] == '"' && text[0] == name[0] && raw.unsafe_is_equal(name);
    });
    if (index == N) {
      std::string_view key;
      if (field.unescaped_key().get(key)) return false;
      index = index_of(names, next, [&](std::string_view name) { return name == key; });
    }
    od::value& member = field.value();
    if (index == N) {
      if (!check(member, depth + 1)) return false;
      continue;
    }
    next = index + 1;
    if (!seen.first(index) || !take(index, member)) return false;
  }
  return true;
}

template <class T, class ReadOne>
bool read_list(od::value& value, std::vector<T>& out, ReadOne read_one) {
  od::array array;
  std::size_t count = 0;
  if (value.get_array().get(array) || array.count_elements().get(count)) return false;
  out.reserve(out.size() + count);  // a large book is held once, not through regrowth
  for (auto element : array) {
    if (element.error() || !read_one(element.value_unsafe(), out.emplace_back())) return false;
  }
  return true;
}

// A value kept as received, built as the general reader builds it: a whole number is an
// unsigned integer when not negative, a signed one otherwise; a repeated name keeps its later
// value.
bool read_kept(od::value& value, int depth, nlohmann::json& out) {  // NOLINT(misc-no-recursion)
  if (depth > kMaxDepth) return false;
  od::json_type type{};
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        if (field.error()) return false;
        od::value& member = field.value_unsafe().value();
        // Names mostly come in order, so each lands at the end; a repeated name is read again
        // over its earlier value.
        auto slot = members.try_emplace(members.end(), std::string(key));
        if (!read_kept(member, depth + 1, slot->second)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      out = nlohmann::json::array();
      for (auto element : array) {
        nlohmann::json built;
        if (element.error() || !read_kept(element.value_unsafe(), depth + 1, built)) return false;
        out.push_back(std::move(built));
      }
      return true;
    }
    case od::json_type::number: {
      od::number number;
      if (value.get_number().get(number)) return false;
      switch (number.get_number_type()) {
        case od::number_type::signed_integer:
          if (number.get_int64() >= 0) {
            out = static_cast<std::uint64_t>(number.get_int64());
          } else {
            out = number.get_int64();
          }
          return true;
        case od::number_type::unsigned_integer:
          out = number.get_uint64();
          return true;
        case od::number_type::floating_point_number: {
          const double real = number.get_double();
          if (!std::isfinite(real) || (real == 0 && std::signbit(real))) return false;
          out = real;
          return true;
        }
      }
      return false;
    }
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      out = std::string(text);
      return true;
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag)) return false;
      out = flag;
      return true;
    }
    case od::json_type::null:
      out = nullptr;
      return is_null_literal(value);
  }
  return false;
}

bool read_kept(od::value& value, int depth, std::optional<nlohmann::json>& out) {
  nlohmann::json built;
  if (!read_kept(value, depth, built)) return false;
  if (!built.is_null()) out = std::move(built);
  return true;
}

// ---- orders -------------------------------------------------------------------------------

constexpr std::array<std::string_view, 29> kOrderMembers = {"account",
                                                            "orderId",
                                                            "orderCode",
                                                            "version",
                                                            "clientOrderId",
                                                            "actionCode",
                                                            "legCount",
                                                            "type",
                                                            "instrument",
                                                            "status",
                                                            "finalStatus",
                                                            "side",
                                                            "tif",
                                                            "legs",
                                                            "issueTime",
                                                            "transactionTime",
                                                            "orderChainId",
                                                            "quantity",
                                                            "limitPrice",
                                                            "averagePrice",
                                                            "filledQuantity",
                                                            "remainingQuantity",
                                                            "timeInForce",
                                                            "instruments",
                                                            "createdTime",
                                                            "modifiedTime",
                                                            "lastFillTime",
                                                            "rejectReason",
                                                            "reason"};

constexpr std::array<std::string_view, 8> kLegMembers = {
    "instrument",     "positionEffect",    "price",       "legRatio", "quantity",
    "filledQuantity", "remainingQuantity", "averagePrice"};

bool read_leg(od::value& value, OrderLeg& l) {
  return read_record(value, 5, kLegMembers, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(member, l.instrument);
      case 1:
        return read_text(member, l.positionEffect);
      case 2:
        return read_number(member, l.price);
      case 3:
        return read_number(member, l.legRatio);
      case 4:
        return read_number(member, l.quantity);
      case 5:
        return read_number(member, l.filledQuantity);
      case 6:
        return read_number(member, l.remainingQuantity);
      default:
        return read_number(member, l.averagePrice);
    }
  });
}

bool read_legs(od::value& value, std::optional<std::vector<OrderLeg>>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  std::vector<OrderLeg> legs;
  if (!read_list(value, legs, read_leg)) return false;
  out = std::move(legs);
  return true;
}

// An order with the texts the platform gives for its rejection.
struct PushedOrder {
  Order& order;
  std::optional<std::string> reject_reason;
  std::optional<std::string> reason;
};

// A reason is taken only when it is text; any other value is checked and ignored.
bool read_reason(od::value& value, int depth, std::optional<std::string>& out) {
  od::json_type type{};
  if (value.type().get(type)) return false;
  if (type == od::json_type::string) return read_text(value, out);
  return check(value, depth + 1);
}

bool read_order(od::value& value, PushedOrder& pushed) {
  constexpr int depth = 3;  // envelope, body array, order
  Order& o = pushed.order;
  return read_record(value, depth, kOrderMembers, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(member, o.account);
      case 1:
        return read_string_or_number(member, o.orderId);
      case 2:
        return read_text(member, o.orderCode);
      case 3:
        return read_number(member, o.version);
      case 4:
        return read_text(member, o.clientOrderId);
      case 5:
        return read_text(member, o.actionCode);
      case 6:
        return read_number(member, o.legCount);
      case 7:
        return read_text(member, o.type);
      case 8:
        return read_text(member, o.instrument);
      case 9:
        return read_text(member, o.status);
      case 10:
        return read_flag(member, o.finalStatus);
      case 11:
        return read_text(member, o.side);
      case 12:
        return read_text(member, o.tif);
      case 13:
        return read_legs(member, o.legs);
      case 14:
        return read_text(member, o.issueTime);
      case 15:
        return read_text(member, o.transactionTime);
      case 16:
        return read_string_or_number(member, o.orderChainId);
      case 17:
        return read_number(member, o.quantity);
      case 18:
        return read_number(member, o.limitPrice);
      case 19:
        return read_number(member, o.averagePrice);
      case 20:
        return read_number(member, o.filledQuantity);
      case 21:
        return read_number(member, o.remainingQuantity);
      case 22:
        return read_text(member, o.timeInForce);
      case 23:
        return read_kept(member, depth + 1, o.instruments);
      case 24:
        return read_number(member, o.createdTime);
      case 25:
        return read_number(member, o.modifiedTime);
      case 26:
        return read_number(member, o.lastFillTime);
      case 27:
        return read_reason(member, depth, pushed.reject_reason);
      default:
        return read_reason(member, depth, pushed.reason);
    }
  });
}

bool read_orders(od::value& body, const std::string& account_id, DxTradeMessage& out) {
  DxTradeMessage::Orders orders{account_id, {}, {}};
  if (!read_list(body, orders.orders, [&](od::value& item, Order& order) {
        PushedOrder pushed{order, std::nullopt, std::nullopt};
        if (!read_order(item, pushed)) return false;
        detail::fix_up_order(order, account_id);
        // The reasons run to the last order that has one: most books have none at all.
        auto& reason = pushed.reject_reason ? pushed.reject_reason : pushed.reason;
        if (reason) {
          orders.reasons.resize(orders.orders.size() - 1);
          orders.reasons.push_back(std::move(reason));
        }
        return true;
      }))
    return false;
  out.value = std::move(orders);
  return true;
}

// ---- positions ----------------------------------------------------------------------------

constexpr std::array<std::string_view, 14> kPositionMembers = {
    "uid",        "accountId", "positionKey",  "quantity",  "cost",       "costBasis", "openCost",
    "marginRate", "time",      "modifiedTime", "userLogin", "takeProfit", "stopLoss",  "symbol"};

constexpr std::array<std::string_view, 2> kPositionKeyMembers = {"instrumentId", "positionCode"};

bool read_position_key(od::value& value, std::optional<PositionKey>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) return true;
  PositionKey k;
  if (!read_record(value, 4, kPositionKeyMembers, [&](std::size_t index, od::value& member) {
        return index == 0 ? read_string_or_number(member, k.instrumentId)
                          : read_text(member, k.positionCode);
      }))
    return false;
  out = std::move(k);
  return true;
}

bool read_position(od::value& value, Position& p) {
  constexpr int depth = 3;
  return read_record(value, depth, kPositionMembers, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(member, p.uid);
      case 1:
        return read_text(member, p.accountId);
      case 2:
        return read_position_key(member, p.positionKey);
      case 3:
        return read_number(member, p.quantity);
      case 4:
        return read_number(member, p.cost);
      case 5:
        return read_number(member, p.costBasis);
      case 6:
        return read_number(member, p.openCost);
      case 7:
        return read_number(member, p.marginRate);
      case 8:
        return read_number(member, p.time);
      case 9:
        return read_number(member, p.modifiedTime);
      case 10:
        return read_text(member, p.userLogin);
      case 11:
        return read_kept(member, depth + 1, p.takeProfit);
      case 12:
        return read_kept(member, depth + 1, p.stopLoss);
      default:
        return read_text(member, p.symbol);
    }
  });
}

bool read_positions(od::value& body, const std::string& account_id, DxTradeMessage& out) {
  DxTradeMessage::Positions positions{account_id, {}};
  if (!read_list(body, positions.positions, read_position)) return false;
  out.value = std::move(positions);
  return true;
}

// ---- market data --------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kQuoteMembers = {
    "symbol", "bid", "ask", "markPrice", "date", "bidSize", "askSize"};

bool read_quote(od::value& value, PriceQuote& q, std::optional<std::string>& symbol) {
  return read_record(value, 3, kQuoteMembers, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(member, symbol);
      case 1:
        return read_number(member, q.bid);
      case 2:
        return read_number(member, q.ask);
      case 3:
        return read_number(member, q.last);
      case 4:
        return read_number(member, q.timestamp);
      case 5:
        return read_number(member, q.bid_size);
      default:
        return read_number(member, q.ask_size);
    }
  });
}

constexpr std::array<std::string_view, 6> kTradeMembers = {"symbol",   "last", "volume",
                                                           "quantity", "time", "lastDirection"};

bool read_trade(od::value& value, PriceQuote& q, std::optional<std::string>& symbol) {
  std::optional<std::int64_t> unused;
  return read_record(value, 3, kTradeMembers, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(member, symbol);
      case 1:
        return read_number(member, q.last);
      case 4:
        return read_number(member, q.timestamp);
      default:
        return read_number(member, unused);  // read (so checked) but not used
    }
  });
}

// Elements without a symbol are left out, as the general path leaves them out.
template <class ReadOne>
bool read_quotes(od::value& body, std::vector<PriceQuote>& out, ReadOne read_one) {
  od::array array;
  if (body.get_array().get(array)) return false;
  for (auto element : array) {
    if (element.error()) return false;
    od::value& item = element.value_unsafe();
    PriceQuote quote;
    std::optional<std::string> symbol;
    if (!read_one(item, quote, symbol)) return false;
    if (!symbol) continue;
    quote.symbol = std::move(*symbol);
    out.push_back(std::move(quote));
  }
  return true;
}

// ---- the envelope -------------------------------------------------------------------------

enum class Kind { orders, positions, quotes, trades };

std::optional<Kind> kind_of(std::string_view type) {
  if (type == "ORDERS") return Kind::orders;
  if (type == "POSITIONS") return Kind::positions;
  if (type == "QUOTE") return Kind::quotes;
  if (type == "TRADE") return Kind::trades;
  return std::nullopt;
}

// The envelope's account id as `value_to_string` renders it: only null, text and whole
// numbers are taken here.
bool read_account_text(od::value& value, std::string& out) {
  std::optional<std::string> text;
  if (!read_string_or_number(value, text)) return false;
  out = text.value_or("");
  return true;
}

bool read_body(Kind kind, od::value& body, const std::string& account_id, DxTradeMessage& out) {
  switch (kind) {
    case Kind::orders:
      return read_orders(body, account_id, out);
    case Kind::positions:
      return read_positions(body, account_id, out);
    case Kind::quotes: {
      DxTradeMessage::Quotes quotes;
      const bool read = read_quotes(body, quotes.quotes, read_quote);
      out.value = std::move(quotes);
      return read;
    }
    case Kind::trades: {
      DxTradeMessage::Trades trades;
      const bool read = read_quotes(body, trades.quotes, read_trade);
      out.value = std::move(trades);
      return read;
    }
  }
  return false;
}

// One parser per thread, and one padded copy of a part for the texts that have no room after
// their end, both grown to the largest part seen and kept: the platform sends the whole book
// again after every change, so a large account brings parts of that size again and again.

struct Scratch {
  od::parser parser;
  std::string text;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

bool decode(std::string_view part, std::size_t readable_after, DxTradeMessage& out) {
  // An escaped code point (and any surrogate pair) is left to the general reader.
  if (part.find("\\u") != std::string_view::npos) return false;
  Scratch& s = scratch();
  simdjson::padded_string_view padded;
  if (readable_after >= kDirectLookahead) {
    padded = simdjson::padded_string_view(part.data(), part.size(), part.size() + readable_after);
  } else {
    s.text.reserve(part.size() + simdjson::SIMDJSON_PADDING);
    s.text.assign(part);
    padded = simdjson::padded_string_view(s.text.data(), s.text.size(), s.text.capacity());
  }
  od::document doc;
  if (s.parser.iterate(padded).get(doc)) return false;

  // One pass over the envelope: its type, its account id, no member twice, and the body read
  // where it stands when what it needs came before it (the platform writes "type", "accountId",
  // "body" in that order). A body met earlier is read by a second pass.
  std::optional<Kind> kind;
  std::string account_id;
  bool has_account = false;
  bool body_read = false;
  bool body_later = false;
  {
    od::object envelope;
    if (doc.get_object().get(envelope)) return false;
    std::array<std::string_view, 8> keys;  // views into the parser's own copies of the names
    std::size_t count = 0;
    for (auto field : envelope) {
      std::string_view key;
      if (field.unescaped_key().get(key)) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) return false;
      }
      if (count == keys.size()) return false;
      keys[count++] = key;
      od::value value;
      if (field.value().get(value)) return false;
      if (key == "type") {
        std::string_view type;
        if (value.get_string().get(type)) return false;
        kind = kind_of(type);
        if (!kind) return false;
      } else if (key == "accountId") {
        if (!read_account_text(value, account_id)) return false;
        has_account = true;
      } else if (key == "body") {
        const bool needs_account = kind == Kind::orders || kind == Kind::positions;
        if (!kind || (needs_account && !has_account)) {
          body_later = true;  // the second pass reads it
        } else {
          if (!read_body(*kind, value, account_id, out)) return false;
          body_read = true;
        }
      } else if (!check(value, 2)) {
        return false;
      }
    }
    if (!kind || (!body_read && !body_later)) return false;
  }
  // Nothing but white space may follow the envelope: no token is left after it.
  {
    const char* left = nullptr;
    if (doc.current_location().get(left) != simdjson::OUT_OF_BOUNDS) return false;
  }
  if (body_read) return true;

  doc.rewind();
  od::object envelope;
  if (doc.get_object().get(envelope)) return false;
  for (auto field : envelope) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key != "body") continue;
    od::value body;
    return !field.value().get(body) && read_body(*kind, body, account_id, out);
  }
  return false;
}

}  // namespace

std::optional<DxTradeMessage> decode_direct(std::string_view part, std::size_t readable_after) {
  if (debug_enabled()) return std::nullopt;
  DxTradeMessage message;
  if (!decode(part, readable_after, message)) return std::nullopt;
  return message;
}

}  // namespace velmo::dxtrade::types
