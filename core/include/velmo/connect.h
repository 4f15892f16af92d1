#pragma once
/// Connecting to the back end the configuration names.

#include <expected>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/error.h"

namespace velmo {

/// Runs the connect of the back end chosen by `config.broker.broker_type` on the caller's
/// thread and returns its first snapshot, handle and streamer.
std::expected<BrokerSession, Error> connect(const Config& config);
/// The same, telling `observer` the phases of the connect and the gateway's link notices.
std::expected<BrokerSession, Error> connect(const Config& config, const ConnectObserver& observer);

}  // namespace velmo
