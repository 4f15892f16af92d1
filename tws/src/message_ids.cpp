/*
 * Turns numeric message ids into their protocol names, with one switch for what the gateway sends
 * and one for what the client sends. Both functions are pure lookups: they share no state, cannot
 * fail and answer an id without a case with an empty view. The directions number their messages
 * separately, so an id has to be looked up on the side it travelled.
 */
#include <tws/message_ids.h>

namespace tws {

// The view refers to a string literal, so it stays valid for the whole run and a caller may keep
// it without copying.
std::string_view incoming_message_name(int id) noexcept {
  switch (id) {
    case in::kTickPrice:
      return "TICK_PRICE";
    case in::kTickSize:
      return "TICK_SIZE";
    case in::kTickString:
      return "TICK_STRING";
    case in::kMarketDataType:
      return "MARKET_DATA_TYPE";
    case in::kTickReqParams:
      return "TICK_REQ_PARAMS";
    case in::kOrderStatus:
      return "ORDER_STATUS";
    case in::kErrMsg:
      return "ERR_MSG";
    case in::kOpenOrder:
      return "OPEN_ORDER";
    case in::kNextValidId:
      return "NEXT_VALID_ID";
    case in::kContractData:
      return "CONTRACT_DATA";
    case in::kExecutionData:
      return "EXECUTION_DATA";
    case in::kManagedAccts:
      return "MANAGED_ACCTS";
    case in::kCurrentTime:
      return "CURRENT_TIME";
    case in::kContractDataEnd:
      return "CONTRACT_DATA_END";
    case in::kOpenOrderEnd:
      return "OPEN_ORDER_END";
    case in::kExecutionDataEnd:
      return "EXECUTION_DATA_END";
    case in::kCommissionReport:
      return "COMMISSION_REPORT";
    case in::kPositionData:
      return "POSITION_DATA";
    case in::kPositionEnd:
      return "POSITION_END";
    case in::kAccountSummary:
      return "ACCOUNT_SUMMARY";
    case in::kAccountSummaryEnd:
      return "ACCOUNT_SUMMARY_END";
    case in::kSymbolSamples:
      return "SYMBOL_SAMPLES";
    case in::kPnl:
      return "PNL";
    // The parameter is a plain int, so an id straight off the wire can land here. Callers that
    // print the name have to handle the empty result, for instance by showing the number instead.
    default:
      return "";
  }
}

// Same contract as the incoming lookup. A new request constant needs its own case here, since the
// default hides a forgotten one from the compiler.
std::string_view outgoing_message_name(int id) noexcept {
  switch (id) {
    case out::kReqMktData:
      return "REQ_MKT_DATA";
    case out::kCancelMktData:
      return "CANCEL_MKT_DATA";
    case out::kReqMarketDataType:
      return "REQ_MARKET_DATA_TYPE";
    case out::kPlaceOrder:
      return "PLACE_ORDER";
    case out::kCancelOrder:
      return "CANCEL_ORDER";
    case out::kReqIds:
      return "REQ_IDS";
    case out::kReqContractData:
      return "REQ_CONTRACT_DATA";
    case out::kReqAllOpenOrders:
      return "REQ_ALL_OPEN_ORDERS";
    case out::kReqManagedAccts:
      return "REQ_MANAGED_ACCTS";
    case out::kReqCurrentTime:
      return "REQ_CURRENT_TIME";
    case out::kReqPositions:
      return "REQ_POSITIONS";
    case out::kReqAccountSummary:
      return "REQ_ACCOUNT_SUMMARY";
    case out::kCancelAccountSummary:
      return "CANCEL_ACCOUNT_SUMMARY";
    case out::kCancelPositions:
      return "CANCEL_POSITIONS";
    case out::kStartApi:
      return "START_API";
    case out::kReqMatchingSymbols:
      return "REQ_MATCHING_SYMBOLS";
    case out::kReqExecutions:
      return "REQ_EXECUTIONS";
    case out::kReqPnl:
      return "REQ_PNL";
    case out::kCancelPnl:
      return "CANCEL_PNL";
    default:
      return "";
  }
}

}  // namespace tws
