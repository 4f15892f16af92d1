// Short-locate pushes: the destinations that take locate requests, the list of the user's
// requests, and the changes of one request (offer, acceptance, fill, expiry).
#include <chrono>

#include "dxtrade/decode/decoders.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types::detail {

namespace {

// Epoch milliseconds as UTC text. A negative value that is not a whole number of seconds has
// no text (the platform never sends one; an empty text beats a wrong second).
std::string time_text(std::int64_t ms) {
  // The remainder takes the sign of the dividend, hence the test for non-zero and not for
  // positive: -1500 leaves -500 and gives "", while -2000 leaves 0 and is formatted.
  if (ms < 0 && ms % 1000 != 0) return "";
  return epoch_ms_to_iso(ms);
}

// Stands in for a creation time the platform did not send, so such a request carries the moment it
// was decoded.
std::string now_text() {
  using namespace std::chrono;
  return epoch_ms_to_iso(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

struct ShortLocateDestinationsBody {
  std::vector<std::string> destinationCodes;
};

Result read_value(const json& v, ShortLocateDestinationsBody& out) {
  Reader r(v, "ShortLocateDestinationsBody");
  // A body without the member still decodes, to an empty list of destinations.
  r.defaulted("destinationCodes", out.destinationCodes);
  return r.finish();
}

// One element of a SHORT_LOCATE_ORDER list. Only orderId is required; the others default when
// missing, and null is accepted only for rejectReason.
struct ShortLocateOrderWire {
  std::int64_t orderId = 0;
  std::string accountId;
  std::string accountCode;
  std::int64_t createdTime = 0;
  std::string state;
  std::string symbol;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  double offerPrice = 0;
  double fillPrice = 0;
  double totalPrice = 0;
  std::string provider;
  // Handled as a point in time in epoch milliseconds: request_from_order hands it to time_text.
  // Zero, the default, means no expiry is known.
  std::int64_t expiresIn = 0;
  std::optional<std::string> rejectReason;
};

Result read_value(const json& v, ShortLocateOrderWire& out) {
  Reader r(v, "ShortLocateOrderWire");
  r.required("orderId", out.orderId);
  r.defaulted("accountId", out.accountId);
  r.defaulted("accountCode", out.accountCode);
  r.defaulted("createdTime", out.createdTime);
  r.defaulted("state", out.state);
  r.defaulted("symbol", out.symbol);
  r.defaulted("requestedQuantity", out.requestedQuantity);
  r.defaulted("offerQuantity", out.offerQuantity);
  r.defaulted("filledQuantity", out.filledQuantity);
  r.defaulted("offerPrice", out.offerPrice);
  r.defaulted("fillPrice", out.fillPrice);
  r.defaulted("totalPrice", out.totalPrice);
  r.defaulted("provider", out.provider);
  r.defaulted("expiresIn", out.expiresIn);
  r.optional("rejectReason", out.rejectReason);
  return r.finish();
}

// The body of SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST: one object, all optional.
struct ShortLocateUpdateBody {
  // Either of these two can identify the request; request_from_update prefers `id`.
  std::optional<std::string> id;
  std::optional<std::string> requestId;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requestedQuantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> availableQuantity;
  std::optional<double> rate;
  std::optional<double> ratePerShare;
  std::optional<double> totalCost;
  // The expiry comes either as finished text here or as epoch milliseconds in `expirationTime`;
  // the text wins when both are present.
  std::optional<std::string> expiresAt;
  std::optional<std::int64_t> expirationTime;
  std::optional<std::int64_t> createdTime;
  std::optional<std::string> message;
};

Result read_value(const json& v, ShortLocateUpdateBody& out) {
  Reader r(v, "ShortLocateUpdateBody");
  r.optional("id", out.id);
  r.optional("requestId", out.requestId);
  r.optional("symbol", out.symbol);
  r.optional("requestedQuantity", out.requestedQuantity);
  r.optional("quantity", out.quantity);
  r.optional("destination", out.destination);
  r.optional("status", out.status);
  r.optional("availableQuantity", out.availableQuantity);
  r.optional("rate", out.rate);
  r.optional("ratePerShare", out.ratePerShare);
  r.optional("totalCost", out.totalCost);
  r.optional("expiresAt", out.expiresAt);
  r.optional("expirationTime", out.expirationTime);
  r.optional("createdTime", out.createdTime);
  r.optional("message", out.message);
  return r.finish();
}

// One row of the tables below. Both tables share this type so that status_from can search either
// one.
struct StatusName {
  std::string_view name;
  ShortLocateStatus status;
};

// The "state" of a request in the request list.
constexpr StatusName kOrderStates[] = {
    {"PRICE_INQUIRED", ShortLocateStatus::Pending},
    {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
    {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
    {"LOCATE_FILLED", ShortLocateStatus::Accepted},
    {"REJECTED", ShortLocateStatus::Failed},
    {"EXPIRED", ShortLocateStatus::Expired},
};

// The "status" of a single-request update; the two message families name states differently.
constexpr StatusName kUpdateStatuses[] = {
    {"PENDING", ShortLocateStatus::Pending},
    {"SUBMITTED", ShortLocateStatus::Pending},
    {"PROCESSING", ShortLocateStatus::Pending},
    {"QUOTED", ShortLocateStatus::Quoted},
    {"OFFER", ShortLocateStatus::Quoted},
    {"AVAILABLE", ShortLocateStatus::Quoted},
    {"ACCEPTED", ShortLocateStatus::Accepted},
    {"FILLED", ShortLocateStatus::Accepted},
    {"CONFIRMED", ShortLocateStatus::Accepted},
    {"DECLINED", ShortLocateStatus::Declined},
    {"REJECTED_BY_USER", ShortLocateStatus::Declined},
    {"EXPIRED", ShortLocateStatus::Expired},
    {"TIMEOUT", ShortLocateStatus::Expired},
    {"FAILED", ShortLocateStatus::Failed},
    {"REJECTED", ShortLocateStatus::Failed},
    {"ERROR", ShortLocateStatus::Failed},
};

// Unknown names leave the request pending rather than guessing at a final state.
template <std::size_t N>
ShortLocateStatus status_from(const StatusName (&table)[N], std::string_view name) {
  // Names are compared exactly, case included, so "quoted" does not match "QUOTED" and ends as
  // pending.
  for (const auto& entry : table) {
    if (entry.name == name) return entry.status;
  }
  // An order sent without a "state" also ends here, since its default empty text matches no row.
  return ShortLocateStatus::Pending;
}

// Works from plain values, where a missing number has become 0. Tests for "at least 1" therefore
// decide what was really sent, unlike request_from_update, which can ask whether a member was
// present.
ShortLocateRequest request_from_order(const ShortLocateOrderWire& w) {
  ShortLocateRequest r;
  r.id = std::to_string(w.orderId);
  r.symbol = w.symbol;
  r.destination = w.provider;
  r.created_at = w.createdTime >= 1 ? time_text(w.createdTime) : now_text();
  // Without an offered quantity there is no offer yet, and the quote stays unset. Once there is
  // one, the total is taken as sent and is not worked out from rate and quantity.
  if (w.offerQuantity >= 1) {
    r.quote = ShortLocateQuote{.expires_at = w.expiresIn >= 1 ? time_text(w.expiresIn) : "",
                               .quantity = w.offerQuantity,
                               .rate = w.offerPrice,
                               .total_cost = w.totalPrice};
  }
  r.quantity = w.requestedQuantity;
  r.status = status_from(kOrderStates, w.state);
  return r;
}

// Takes the body by value so that its strings can be moved into the request. Gives nothing when
// the update names no request, since it could not be matched to one.
std::optional<ShortLocateRequest> request_from_update(ShortLocateUpdateBody b) {
  // Presence decides, not content: an empty "id" is still used ahead of "requestId".
  auto id = b.id ? std::move(b.id) : std::move(b.requestId);
  if (!id) return std::nullopt;
  ShortLocateRequest r;
  r.id = std::move(*id);
  r.symbol = b.symbol.value_or("");
  r.destination = b.destination.value_or("");
  // Must be set before the quote is built, which falls back on this quantity.
  r.quantity = b.requestedQuantity.value_or(b.quantity.value_or(0));
  r.status = b.status ? status_from(kUpdateStatuses, *b.status) : ShortLocateStatus::Pending;
  // A quantity on offer or a rate is what makes a quote. A total cost or an expiry alone does not,
  // and is then dropped.
  if (b.availableQuantity || b.rate || b.ratePerShare) {
    ShortLocateQuote q;
    q.rate = b.ratePerShare.value_or(b.rate.value_or(0.0));
    q.quantity = b.availableQuantity.value_or(r.quantity);
    // A total the platform sends is kept as it is; otherwise it is computed. With ratePerShare
    // 0.02, requestedQuantity 500 and neither availableQuantity nor totalCost, the quote gets
    // quantity 500 and total 0.02 * 500 = 10.
    q.total_cost = b.totalCost.value_or(q.rate * static_cast<double>(q.quantity));
    if (b.expiresAt)
      q.expires_at = std::move(*b.expiresAt);
    else if (b.expirationTime)
      q.expires_at = time_text(*b.expirationTime);
    r.quote = std::move(q);
  }
  // A createdTime of 0 counts as given here and is formatted as the start of the epoch, whereas in
  // the order list 0 means missing.
  r.created_at = b.createdTime ? time_text(*b.createdTime) : now_text();
  return r;
}

}  // namespace

DxTradeMessage decode_short_locate_destinations(WsEnvelope& env, const std::string&) {
  return decode_body<ShortLocateDestinationsBody>(
      env, "Failed to parse SHORT_LOCATE_DESTINATIONS body", [](ShortLocateDestinationsBody b) {
        return DxTradeMessage{
            DxTradeMessage::ShortLocateDestinations{std::move(b.destinationCodes)}};
      });
}

DxTradeMessage decode_short_locate_orders(WsEnvelope& env, const std::string&) {
  // Logged before decoding, so a body that then fails to parse can still be seen in full.
  if (debug_enabled())
    diag("[ws] SHORT_LOCATE_ORDER raw body: {}",
         printable(compact_json(env.body), Unsafe::kEscape));
  return decode_body<std::vector<ShortLocateOrderWire>>(
      env, "Failed to parse SHORT_LOCATE_ORDER body", [](std::vector<ShortLocateOrderWire> items) {
        DxTradeMessage::ShortLocateOrders out;
        out.requests.reserve(items.size());
        // Requests keep the order of the list, one for each element; an empty list gives a message
        // with no requests.
        for (const auto& item : items) out.requests.push_back(request_from_order(item));
        return DxTradeMessage{std::move(out)};
      });
}

// Serves several message types with one body layout, which is why the log and error texts take the
// name from `env.type`. It reads the body itself because it can fail in two ways: the JSON does
// not fit, or it fits but names no request.
DxTradeMessage decode_short_locate_update(WsEnvelope& env, const std::string&) {
  if (debug_enabled())
    diag("[ws] {} raw body: {}", printable(env.type, Unsafe::kEscape),
         printable(compact_json(env.body), Unsafe::kEscape));
  auto body = json_read::read<ShortLocateUpdateBody>(env.body);
  if (!body)
    return failed(env, fmt::format("Failed to parse {} body", env.type), body.error().text());
  auto request = request_from_update(std::move(*body));
  // The body was readable but had neither "id" nor "requestId". The message is passed on as
  // unhandled, so it produces no event.
  if (!request) {
    debug_line("[ws] Failed to convert {} body to ShortLocateRequest", env.type);
    return unhandled(env);
  }
  return {DxTradeMessage::ShortLocateUpdate{std::move(*request)}};
}

}  // namespace velmo::dxtrade::types::detail
