// What the gateway says about the objects of its scenario, as the records of the TWS client
// library: tws::encode_message (tws/answers.h) writes them in the gateway's own field forms.
// The decimal texts of the scenario and of PLACE_ORDER (quantities, positions, sizes) become
// numbers here; a text that is not a number goes out as NaN.
#pragma once

#include <tws/messages.h>
#include <velmo/sim/scenario.h>

#include <string>
#include <vector>

namespace velmo::sim::records {

/// ERR_MSG for a request or order id (or -1).
tws::ErrorMessage error(int id, int code, std::string text);

tws::PositionData position(const PositionSpec& position);
tws::OpenOrder open_order(const OrderSpec& order);
tws::OrderStatus order_status(const OrderSpec& order);
/// A fill of `shares` of `order` at `price`; the order's filled quantity and average price are
/// the cumulative figures after it.
tws::ExecutionData execution(const OrderSpec& order, const std::string& exec_id,
                             const std::string& time, double shares, double price);
/// The commission of a fill, in USD.
tws::CommissionReport commission(const std::string& exec_id, double commission);
tws::Pnl pnl(int req_id, const PnlTick& tick);
tws::SymbolSamples symbol_samples(int req_id, const std::vector<const SymbolSample*>& samples);
tws::ContractData contract_data(int req_id, const ContractDetailsSpec& details);
/// The ticks of one quote: TICK_PRICE bid, ask and last with their sizes (a size without its
/// price as TICK_SIZE), in the delayed tick types when `delayed`.
std::vector<tws::IncomingMessage> quote_ticks(int req_id, const QuoteTick& tick, bool delayed);

}  // namespace velmo::sim::records
