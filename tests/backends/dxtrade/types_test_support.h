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

/// What an ORDERS message `text` gives: the order list first, then one status report per
/// order (checked here, in the list's order).
struct OrdersEvents {
  OrdersUpdated list;
  std::vector<OrderStatusReported> reports;
};

inline OrdersEvents orders_events(std::string_view text) {
  OrdersEvents out;
  auto events = events_of(text);
  if (events.empty() || !std::holds_alternative<OrdersUpdated>(events.front())) {
    ADD_FAILURE() << "no OrdersUpdated first from " << text;
    return out;
  }
  out.list = std::get<OrdersUpdated>(std::move(events.front()));
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (auto* report = std::get_if<OrderStatusReported>(&events[i])) {
      out.reports.push_back(std::move(*report));
    } else {
      ADD_FAILURE() << "unexpected event variant " << events[i].index() << " from " << text;
    }
  }
  EXPECT_EQ(out.reports.size(), out.list.orders.size()) << "one status report per order";
  return out;
}

/// The order list of an ORDERS message (its status reports checked and left out).
inline OrdersUpdated orders_event(std::string_view text) { return orders_events(text).list; }

}  // namespace velmo::dxtrade::types::testing
