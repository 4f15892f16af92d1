// IbkrHandle: the client reference, the current account id and disconnect.
#include "ibkr/api/handle.h"

#include "ibkr/snapshots.h"
#include "velmo/debug.h"

namespace velmo::ibkr {

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client,
                       std::string account_id)
    : shutdown_(std::move(shutdown)),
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

std::expected<void, Error> IbkrHandle::switch_account(const std::string& account_id) {
  std::unique_lock lock(account_mutex_);
  account_id_ = account_id;
  return {};
}

std::expected<std::vector<Position>, Error> IbkrHandle::get_positions() {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return fetch_positions(**client, account_id());
}

std::expected<std::vector<Order>, Error> IbkrHandle::get_orders() {
  auto client = this->client();
  if (!client) return std::unexpected(client.error());
  return fetch_open_orders(**client);
}

void IbkrHandle::disconnect() {
  diag_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  std::shared_ptr<tws::Client> released;
  {
    std::lock_guard lock(client_mutex_);
    released = std::move(client_);
    client_ = nullptr;
  }
  if (released) {
    // Dropping the last reference closes the socket (and joins the client's reader thread),
    // which must not happen under the lock.
    released.reset();
    diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    diag_line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace velmo::ibkr
