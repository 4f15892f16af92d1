// The DXtrade back end's module entry: the one symbol the core's connect looks up in
// libvelmo-dxtrade (see backend_module.h).
#include "backend_module.h"
#include "dxtrade/connect_session.h"

extern "C" __attribute__((visibility("default"))) void velmo_dxtrade_connect_v1(
    const velmo::Config& config, const velmo::dxtrade::Timings& timings,
    velmo::CredentialStore& store, const velmo::ConnectObserver& observer,
    std::expected<velmo::BrokerSession, velmo::Error>& session) {
  session = velmo::dxtrade::connect_session(config, timings, store, observer);
}
