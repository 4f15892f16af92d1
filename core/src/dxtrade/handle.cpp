// The shared DXtrade session handle: its two locks, the API header set and the account switch.
#include "dxtrade/handle.h"

#include <fmt/format.h>

#include <utility>

namespace velmo::dxtrade {

namespace {

// The default of void lets operations without a result call this with no template argument. The
// operation name becomes part of the error text, as in "place_order is not available yet for
// DXtrade".
template <class T = void>
std::expected<T, Error> not_available(std::string_view operation) {
  return std::unexpected(
      Error::http(fmt::format("{} is not available yet for DXtrade", operation)));
}

}  // namespace

DxTradeHandle::DxTradeHandle(DxTradeSessionParts parts)
    : agent_(std::move(parts.agent)),
      base_url_(std::move(parts.base_url)),
      csrf_token_(std::move(parts.csrf_token)),
      tracking_id_(std::move(parts.tracking_id)),
      default_stock_route_(std::move(parts.default_stock_route)),
      cookies_(std::move(parts.cookies)),
      account_id_(std::move(parts.account_id)) {}

// Returns a copy taken under the lock, so the caller can keep using it while another thread
// switches the account.
std::optional<std::string> DxTradeHandle::account_id() const {
  std::lock_guard lock(account_mutex_);
  return account_id_;
}

// The copy is a snapshot: changes made to it do not reach the session, and a later switch does not
// show up in it.
auth::CookieJar DxTradeHandle::cookies() const {
  std::lock_guard lock(cookies_mutex_);
  return cookies_;
}

// The whole set is built under the cookie lock, so the Cookie header never mixes values from
// before and after a switch. While a switch is running, this call waits until its HTTP exchange
// has ended.
http::Headers DxTradeHandle::auth_headers() const {
  std::lock_guard lock(cookies_mutex_);
  return auth::api_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::expected<void, Error> DxTradeHandle::switch_account(const std::string& account_id) {
  // Declared outside the block so that the outcome survives the release of the cookie lock.
  std::expected<void, Error> switched;
  {
    // Held across the exchange on purpose: the answer may replace session cookies, and API
    // calls must not build their headers from the cookies of the old account meanwhile.
    std::lock_guard lock(cookies_mutex_);
    // The session's own jar is passed by reference, so cookies from the answer are stored directly
    // in it. That is why the lock must already be held here.
    switched = auth::switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_);
  }
  // A failed exchange returns before the account id is touched, so account_id() goes on reporting
  // the previous account.
  if (!switched) return switched;
  // Taken only after the cookie lock is released: the two are never held together.
  std::lock_guard lock(account_mutex_);
  // Between the two locks another thread can briefly see the new cookies together with the old
  // account id.
  account_id_ = account_id;
  return {};
}

std::expected<std::string, Error> DxTradeHandle::place_order(
    const std::string&, const std::string&, double, const std::string&, std::optional<double>,
    const std::string&, std::optional<std::string>, std::optional<std::string>) {
  return not_available<std::string>("place_order");
}

std::expected<std::string, Error> DxTradeHandle::cancel_order(const std::string&,
                                                              const std::string&) {
  return not_available<std::string>("cancel_order");
}

std::expected<std::string, Error> DxTradeHandle::close_position(const std::string&,
                                                                const std::string&) {
  return not_available<std::string>("close_position");
}

std::expected<std::vector<SymbolSuggest>, Error> DxTradeHandle::search_symbol(const std::string&) {
  return not_available<std::vector<SymbolSuggest>>("search_symbol");
}

std::expected<Instrument, Error> DxTradeHandle::get_instrument_info(const std::string&) {
  return not_available<Instrument>("get_instrument_info");
}

std::expected<void, Error> DxTradeHandle::subscribe_quotes(const std::vector<std::string>&) {
  return not_available("subscribe_quotes");
}

std::expected<void, Error> DxTradeHandle::request_order_history(std::int64_t, std::int64_t) {
  return not_available("request_order_history");
}

std::expected<void, Error> DxTradeHandle::request_short_locate(const std::string&, std::int64_t) {
  return not_available("request_short_locate");
}

std::expected<void, Error> DxTradeHandle::accept_short_locate(const std::string&) {
  return not_available("accept_short_locate");
}

std::expected<void, Error> DxTradeHandle::decline_short_locate(const std::string&) {
  return not_available("decline_short_locate");
}

}  // namespace velmo::dxtrade
