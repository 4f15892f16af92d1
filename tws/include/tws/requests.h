// Encoders for the client -> gateway requests of server version 176 (START_API and the
// requests the client sends). Each returns the message payload (fields with their NUL
// terminators, no length prefix; frame it with frame_message()). Encoders that take caller text
// refuse NUL and non-printable / non-ASCII characters (the vendor clients refuse to send them)
// with ErrorKind::InvalidArgument.
#pragma once

#include <tws/error.h>
#include <tws/types.h>

#include <string>
#include <string_view>

namespace tws {

/// START_API: 71, 2, clientId, optionalCapabilities.
std::string encode_start_api(int client_id, std::string_view optional_capabilities = {});
/// REQ_MANAGED_ACCTS: 17, 1.
std::string encode_req_managed_accts();
/// REQ_ACCOUNT_SUMMARY: 62, 1, reqId, group, tags.
Expected<std::string> encode_req_account_summary(int req_id, std::string_view group,
                                                 std::string_view tags);
/// CANCEL_ACCOUNT_SUMMARY: 63, 1, reqId.
std::string encode_cancel_account_summary(int req_id);
/// REQ_POSITIONS: 61, 1.
std::string encode_req_positions();
/// CANCEL_POSITIONS: 64, 1.
std::string encode_cancel_positions();
/// REQ_ALL_OPEN_ORDERS: 16, 1.
std::string encode_req_all_open_orders();
/// REQ_PNL: 92, reqId, account, modelCode.
Expected<std::string> encode_req_pnl(int req_id, std::string_view account,
                                     std::string_view model_code = {});
/// CANCEL_PNL: 93, reqId.
std::string encode_cancel_pnl(int req_id);
/// REQ_IDS: 8, 1, numIds.
std::string encode_req_ids(int num_ids = 1);
/// REQ_CURRENT_TIME: 49, 1.
std::string encode_req_current_time();
/// REQ_MATCHING_SYMBOLS: 81, reqId, pattern.
Expected<std::string> encode_req_matching_symbols(int req_id, std::string_view pattern);
/// REQ_CONTRACT_DATA: the 19 fields of server version 176 (strike written "0.0" when 0).
Expected<std::string> encode_req_contract_data(int req_id, const Contract& contract);
/// PLACE_ORDER: the 115 fields of a plain order at server version 176. Uses from `contract`:
/// con_id, symbol, sec_type, last_trade_date_or_contract_month, strike, right, multiplier,
/// exchange, primary_exchange, currency, local_symbol, trading_class, sec_id_type, sec_id; from
/// `order`: action, total_quantity, order_type, lmt_price, aux_price, tif, oca_group, account,
/// open_close, origin, order_ref, transmit, parent_id, outside_rth, hidden, good_after_time,
/// good_till_date, model_code, cash_qty. Every other wire field is written at the vendor clients'
/// default (0, -1, empty, or the max-double text for triggerPrice..adjustedTrailingAmount). Orders
/// that would need a conditional block (secType BAG, PEG BENCH / PEG BEST / PEG MID order types,
/// exchange IBKRATS) are refused with InvalidArgument.
Expected<std::string> encode_place_order(int order_id, const Contract& contract,
                                         const Order& order);
/// CANCEL_ORDER: 4, 1, orderId, manualOrderCancelTime (empty).
std::string encode_cancel_order(int order_id);
/// REQ_EXECUTIONS: 7, 3, reqId, then the filter: clientId 0 (all clients this connection may
/// see), the account (empty: all), and time, symbol, secType, exchange and side empty (no
/// filter; the two documented time formats disagree, so no time is ever sent).
Expected<std::string> encode_req_executions(int req_id, std::string_view account);

/// REQ_MKT_DATA: the 20 fields of server version 176 for a contract without combo legs (a BAG
/// contract is refused with InvalidArgument): 1, 11, reqId, the contract (strike "0.0" when 0),
/// no delta-neutral contract, the generic tick list ("" = the default ticks), snapshot,
/// regulatorySnapshot and an empty mktDataOptions.
Expected<std::string> encode_req_mkt_data(int req_id, const Contract& contract,
                                          std::string_view generic_ticks = {},
                                          bool snapshot = false, bool regulatory_snapshot = false);
/// CANCEL_MKT_DATA: 2, 1, reqId.
std::string encode_cancel_mkt_data(int req_id);
/// REQ_MARKET_DATA_TYPE: 59, 1, type (1 live, 2 frozen, 3 delayed, 4 delayed-frozen).
std::string encode_req_market_data_type(int market_data_type);

/// True when `text` holds only printable ASCII (0x20..0x7E).
bool is_printable_ascii(std::string_view text) noexcept;

}  // namespace tws
