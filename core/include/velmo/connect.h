#pragma once
/// Connecting to the back end the configuration names.

#include <expected>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/error.h"
#include "velmo/ibkr/connect.h"

namespace velmo {

/// The bounds and windows of both back ends' connects, and what the session is for. The
/// program runs with the default bounds; tests that run the program shorten them (see
/// velmo-cli's VELMO_TEST_TIMINGS).
struct ConnectBounds {
  ibkr::SnapshotLimits ibkr;
  /// The pace of the IB stream and its connection's keep-alive.
  ibkr::StreamTiming ibkr_stream;
  dxtrade::Timings dxtrade;
  SessionUse use = SessionUse::Stream;
};

/// Runs the connect of the back end chosen by `config.broker.broker_type` on the caller's
/// thread and returns its first snapshot, handle and streamer.
std::expected<BrokerSession, Error> connect(const Config& config);
/// The same with the bounds given, telling `observer` the phases of the connect and the
/// gateway's link notices.
std::expected<BrokerSession, Error> connect(const Config& config, const ConnectBounds& bounds,
                                            const ConnectObserver& observer = {});

}  // namespace velmo
