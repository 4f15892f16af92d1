// A BrokerHandle for tests: the required operations answer empty successes, every operation
// with a default keeps it. Tests derive from it and override what they script.
#pragma once

#include "velmo/broker.h"

namespace velmo::test {

class MinimalHandle : public BrokerHandle {
 public:
  using BrokerHandle::place_order;
  std::expected<std::string, Error> place_order(const OrderRequest&) override { return ""; }
  std::expected<std::string, Error> cancel_order(const std::string&, const std::string&) override {
    return "";
  }
  std::expected<std::string, Error> close_position(const std::string&,
                                                   const std::string&) override {
    return "";
  }
  std::expected<std::vector<SymbolSuggest>, Error> search_symbol(const std::string&) override {
    return {};
  }
  std::expected<Instrument, Error> get_instrument_info(const std::string&) override { return {}; }
  std::expected<void, Error> switch_account(const std::string&) override { return {}; }
  std::string_view broker_name() const override { return "test"; }
};

}  // namespace velmo::test
