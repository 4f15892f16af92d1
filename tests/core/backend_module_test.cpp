// The DXtrade back end is a library of its own that connect opens on the first DXtrade
// connect: a run that speaks only to Interactive Brokers never maps it, nor libcurl or
// OpenSSL; the first DXtrade connect finds it beside the core library.
#include "backend_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "velmo/config.h"
#include "velmo/connect.h"

namespace velmo {
namespace {

// The shared objects mapped into this process, one path per line of /proc/self/maps.
std::string mapped_objects() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str();
}

bool is_mapped(const std::string& name) { return mapped_objects().find(name) != std::string::npos; }

Config config_for(BrokerType type) {
  Config config;
  config.broker.broker_type = type;
  // A port nobody listens on: connect fails at once, after choosing its back end.
  config.broker.base_url = "http://127.0.0.1:9/";
  config.broker.gateway_address = "127.0.0.1:9";
  return config;
}

// One test, in this order, since a module once opened stays for the life of the process.
TEST(BackendModule, DxtradeIsLoadedOnlyByTheFirstDxtradeConnect) {
  ConnectBounds bounds;
  bounds.ibkr.handshake_timeout = std::chrono::milliseconds(500);
  const auto ib = connect(config_for(BrokerType::Ibkr), bounds);
  ASSERT_FALSE(ib.has_value()) << "nothing listens on port 9";
  for (const char* name : {"libvelmo-dxtrade", "libcurl", "libssl", "libicuuc"}) {
    EXPECT_FALSE(is_mapped(name)) << name << " is mapped by an Interactive Brokers connect";
  }

  const auto module = dxtrade_module();
  ASSERT_TRUE(module.has_value()) << module.error().to_string();
  EXPECT_TRUE(is_mapped(std::string(kDxtradeModuleName)));
  EXPECT_TRUE(is_mapped("libcurl"));
}

}  // namespace
}  // namespace velmo
