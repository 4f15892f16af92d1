#include "velmo/connect.h"

#include "velmo/credentials.h"
#include "velmo/ibkr/connect.h"

namespace velmo {

std::expected<BrokerSession, Error> connect(const Config& config) {
  return connect(config, ConnectBounds{});
}

std::expected<BrokerSession, Error> connect(const Config& config, const ConnectBounds& bounds,
                                            const ConnectObserver& observer) {
  switch (config.broker.broker_type) {
    case BrokerType::Ibkr:
      return ibkr::connect(config, ibkr::StreamTiming{}, bounds.ibkr, observer, bounds.use);
    case BrokerType::Dxtrade:
      return dxtrade::connect(config, bounds.dxtrade, default_credential_store(), observer);
  }
  return std::unexpected(Error::config("unknown broker type").with_cause(Cause::configuration));
}

}  // namespace velmo
