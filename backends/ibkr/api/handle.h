#pragma once
/// IbkrHandle: the shared object behind the Interactive Brokers BrokerHandle. It owns the TWS
/// API client (until disconnect), the current account id and the shutdown flag that the
/// background threads watch.

#include <tws/client.h>

#include <atomic>
#include <cstdint>
#include <expected>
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
  /// A stock order on SMART in USD for the current account; position effect and instrument id
  /// are not used. Refuses a limit order without a price and a stop-limit order before any
  /// contact with TWS, so a refused order consumes no order id.
  std::expected<std::string, Error> place_order(const OrderRequest& request) override;
  /// TWS's reading of the texts: "BUY" buys and any other side sells; "MARKET" and "LIMIT" are
  /// the order types; "GTC" and "IOC" keep their time in force and any other is a day order.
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

  ShutdownFlag shutdown_;
  SnapshotLimits limits_;
  QuoteLines quote_lines_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::Client> client_;  // null once disconnected
  mutable std::shared_mutex account_mutex_;
  std::string account_id_;
};

/// The order id text as a signed 32-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_order_id(std::string_view text);

}  // namespace velmo::ibkr
