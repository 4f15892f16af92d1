// Request encoders, server version 176 (see tws/requests.h).
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <tws/requests.h>

#include <initializer_list>
#include <utility>

namespace tws {

namespace {

using NamedText = std::pair<const char*, std::string_view>;

// Checks the texts in list order and stops at the first bad one, so the error names one field
// only, and by its name rather than its content: an account holding a tab gives "cannot send
// account: only printable ASCII characters ...". An empty text passes. The pairs only view the
// caller's strings and must not be kept beyond the call.
Expected<void> check_texts(std::initializer_list<NamedText> texts) {
  for (const auto& [name, text] : texts) {
    if (!is_printable_ascii(text)) {
      return fail(ErrorKind::InvalidArgument,
                  std::string("cannot send ") + name +
                      ": only printable ASCII characters can be sent to the gateway");
    }
  }
  return {};
}

// Strike as the vendor Python client writes it: "0.0" for none.
void add_strike(FieldWriter& w, double strike) {
  // A zero strike is the "none" case and goes out as fixed text, whatever format add_double has;
  // 150.5 takes the other branch. Either way exactly one field is written, so the fields after it
  // keep their positions.
  if (strike == 0) {
    w.add("0.0");
  } else {
    w.add_double(strike);
  }
}

}  // namespace

// Accepts the bytes from space (0x20) to tilde (0x7E) and, as the loop then never runs, an empty
// text. Control characters are refused, among them the NUL that ends a field in the TWS protocol:
// inside a text it would split the field and shift all that follow.
bool is_printable_ascii(std::string_view text) noexcept {
  for (char c : text) {
    // Plain char may be signed; as unsigned, a byte such as 0xE9 compares as 233 and fails the
    // upper bound. Every byte of a multi-byte UTF-8 character is 0x80 or more, so such characters
    // are refused too.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

std::string encode_start_api(int client_id, std::string_view optional_capabilities) {
  FieldWriter w(out::kStartApi);
  w.add_int(2).add_int(client_id).add(optional_capabilities);
  // payload() is called on the writer as an rvalue, which leaves w spent: add every field before
  // this.
  return std::move(w).payload();
}

// Carries no request id, so the answer cannot be matched to one caller: Registry gives the next
// MANAGED_ACCTS to everyone waiting for it.
std::string encode_req_managed_accts() {
  return std::move(FieldWriter(out::kReqManagedAccts).add_int(1)).payload();
}

// The answers and any ERR_MSG come back under `req_id`, by which Registry finds the waiting
// request. A bad text returns an error in place of a message, and Registry::start_keyed hands that
// on before it registers or sends anything.
Expected<std::string> encode_req_account_summary(int req_id, std::string_view group,
                                                 std::string_view tags) {
  if (auto ok = check_texts({{"group", group}, {"tags", tags}}); !ok) {
    return unexpected<Error>(ok.error());
  }
  FieldWriter w(out::kReqAccountSummary);
  w.add_int(1).add_int(req_id).add(group).add(tags);
  return std::move(w).payload();
}

// `req_id` must be the id the summary was requested with, since it alone says which one to end.
std::string encode_cancel_account_summary(int req_id) {
  return std::move(FieldWriter(out::kCancelAccountSummary).add_int(1).add_int(req_id)).payload();
}

// Has no id, which is why Registry shares one round among all position streams. The text is the
// same each time, so Registry encodes it once and sends it again for each round.
std::string encode_req_positions() {
  return std::move(FieldWriter(out::kReqPositions).add_int(1)).payload();
}

// Ends the updates for the whole connection, not for one stream; Registry therefore sends it only
// after the last stream has left and no round is in flight.
std::string encode_cancel_positions() {
  return std::move(FieldWriter(out::kCancelPositions).add_int(1)).payload();
}

// There is no cancel counterpart: Registry leaves that round's `cancel` empty, and leave_round
// then sends nothing.
std::string encode_req_all_open_orders() {
  return std::move(FieldWriter(out::kReqAllOpenOrders).add_int(1)).payload();
}

Expected<std::string> encode_req_pnl(int req_id, std::string_view account,
                                     std::string_view model_code) {
  if (auto ok = check_texts({{"account", account}, {"model code", model_code}}); !ok) {
    return unexpected<Error>(ok.error());
  }
  // Here the id comes straight after the message id, with no add_int(1) before it as in the
  // account summary; fields are read by position, so an extra one would shift the rest.
  FieldWriter w(out::kReqPnl);
  w.add_int(req_id).add(account).add(model_code);
  return std::move(w).payload();
}

std::string encode_cancel_pnl(int req_id) {
  return std::move(FieldWriter(out::kCancelPnl).add_int(req_id)).payload();
}

// The gateway answers with NEXT_VALID_ID, which carries no request id and which Registry::route
// passes to no waiting caller.
std::string encode_req_ids(int num_ids) {
  return std::move(FieldWriter(out::kReqIds).add_int(1).add_int(num_ids)).payload();
}

std::string encode_req_current_time() {
  return std::move(FieldWriter(out::kReqCurrentTime).add_int(1)).payload();
}

Expected<std::string> encode_req_matching_symbols(int req_id, std::string_view pattern) {
  if (auto ok = check_texts({{"pattern", pattern}}); !ok) return unexpected<Error>(ok.error());
  FieldWriter w(out::kReqMatchingSymbols);
  w.add_int(req_id).add(pattern);
  return std::move(w).payload();
}

namespace {
// Covers every text of a contract for both encoders below, under the names that then appear in the
// error. issuerId is checked for orders as well, though only the contract data request writes it.
Expected<void> check_contract(const Contract& c) {
  return check_texts({{"symbol", c.symbol},
                      {"secType", c.sec_type},
                      {"lastTradeDateOrContractMonth", c.last_trade_date_or_contract_month},
                      {"right", c.right},
                      {"multiplier", c.multiplier},
                      {"exchange", c.exchange},
                      {"primaryExchange", c.primary_exchange},
                      {"currency", c.currency},
                      {"localSymbol", c.local_symbol},
                      {"tradingClass", c.trading_class},
                      {"secIdType", c.sec_id_type},
                      {"secId", c.sec_id},
                      {"issuerId", c.issuer_id}});
}
}  // namespace

Expected<std::string> encode_req_contract_data(int req_id, const Contract& c) {
  if (auto ok = check_contract(c); !ok) return unexpected<Error>(ok.error());
  FieldWriter w(out::kReqContractData);
  // The contract fields run in the same order as in encode_place_order up to tradingClass; then
  // this message adds include_expired before secIdType and issuerId at the end, so the two lists
  // cannot simply be shared.
  w.add_int(8)
      .add_int(req_id)
      .add_int(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date_or_contract_month);
  add_strike(w, c.strike);
  w.add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class)
      .add_bool(c.include_expired)
      .add(c.sec_id_type)
      .add(c.sec_id)
      .add(c.issuer_id);
  return std::move(w).payload();
}

// Writes one fixed layout in which each field has a set position, numbered in the comments with
// the message id as 1. Fields this client does not offer are still written, with constants.
// `order_id` should stay below kFirstRequestId: Registry only logs an error with a higher id that
// has no pending request, and the order streams would not see it.
Expected<std::string> encode_place_order(int order_id, const Contract& c, const Order& o) {
  if (auto ok = check_contract(c); !ok) return unexpected<Error>(ok.error());
  if (auto ok = check_texts({{"action", o.action},
                             {"orderType", o.order_type},
                             {"tif", o.tif},
                             {"ocaGroup", o.oca_group},
                             {"account", o.account},
                             {"openClose", o.open_close},
                             {"orderRef", o.order_ref},
                             {"goodAfterTime", o.good_after_time},
                             {"goodTillDate", o.good_till_date},
                             {"modelCode", o.model_code}});
      !ok) {
    return unexpected<Error>(ok.error());
  }
  // These orders need extra fields, such as combo legs, that the fixed layout below has no place
  // for. They are refused before anything is written, because a message lacking them would be read
  // out of step.
  if (c.sec_type == "BAG" || o.order_type == "PEG BENCH" || o.order_type == "PEG BEST" ||
      o.order_type == "PEG MID" || c.exchange == "IBKRATS") {
    return fail(ErrorKind::InvalidArgument,
                "cannot send this order: combo, pegged-to-benchmark/best/mid and IBKRATS orders "
                "are not supported by this client");
  }
  FieldWriter w(out::kPlaceOrder);
  w.add_int(order_id);  // 2
  w.add_int(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)                            // 3-5
      .add(c.last_trade_date_or_contract_month);  // 6
  add_strike(w, c.strike);                        // 7
  w.add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)  // 8-11
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class)  // 12-14
      .add(c.sec_id_type)
      .add(c.sec_id);  // 15-16
  // A price that is not set still takes up its field, so 20 and 21 are there for a market order
  // too.
  w.add(o.action)
      .add_double(o.total_quantity)
      .add(o.order_type)  // 17-19
      .add_optional_double(o.lmt_price)
      .add_optional_double(o.aux_price)  // 20-21
      .add(o.tif)
      .add(o.oca_group)
      .add(o.account)
      .add(o.open_close)  // 22-25
      .add_int(o.origin)
      .add(o.order_ref)
      .add_bool(o.transmit)  // 26-28
      .add_int(o.parent_id)  // 29
      .add_bool(false)
      .add_bool(false)  // 30-31 block, sweep
      .add_int(0)
      .add_int(0)  // 32-33 display, trigger
      .add_bool(o.outside_rth)
      .add_bool(o.hidden);  // 34-35
  // To support one of these fields, replace its constant in place and never insert or drop a call.
  // Some constants also govern what follows: with 0 conditions in field 91, field 92 comes next,
  // whereas a real count would need the conditions written in between.
  w.add_unset()             // 36 sharesAllocation
      .add("0")             // 37 discretionaryAmt
      .add(o.good_after_time)
      .add(o.good_till_date)  // 38-39
      .add_unset()
      .add_unset()
      .add_unset()
      .add_unset()        // 40-43 fa*
      .add(o.model_code)  // 44
      .add_int(0)
      .add_unset()
      .add_int(-1)
      .add_int(0)  // 45-48
      .add_unset()
      .add_unset()  // 49-50
      .add_bool(false)
      .add_unset()
      .add_unset()  // 51-53
      .add_bool(false)
      .add_bool(false)
      .add_unset()  // 54-56
      .add_int(0)   // 57 auctionStrategy
      .add_unset()
      .add_unset()
      .add_unset()
      .add_unset()
      .add_unset()      // 58-62
      .add_bool(false)  // 63
      .add_unset()
      .add_unset()  // 64-65 volatility
      .add_unset()
      .add_unset()  // 66-67 delta neutral
      .add_bool(false)
      .add_unset()                              // 68-69
      .add_optional_double(o.trail_stop_price)  // 70
      .add_optional_double(o.trailing_percent)  // 71
      .add_unset()
      .add_unset()
      .add_unset()  // 72-74 scale
      .add_unset()
      .add_unset()
      .add_unset()
      .add_unset()  // 75-78
      .add_bool(false)
      .add_unset()
      .add_unset()
      .add_bool(false)  // 79-82
      .add_bool(false)  // 83 deltaNeutralContract
      .add_unset()
      .add_unset()  // 84-85 algo
      .add_bool(false)
      .add_unset()  // 86-87
      .add_bool(false)
      .add_bool(false)
      .add_bool(false)  // 88-90
      .add_int(0)       // 91 conditions
      .add_unset()      // 92 adjustedOrderType
      .add_max_double()
      .add_max_double()
      .add_max_double()  // 93-95
      .add_max_double()
      .add_max_double()  // 96-97
      .add_int(0)        // 98
      .add_unset()
      .add_unset()
      .add_unset()                      // 99-101
      .add_optional_double(o.cash_qty)  // 102
      .add_unset()
      .add_unset()
      .add_unset()
      .add_unset()  // 103-106 mifid2
      .add_bool(false)
      .add_bool(false)
      .add_bool(false)  // 107-109
      .add_unset()
      .add_unset()
      .add_unset()      // 110-112
      .add_bool(false)  // 113
      .add_unset()
      .add_unset();  // 114-115
  return std::move(w).payload();
}

// `order_id` is the id the order was placed with; Registry::watch_cancel registers its stream
// under the same id before sending this, so that a quick answer is not missed. The unset last
// field still has to be written.
std::string encode_cancel_order(int order_id) {
  return std::move(FieldWriter(out::kCancelOrder).add_int(1).add_int(order_id).add_unset())
      .payload();
}

}  // namespace tws
