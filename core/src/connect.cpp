#include "velmo/connect.h"

#include "velmo/dxtrade/connect.h"
#include "velmo/ibkr/connect.h"

namespace velmo {

std::expected<BrokerSession, Error> connect(const Config& config) {
  return connect(config, ConnectObserver{});
}

std::expected<BrokerSession, Error> connect(const Config& config, const ConnectObserver& observer) {
  switch (config.broker.broker_type) {
    case BrokerType::Ibkr:
      return ibkr::connect(config, ibkr::StreamTiming{}, observer);
    case BrokerType::Dxtrade:
      return dxtrade::connect(config, dxtrade::Timings{}, default_credential_store(), observer);
  }
  return std::unexpected(Error::config("unknown broker type"));
}

}  // namespace velmo
