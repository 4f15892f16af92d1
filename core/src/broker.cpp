#include "velmo/broker.h"

namespace velmo {

void StreamEndReason::set(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!reason_) reason_ = std::move(reason);
}

std::optional<std::string> StreamEndReason::get() const {
  std::lock_guard lock(mutex_);
  return reason_;
}
namespace {
std::expected<void, Error> short_locate_unsupported() {
  return std::unexpected(
      Error::http("Short locate not supported").with_cause(Cause::local).with_retryable(false));
}
}  // namespace

std::expected<void, Error> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) {
  return {};
}
std::expected<std::vector<Position>, Error> BrokerHandle::get_positions() {
  return std::vector<Position>{};
}
std::expected<std::vector<Order>, Error> BrokerHandle::get_orders() { return std::vector<Order>{}; }
std::expected<void, Error> BrokerHandle::request_order_history(std::int64_t, std::int64_t) {
  return {};
}
std::expected<void, Error> BrokerHandle::request_short_locate(const std::string&, std::int64_t) {
  return short_locate_unsupported();
}
std::expected<void, Error> BrokerHandle::accept_short_locate(const std::string&) {
  return short_locate_unsupported();
}
std::expected<void, Error> BrokerHandle::decline_short_locate(const std::string&) {
  return short_locate_unsupported();
}
void BrokerHandle::disconnect() {}

}  // namespace velmo
