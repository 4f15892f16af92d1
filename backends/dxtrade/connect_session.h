#pragma once
/// The DXtrade back end's connect as its module runs it (velmo/dxtrade/connect.h is the public
/// face, which opens the module first).

#include <expected>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/credentials.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/error.h"

namespace velmo::dxtrade {

/// Logs in with the credentials of `store`, opens the push channel, moves the server session to
/// the configured account and returns the first snapshot, the shared DxTradeHandle and the
/// DxTradeStreamer.
std::expected<BrokerSession, Error> connect_session(const Config& config, const Timings& timings,
                                                    CredentialStore& store,
                                                    const ConnectObserver& observer);

}  // namespace velmo::dxtrade
