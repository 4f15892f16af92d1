// Gateway -> client messages at server version 176, written as the gateway (a Java program)
// writes them: doubles in Double.toString form, unset doubles as 1.7976931348623157E308.
// Each builder returns the message's fields; frame() adds the NULs and the length prefix.
#pragma once

#include <velmo/sim/scenario.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sim::answers {

using Fields = std::vector<std::string>;

/// Java's Double.toString: "0.0", "150.25", "1.5E7", "1.0E-4", "1.7976931348623157E308".
std::string java_double(double value);
/// A double-max field: the value, or the unset text when absent.
std::string java_double_or_unset(std::optional<double> value);

/// Length prefix + fields, each followed by NUL.
std::string frame(const Fields& fields);

/// The handshake answer: server version and connection time.
Fields server_version(int version, const std::string& connection_time);

Fields managed_accounts(const std::vector<std::string>& accounts, bool trailing_comma);
Fields next_valid_id(int order_id);
Fields error_message(int id, int code, const std::string& text);
Fields current_time(std::int64_t unix_seconds);

Fields account_summary(int req_id, const std::string& account, const std::string& tag,
                       const std::string& value, const std::string& currency);
Fields account_summary_end(int req_id);

Fields position_data(const PositionSpec& position);
Fields position_end();

Fields open_order(const OrderSpec& order);
Fields order_status(const OrderSpec& order);
Fields open_order_end();
/// A fill of `order` (its whole filled quantity at its average price).
Fields execution_data(const OrderSpec& order, const std::string& exec_id, const std::string& time);
Fields commission_report(const std::string& exec_id, double commission);

Fields pnl(int req_id, const PnlTick& tick);

Fields symbol_samples(int req_id, const std::vector<const SymbolSample*>& samples);

Fields contract_data(int req_id, const ContractDetailsSpec& details);
Fields contract_data_end(int req_id);

}  // namespace velmo::sim::answers
