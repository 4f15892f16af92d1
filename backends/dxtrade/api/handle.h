#pragma once
/// The DXtrade implementation of BrokerHandle: the logged-in web session shared by every thread
/// that calls broker operations. The session cookies and the current account sit behind two
/// separate mutexes that are never held together.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/http/client.h"
#include "dxtrade/session/auth.h"
#include "velmo/broker.h"

namespace velmo::dxtrade {

/// Everything a handle is built from (moved in once, at the end of connect).
struct DxTradeSessionParts {
  std::shared_ptr<http::Agent> agent;
  /// Without trailing "/".
  std::string base_url;
  /// Empty when the login page had none.
  std::string csrf_token;
  /// The push channel's Atmosphere tracking id.
  std::string tracking_id;
  std::optional<std::string> default_stock_route;
  auth::CookieJar cookies;
  std::optional<std::string> account_id;
};

class DxTradeHandle : public BrokerHandle {
 public:
  explicit DxTradeHandle(DxTradeSessionParts parts);

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
  const http::Agent& agent() const { return *agent_; }

  /// A copy of the account operations act on (the account lock is held only for the copy).
  std::optional<std::string> account_id() const;
  /// A copy of the session cookies (the cookie lock is held only for the copy).
  auth::CookieJar cookies() const;

  /// The 16 headers of every API call, in order: Content-Type, Accept, Accept-Language,
  /// Accept-Encoding, X-Requested-With, X-CSRF-Token, X-Atmosphere-tracking-id, Sec-CH-UA,
  /// Sec-CH-UA-Mobile, Sec-CH-UA-Platform, Sec-Fetch-Dest, Sec-Fetch-Mode, Sec-Fetch-Site,
  /// Origin, Referer, Cookie. Holds the cookie lock while building the list, so a call waits
  /// for a running account switch (whose answer may change the cookies).
  http::Headers auth_headers() const;

  // BrokerHandle. Each call blocks for its exchange with the platform and sends the 16 API
  // headers; results of trading calls arrive later as push messages.

  using BrokerHandle::place_order;
  /// Prints the "[order]" lines (always), runs the pre-check (its failure is printed and
  /// ignored), then places the order; the answer body as text.
  std::expected<std::string, Error> place_order(const OrderRequest& request) override;
  /// The texts go to the platform as they are: their meaning is the server's.
  std::expected<std::string, Error> place_order(const std::string& symbol, const std::string& side,
                                                double quantity, const std::string& order_type,
                                                std::optional<double> limit_price,
                                                const std::string& time_in_force,
                                                std::optional<std::string> position_effect,
                                                std::optional<std::string> instrument_id) override;
  /// Places the order as place_order does; the order id is the answer's "orderId" (else its
  /// "id") when it has one, else empty, and the reference is the request id sent.
  std::expected<PlacedOrder, Error> submit_order(const OrderRequest& request) override;
  /// The body exactly as submit_order would send it and the pre-check's answer as `check`; no
  /// order is sent. A failed pre-check is its Error (Error::Http with the status for an
  /// answer of 400 or above). Prints "[order]" lines only in debug mode.
  std::expected<OrderPreview, Error> preview_order(const OrderRequest& request) override;
  /// Cancels with the given account (not the handle's); the answer body as text.
  std::expected<std::string, Error> cancel_order(const std::string& account_id,
                                                 const std::string& order_id) override;
  /// Closes a position of the handle's account (left out of the key when none is set); the
  /// answer body as text.
  std::expected<std::string, Error> close_position(const std::string& position_code,
                                                   const std::string& symbol) override;
  /// Closes as close_position does; the reference is the close's request id, which the
  /// platform's closing order carries as its client order id.
  std::expected<PlacedOrder, Error> submit_close(const std::string& position_code,
                                                 const std::string& symbol) override;
  /// The hits in the answer's order; an answer without "suggests" has none.
  std::expected<std::vector<SymbolSuggest>, Error> search_symbol(const std::string& query) override;
  std::expected<Instrument, Error> get_instrument_info(const std::string& symbol) override;
  /// Switches the server session (cookie lock held for the whole exchange), then, on success
  /// only, records the account under the account lock. The push channel is not touched.
  std::expected<void, Error> switch_account(const std::string& account_id) override;
  /// Subscribes the instruments, then their market data; never fails (failures are debug lines).
  std::expected<void, Error> subscribe_quotes(const std::vector<std::string>& symbols) override;
  std::string_view broker_name() const override { return "dxtrade"; }
  /// Asks for the orders of [from, to] as pushes; never fails (failures are debug lines).
  std::expected<void, Error> request_order_history(std::int64_t from, std::int64_t to) override;
  /// The short-locate calls of the handle's account ("" when none is set). Failures are
  /// Error::Http "Short locate {issue|accept|decline} failed: {}".
  std::expected<void, Error> request_short_locate(const std::string& symbol,
                                                  std::int64_t quantity) override;
  std::expected<void, Error> accept_short_locate(const std::string& offer_id) override;
  std::expected<void, Error> decline_short_locate(const std::string& offer_id) override;

 private:
  const std::shared_ptr<http::Agent> agent_;
  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> default_stock_route_;

  mutable std::mutex cookies_mutex_;
  auth::CookieJar cookies_;

  mutable std::mutex account_mutex_;
  std::optional<std::string> account_id_;
};

}  // namespace velmo::dxtrade
