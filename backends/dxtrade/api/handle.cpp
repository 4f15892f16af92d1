// The shared DXtrade session handle: its two locks, the API header set and the account switch.
// The trading and lookup calls are in orders.cpp and lookup.cpp, the short-locate calls in
// short_locate_ops.cpp.
#include "dxtrade/api/handle.h"

#include <utility>

namespace velmo::dxtrade {

DxTradeHandle::DxTradeHandle(DxTradeSessionParts parts)
    : agent_(std::move(parts.agent)),
      base_url_(std::move(parts.base_url)),
      csrf_token_(std::move(parts.csrf_token)),
      tracking_id_(std::move(parts.tracking_id)),
      default_stock_route_(std::move(parts.default_stock_route)),
      cookies_(std::move(parts.cookies)),
      account_id_(std::move(parts.account_id)) {}

std::optional<std::string> DxTradeHandle::account_id() const {
  std::lock_guard lock(account_mutex_);
  return account_id_;
}

auth::CookieJar DxTradeHandle::cookies() const {
  std::lock_guard lock(cookies_mutex_);
  return cookies_;
}

http::Headers DxTradeHandle::auth_headers() const {
  std::lock_guard lock(cookies_mutex_);
  return auth::api_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::expected<void, Error> DxTradeHandle::switch_account(const std::string& account_id) {
  std::expected<int, Error> switched;
  {
    // Held across the exchange on purpose: the answer may replace session cookies, and API
    // calls must not build their headers from the cookies of the old account meanwhile.
    std::lock_guard lock(cookies_mutex_);
    switched = auth::switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_);
  }
  if (!switched) return std::unexpected(switched.error());
  // Taken only after the cookie lock is released: the two are never held together.
  std::lock_guard lock(account_mutex_);
  account_id_ = account_id;
  return {};
}

}  // namespace velmo::dxtrade
