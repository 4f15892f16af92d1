#include "velmo/connect.h"

#include "velmo/dxtrade/connect.h"
#include "velmo/ibkr/connect.h"

namespace velmo {

std::expected<BrokerSession, Error> connect(const Config& config) {
  switch (config.broker.broker_type) {
    case BrokerType::Ibkr:
      return ibkr::connect(config);
    case BrokerType::Dxtrade:
      return dxtrade::connect(config);
  }
  return std::unexpected(Error::config("unknown broker type"));
}

}  // namespace velmo
