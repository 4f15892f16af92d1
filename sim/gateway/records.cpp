/*
 * Turns scenario specs and the current state of orders into the typed messages a gateway sends.
 * The builders copy their input and keep no state, so each message is a snapshot: a caller changes
 * the order first and builds the message afterwards. Those that carry a contract share contract()
 * for it. Decimal texts that cannot be read become NaN instead of stopping the build.
 */
#include "records.h"

#include <tws/field_reader.h>

#include <cmath>
#include <optional>
#include <utility>

namespace velmo::sim::records {
namespace {

/// A decimal text as a number; NaN when it is not one.
double decimal(const std::string& text) { return tws::parse_double(text).value_or(std::nan("")); }

/// An optional decimal: empty text is "none".
std::optional<double> optional_decimal(const std::string& text) {
  // Keeps "not given" apart from "not readable": empty text yields no value, "abc" yields NaN and
  // "100" yields 100.
  if (text.empty()) return std::nullopt;
  return decimal(text);
}

tws::Contract contract(const ContractSpec& spec) {
  tws::Contract c;
  // The cast narrows to int, so the id has to fit in one.
  c.con_id = static_cast<int>(spec.con_id);
  c.symbol = spec.symbol;
  c.sec_type = spec.sec_type;
  c.last_trade_date_or_contract_month = spec.last_trade_date;
  c.strike = spec.strike;
  c.right = spec.right;
  c.multiplier = spec.multiplier;
  c.exchange = spec.exchange;
  c.primary_exchange = spec.primary_exchange;
  c.currency = spec.currency;
  c.local_symbol = spec.local_symbol;
  c.trading_class = spec.trading_class;
  return c;
}

}  // namespace

tws::ErrorMessage error(int id, int code, std::string text) {
  // The id is that of the order or request concerned; place() passes -1 when it could not read
  // one.
  return {id, code, std::move(text), ""};
}

tws::PositionData position(const PositionSpec& spec) {
  return {spec.account, contract(spec.contract), decimal(spec.position), spec.avg_cost};
}

tws::OpenOrder open_order(const OrderSpec& spec) {
  tws::OpenOrder m;
  m.order_id = spec.order_id;
  m.contract = contract(spec.contract);
  tws::Order& o = m.order;
  o.action = spec.action;
  o.total_quantity = decimal(spec.quantity);
  o.order_type = spec.order_type;
  // Stays empty for a market order, since place() sets a limit price for LMT alone.
  o.lmt_price = spec.lmt_price;
  o.aux_price = spec.aux_price;
  o.tif = spec.tif;
  o.account = spec.account;
  o.order_ref = spec.order_ref;
  o.client_id = spec.client_id;
  o.perm_id = spec.perm_id;
  tws::OrderState& s = m.state;
  // The status as it stands at this call, which is why OrderBook builds a fresh message after each
  // change of state.
  s.status = spec.status;
  // No what-if margins: every margin figure is unset.
  for (std::string* margin :
       {&s.init_margin_before, &s.maint_margin_before, &s.equity_with_loan_before,
        &s.init_margin_change, &s.maint_margin_change, &s.equity_with_loan_change,
        &s.init_margin_after, &s.maint_margin_after, &s.equity_with_loan_after}) {
    *margin = tws::kUnsetDoubleText;
  }
  return m;
}

tws::OrderStatus order_status(const OrderSpec& spec) {
  tws::OrderStatus m;
  m.order_id = spec.order_id;
  m.status = spec.status;
  // Relies on the text being a number: place() and place_working() store "0" at the start so that
  // this does not come out as NaN.
  m.filled = decimal(spec.filled);
  m.remaining = decimal(spec.remaining);
  m.avg_fill_price = spec.avg_fill_price;
  m.perm_id = spec.perm_id;
  m.last_fill_price = spec.avg_fill_price;
  m.client_id = spec.client_id;
  return m;
}

tws::ExecutionData execution(const OrderSpec& spec, const std::string& exec_id,
                             const std::string& time, double shares, double price) {
  tws::ExecutionData m;
  // OrderBook::executions() puts the real request id into its copy when it replays the record.
  m.req_id = -1;  // not an answer to REQ_EXECUTIONS
  m.order_id = spec.order_id;
  m.contract = contract(spec.contract);
  m.exec_id = exec_id;
  m.time = time;
  m.account = spec.account;
  // The execution venue.
  m.exchange = spec.contract.primary_exchange.empty() ? "ISLAND" : spec.contract.primary_exchange;
  // An action other than "BUY" is reported as sold.
  m.side = spec.action == "BUY" ? "BOT" : "SLD";
  m.shares = shares;
  m.price = price;
  m.perm_id = spec.perm_id;
  m.client_id = spec.client_id;
  // Includes this fill, because execute() raises the order's filled amount first: 50 shares after
  // an earlier 100 show shares 50 and cum_qty 150.
  m.cum_qty = decimal(spec.filled);
  m.avg_price = spec.avg_fill_price;
  m.order_ref = spec.order_ref;
  m.last_liquidity = 2;  // removed liquidity
  return m;
}

tws::CommissionReport commission(const std::string& exec_id, double commission) {
  return {exec_id, commission, "USD", std::nullopt, std::nullopt, 0};
}

tws::Pnl pnl(int req_id, const PnlTick& tick) {
  return {req_id, tick.daily, tick.unrealized, tick.realized};
}

tws::SymbolSamples symbol_samples(int req_id, const std::vector<const SymbolSample*>& samples) {
  tws::SymbolSamples m;
  m.req_id = req_id;
  // The pointers are dereferenced without a test, so none may be null. The answer keeps the order
  // given, and an empty list gives a message without descriptions.
  for (const SymbolSample* sample : samples) {
    tws::ContractDescription d;
    d.contract = contract(sample->contract);
    // contract() does not set the description or the issuer id, so both are added to its result
    // here.
    d.contract.description = sample->description;
    d.contract.issuer_id = sample->issuer_id;
    d.derivative_sec_types = sample->derivative_sec_types;
    m.descriptions.push_back(std::move(d));
  }
  return m;
}

tws::ContractData contract_data(int req_id, const ContractDetailsSpec& spec) {
  tws::ContractData m;
  m.req_id = req_id;
  tws::ContractDetails& d = m.details;
  d.contract = contract(spec.contract);
  d.market_name = spec.market_name;
  d.min_tick = spec.min_tick;
  d.order_types = spec.order_types;
  d.valid_exchanges = spec.valid_exchanges;
  d.price_magnifier = spec.price_magnifier;
  d.long_name = spec.long_name;
  d.industry = spec.industry;
  d.category = spec.category;
  d.subcategory = spec.subcategory;
  d.time_zone_id = spec.time_zone_id;
  d.trading_hours = spec.trading_hours;
  d.liquid_hours = spec.liquid_hours;
  d.sec_id_list = spec.sec_ids;
  d.agg_group = spec.agg_group;
  d.market_rule_ids = spec.market_rule_ids;
  d.stock_type = spec.stock_type;
  // The three sizes are optional: an empty text in the scenario leaves the field unset instead of
  // sending zero.
  d.min_size = optional_decimal(spec.min_size);
  d.size_increment = optional_decimal(spec.size_increment);
  d.suggested_size_increment = optional_decimal(spec.suggested_size_increment);
  return m;
}

std::vector<tws::IncomingMessage> quote_ticks(int req_id, const QuoteTick& tick, bool delayed) {
  // Tick types: bid 1 / size 0, ask 2 / size 3, last 4 / size 5; delayed 66 / 69, 67 / 70,
  // 68 / 71.
  struct Side {
    // References into the tick, which lives as long as the call; a Side must not be kept beyond
    // it.
    const std::optional<double>& price;
    const std::optional<double>& size;
    int price_type;
    int size_type;
  };
  const Side sides[] = {
      {tick.bid, tick.bid_size, delayed ? 66 : 1, delayed ? 69 : 0},
      {tick.ask, tick.ask_size, delayed ? 67 : 2, delayed ? 70 : 3},
      {tick.last, tick.last_size, delayed ? 68 : 4, delayed ? 71 : 5},
  };
  std::vector<tws::IncomingMessage> out;
  for (const Side& side : sides) {
    // A size travels with its price where there is one, so it is not sent twice. A bid of 10.00
    // with size 3 and an ask size of 5 without a price give one TickPrice of type 1 holding size
    // 3, then one TickSize of type 3. A side with neither sends nothing.
    if (side.price) {
      // canAutoExecute on bid and ask, as a gateway marks an executable quote.
      const int attributes = side.price_type == (delayed ? 68 : 4) ? 0 : 1;
      out.push_back(tws::TickPrice{req_id, side.price_type, *side.price, side.size, attributes});
    } else if (side.size) {
      out.push_back(tws::TickSize{req_id, side.size_type, side.size});
    }
  }
  return out;
}

}  // namespace velmo::sim::records
