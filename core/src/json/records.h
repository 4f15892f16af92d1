#pragma once
/// The trading records as members of other records read with the JSON toolkit (json/read.h):
/// each reads as `json_read::Result read_value(const nlohmann::json&, T&)`, so it can be a
/// member, list element or map value of a record of the back ends or the simulators.

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "velmo/types.h"

namespace velmo {

json_read::Result read_value(const nlohmann::json& v, AccountMetrics& out);
json_read::Result read_value(const nlohmann::json& v, PositionKey& out);
json_read::Result read_value(const nlohmann::json& v, Position& out);
json_read::Result read_value(const nlohmann::json& v, OrderLeg& out);
json_read::Result read_value(const nlohmann::json& v, Order& out);
json_read::Result read_value(const nlohmann::json& v, Instrument& out);

}  // namespace velmo
