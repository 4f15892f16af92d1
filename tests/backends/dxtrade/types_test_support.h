#pragma once
// Helpers for the push-decoding tests: decode one envelope text the way the push channel does
// and look at the events it produces.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dxtrade/decode/types.h"
#include "velmo/events.h"

namespace velmo::dxtrade::types::testing {

inline DxTradeMessage message_of(std::string_view text) {
  auto env = WsEnvelope::parse(text);
  if (!env) {
    ADD_FAILURE() << "envelope did not parse: " << env.error().to_string() << "\n" << text;
    return {DxTradeMessage::Unhandled{}};
  }
  return std::move(*env).into_message();
}

inline std::vector<BrokerEvent> events_of(std::string_view text) {
  return message_of(text).into_broker_events();
}

/// The events of `text`, which must all be of type E.
template <class E>
std::vector<E> events_as(std::string_view text) {
  std::vector<E> out;
  for (auto& e : events_of(text)) {
    if (auto* p = std::get_if<E>(&e))
      out.push_back(std::move(*p));
    else
      ADD_FAILURE() << "unexpected event variant " << e.index() << " from " << text;
  }
  return out;
}

/// The single event of `text`, which must be of type E.
template <class E>
E only_event(std::string_view text) {
  auto events = events_as<E>(text);
  if (events.size() != 1) {
    ADD_FAILURE() << "expected one event, got " << events.size() << " from " << text;
    return E{};
  }
  return std::move(events.front());
}

}  // namespace velmo::dxtrade::types::testing
