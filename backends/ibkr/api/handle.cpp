// IbkrHandle: the client reference, the current account id and disconnect.
#include "ibkr/api/handle.h"

#include "ibkr/snapshots.h"
#include "velmo/debug.h"

namespace velmo::ibkr {

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client,
                       std::string account_id, SnapshotLimits limits, DataLostFlag data_lost)
    : shutdown_(std::move(shutdown)),
      limits_(limits),
      quote_lines_(limits.quote_lines, std::move(data_lost)),
      client_(std::move(client)),
      account_id_(std::move(account_id)) {}

std::expected<std::shared_ptr<tws::Client>, Error> IbkrHandle::client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_)
    return std::unexpected(Error::config("IBKR client disconnected").with_cause(Cause::transport));
  return client_;
}

std::string IbkrHandle::account_id() const {
  std::shared_lock lock(account_mutex_);
  return account_id_;
}

void IbkrHandle::remember_order_ref(int order_id, std::string order_ref) {
  std::lock_guard lock(refs_mutex_);
  order_refs_.insert_or_assign(order_id, std::move(order_ref));
}

std::optional<std::string> IbkrHandle::placed_order_ref(int order_id) const {
  std::lock_guard lock(refs_mutex_);
  const auto it = order_refs_.find(order_id);
  if (it == order_refs_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, Error> IbkrHandle::switch_account(const std::string& account_id) {
  std::unique_lock lock(account_mutex_);
  account_id_ = account_id;
  return {};
}

std::expected<void, Error> IbkrHandle::still_connected(const tws::Client& client) const {
  if (shutdown_->load()) return std::unexpected(Error::config("IBKR client disconnected"));
  if (!client.is_connected()) {
    return std::unexpected(Error::config("the connection to TWS/Gateway closed"));
  }
  return {};
}

// Both lists are bounded as the first snapshot's are, and an answer that the connection's end
// cut short (a disconnect from another thread, the gateway going away) is no list at all.

std::expected<std::vector<Position>, Error> IbkrHandle::get_positions() {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto positions = fetch_positions(**client, account_id(), limits_);
  if (auto connected = still_connected(**client); !connected) {
    return std::unexpected(connected.error());
  }
  return positions;
}

std::expected<std::vector<Order>, Error> IbkrHandle::get_orders() {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  auto orders = fetch_open_orders(**client, limits_);
  if (auto connected = still_connected(**client); !connected) {
    return std::unexpected(connected.error());
  }
  return orders;
}

std::expected<void, Error> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return quote_lines_.subscribe(**client, symbols);
}

void IbkrHandle::disconnect() {
  diag_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  quote_lines_.clear();  // CANCEL_MKT_DATA while the connection is still open
  std::shared_ptr<tws::Client> released;
  {
    std::lock_guard lock(client_mutex_);
    released = std::move(client_);
    client_ = nullptr;
  }
  if (released) {
    // Closed first: an operation still holding the client (a cancel, a list, the poller) is
    // ended now, not when it lets go. Dropping the last reference joins the client's reader
    // thread, which must not happen under the lock.
    released->disconnect();
    released.reset();
    diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    diag_line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace velmo::ibkr
