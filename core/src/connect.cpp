#include "velmo/connect.h"

namespace velmo {

std::expected<BrokerSession, Error> connect(const Config& config) {
  switch (config.broker.broker_type) {
    case BrokerType::Ibkr:
      return std::unexpected(
          Error::config("the Interactive Brokers back end is not built into this program yet"));
    case BrokerType::Dxtrade:
      return std::unexpected(Error::config("the DXtrade back end is not built into this program yet"));
  }
  return std::unexpected(Error::config("unknown broker type"));
}

}  // namespace velmo
