#pragma once
/// IbkrHandle: the shared object behind the Interactive Brokers BrokerHandle. It owns the TWS
/// API client (until disconnect), the current account id and the shutdown flag that the
/// background threads watch.

#include <tws/client.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/api/quotes.h"
#include "velmo/broker.h"
#include "velmo/error.h"
#include "velmo/ibkr/connect.h"
#include "velmo/types.h"

namespace velmo::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
 public:
  /// `data_lost`: the flag the connection sets at a 1101 (QuoteLines); none: never set.
  IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account_id,
             SnapshotLimits limits = {}, DataLostFlag data_lost = nullptr);

  /// A new reference to the client, or Error::Config "IBKR client disconnected" after
  /// disconnect.
  std::expected<std::shared_ptr<tws::Client>, Error> client() const;
  /// A copy of the current account id.
  std::string account_id() const;
  const ShutdownFlag& shutdown_flag() const { return shutdown_; }
  /// The bounds on the session's requests.
  const SnapshotLimits& limits() const noexcept { return limits_; }

  using BrokerHandle::place_order;
  /// A stock order on SMART in USD for the current account, with an orderRef of its own
  /// (the request's, else new_order_reference()); position effect and instrument id are not used.
  /// Refuses a limit order without a price, a stop-limit order, a fill-or-kill order and texts the
  /// wire cannot carry before any contact with TWS, so a refused order consumes no order id. The
  /// answer is "Order {id} submitted".
  std::expected<PlacedOrder, Error> submit_order(const OrderRequest& request) override;
  /// submit_order's answer.
  std::expected<std::string, Error> place_order(const OrderRequest& request) override;
  /// The order's fields as submit_order would send them, one "name=value" per line (action,
  /// totalQuantity, orderType, lmtPrice, tif, account, orderRef, symbol, secType, exchange,
  /// currency), with the same refusals. TWS is not asked anything and no order id is used.
  std::expected<OrderPreview, Error> preview_order(const OrderRequest& request) override;
  /// TWS's own words, exactly: side "BUY" or "SELL", order type "MARKET" or "LIMIT", time in
  /// force "DAY", "GTC" or "IOC". Any other text is refused before any contact with TWS
  /// ("Unsupported side: {}", "Unsupported order type: {}", "Unsupported time in force: {}").
  std::expected<std::string, Error> place_order(const std::string& symbol, const std::string& side,
                                                double quantity, const std::string& order_type,
                                                std::optional<double> limit_price,
                                                const std::string& time_in_force,
                                                std::optional<std::string> position_effect,
                                                std::optional<std::string> instrument_id) override;
  std::expected<std::string, Error> cancel_order(const std::string& account_id,
                                                 const std::string& order_id) override;
  std::expected<std::string, Error> close_position(const std::string& position_code,
                                                   const std::string& symbol) override;
  std::expected<std::vector<SymbolSuggest>, Error> search_symbol(const std::string& query) override;
  std::expected<Instrument, Error> get_instrument_info(const std::string& symbol) override;
  std::expected<void, Error> switch_account(const std::string& account_id) override;
  /// Makes `symbols` the session's quote subscriptions (stocks on SMART in USD), at most
  /// SnapshotLimits::quote_lines at once (QuoteLines::subscribe); the stream's quote thread
  /// sends their QuoteUpdated events.
  std::expected<void, Error> subscribe_quotes(const std::vector<std::string>& symbols) override;
  /// The session's market-data lines (read by the stream's quote thread).
  QuoteLines& quote_lines() { return quote_lines_; }
  /// The orderRef an order this session placed was sent with, if it placed the order: TWS's
  /// errors for an order carry its id alone.
  std::optional<std::string> placed_order_ref(int order_id) const;
  /// An order id the gateway reported (an open order, a status): the next order this handle
  /// places takes a higher one, as the gateway refuses an id it has seen (103).
  void note_order_id(int order_id) const;
  std::expected<std::vector<Position>, Error> get_positions() override;
  std::expected<std::vector<Order>, Error> get_orders() override;
  std::string_view broker_name() const override { return "ibkr"; }
  /// Sets the shutdown flag, closes the connection and releases the client: every blocking
  /// read ends (the subscriptions, and a cancel, list or poll in progress on another thread,
  /// which then fails with "IBKR client disconnected"). Never fails.
  void disconnect() override;

 private:
  /// Fails once the connection has ended, naming a disconnect as such: an answer read up to
  /// then may be cut short.
  std::expected<void, Error> still_connected(const tws::Client& client) const;
  void remember_order_ref(int order_id, std::string order_ref);

  ShutdownFlag shutdown_;
  SnapshotLimits limits_;
  QuoteLines quote_lines_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::Client> client_;  // null once disconnected
  mutable std::shared_mutex account_mutex_;
  std::string account_id_;
  mutable std::mutex refs_mutex_;
  std::map<int, std::string> order_refs_;  // by order id, of the orders placed here
  /// The highest order id reported or taken here.
  mutable std::atomic<int> highest_order_id_{0};
};

/// The order id text as a signed 32-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_order_id(std::string_view text);

}  // namespace velmo::ibkr
