// Message ids of the TWS API socket protocol (both directions) and the server-version gates
// this client relies on. Ids are per direction: 3 is PLACE_ORDER going out and ORDER_STATUS
// coming in, so they live in two namespaces.
#pragma once

#include <string_view>

namespace tws {

/// Client -> gateway message ids.
namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out

/// Gateway -> client message ids (every other id is skipped whole).
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccts = 15;
inline constexpr int kTickString = 46;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kTickReqParams = 81;
inline constexpr int kPnl = 94;
}  // namespace in

/// Name of an incoming message id ("ORDER_STATUS", ...) or "" when not handled.
std::string_view incoming_message_name(int id) noexcept;
/// Name of an outgoing message id ("PLACE_ORDER", ...) or "" when not used by this client.
std::string_view outgoing_message_name(int id) noexcept;

/// The version range announced in the handshake and the only server version accepted.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;
inline constexpr int kServerVersion = 176;

// Server-version gates (vendor names). With the answer pinned to kServerVersion every gate
// below is met; they document which field depends on which version and let the encoders and
// decoders state their assumptions with static_asserts.
inline constexpr int kMinServerVerPositions = 67;
inline constexpr int kMinServerVerAcctSummary = 67;
inline constexpr int kMinServerVerLinking = 70;
inline constexpr int kMinServerVerOptionalCapabilities = 72;
inline constexpr int kMinServerVerFractionalPositions = 101;
inline constexpr int kMinServerVerModelsSupport = 103;
inline constexpr int kMinServerVerReqMatchingSymbols = 108;
inline constexpr int kMinServerVerPnl = 127;
inline constexpr int kMinServerVerUnrealizedPnl = 129;
inline constexpr int kMinServerVerMarketCapPrice = 131;
inline constexpr int kMinServerVerRealizedPnl = 135;
inline constexpr int kMinServerVerLastLiquidity = 136;
inline constexpr int kMinServerVerWhatIfExtFields = 142;
inline constexpr int kMinServerVerOrderContainer = 145;
inline constexpr int kMinServerVerStockType = 152;
inline constexpr int kMinServerVerEncodeMsgAscii7 = 153;
inline constexpr int kMinServerVerNoDefaultOpenClose = 155;
inline constexpr int kMinServerVerDuration = 158;
inline constexpr int kMinServerVerPostToAts = 160;
inline constexpr int kMinServerVerAutoCancelParent = 162;
inline constexpr int kMinServerVerFractionalSizeSupport = 163;
inline constexpr int kMinServerVerSizeRules = 164;
inline constexpr int kMinServerVerAdvancedOrderReject = 166;
inline constexpr int kMinServerVerManualOrderTime = 169;
inline constexpr int kMinServerVerPegbestPegmidOffsets = 170;
inline constexpr int kMinServerVerBondIssuerId = 176;
/// From 177 on faProfile disappears from PLACE_ORDER / OPEN_ORDER: this client must stay below.
inline constexpr int kMinServerVerRemoveFaProfile = 177;

static_assert(kServerVersion >= kMinServerVerBondIssuerId &&
                  kServerVersion < kMinServerVerRemoveFaProfile,
              "the field lists of this client are those of server version 176");

}  // namespace tws
