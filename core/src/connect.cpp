// The connect dispatch: Interactive Brokers linked in, DXtrade through its module.
#include "velmo/connect.h"

#include "backend_module.h"
#include "velmo/credentials.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/ibkr/connect.h"

namespace velmo {

namespace dxtrade {

std::expected<BrokerSession, Error> connect(const Config& config) {
  // The two-argument form of the work: default timings and whichever store is the process default
  // at the time of this call.
  return connect(config, Timings{}, default_credential_store());
}

std::expected<BrokerSession, Error> connect(const Config& config, const Timings& timings,
                                            CredentialStore& store,
                                            const ConnectObserver& observer) {
  // A module that cannot be had ends the connect here with its own error, before the store or the
  // observer is touched.
  const auto entry = dxtrade_module();
  if (!entry) return std::unexpected(entry.error());
  // The entry's result comes back through this argument, not as a return value, so it starts out
  // as an error: an entry that returned without assigning it would yield a failure, never a
  // session.
  std::expected<BrokerSession, Error> session = std::unexpected(Error::config(""));
  (**entry)(config, timings, store, observer, session);
  return session;
}

}  // namespace dxtrade

std::expected<BrokerSession, Error> connect(const Config& config) {
  return connect(config, ConnectBounds{});
}

std::expected<BrokerSession, Error> connect(const Config& config, const ConnectBounds& bounds,
                                            const ConnectObserver& observer) {
  switch (config.broker.broker_type) {
    case BrokerType::Ibkr:
      // Only this branch takes `bounds.use`, and only the DXtrade one is handed a credential
      // store.
      return ibkr::connect(config, bounds.ibkr_stream, bounds.ibkr, observer, bounds.use);
    case BrokerType::Dxtrade:
      return dxtrade::connect(config, bounds.dxtrade, default_credential_store(), observer);
  }
  // Reached only when `broker_type` matches neither case, since both return.
  return std::unexpected(Error::config("unknown broker type").with_cause(Cause::configuration));
}

}  // namespace velmo
