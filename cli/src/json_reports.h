#pragma once
/// The four reports as JSON documents (`velmo-cli --json ...`): the same data as the text
/// reports, with the model's member names, every member present and absent values as null.
/// Object members keep the model's declaration order; an order is written as the core writes
/// it everywhere else.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports.h"
#include "velmo/state.h"

namespace velmo::cli {

/// {"account": Account with "current": true, or null; "metrics": AccountMetrics or null;
///  "positionCount": n; "orderCount": n}
nlohmann::ordered_json status_json(const AppState& state);
/// {"positions": [Position...]}
nlohmann::ordered_json positions_json(const AppState& state);
/// {"orders": [Order...]}
nlohmann::ordered_json orders_json(const AppState& state);
/// {"accounts": [Account with "current": true/false ...]}
nlohmann::ordered_json accounts_json(const AppState& state);

/// The report's document as one line of compact JSON, without the newline. Text that is not
/// valid UTF-8 is written with U+FFFD in its place; control characters are escaped.
std::string report_json_line(Report report, const AppState& state);

/// One order as the orders document writes it, and the orders document's line made of such
/// texts: the line report_json_line gives for a list of those orders, built from the texts.
std::string order_json_text(const Order& order);
std::string orders_json_line(const std::vector<std::string>& orders);

}  // namespace velmo::cli
