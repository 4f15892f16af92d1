// Connecting to TWS / IB Gateway and assembling the first snapshot of the account.
#include "velmo/ibkr/connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "config/account_error.h"
#include "ibkr/api/handle.h"
#include "ibkr/decode/convert.h"
#include "ibkr/snapshots.h"
#include "ibkr/stream/stream.h"
#include "ibkr/tws_error.h"
#include "text/number.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::ibkr {

namespace {

/// CLIENT_ID_OFFSET, the process-wide client id counter: each connect takes its value and
/// increments it in one step (fetch-and-add), failed connects too, and nothing decrements it.
/// So every connection of a process gets a client id of its own: the gateway refuses a client
/// id that is still in use.
std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

struct GatewayAddress {
  std::string host;
  int port = 0;
};

/// "host:port" split at the last colon; the port must be a number from 1 to 65535.
std::optional<GatewayAddress> split_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto port_text = address.substr(colon + 1);
  // A port is digits only, as in a URL: "+4002" is not a port.
  const auto port = text::parse_number<int>(port_text, text::Sign::kNone);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return GatewayAddress{std::string(address.substr(0, colon)), *port};
}

/// The TWS client's debug lines (dropped malformed messages, numbers read as unset, notices)
/// under VELMO_DEBUG; silent otherwise. They may quote the gateway's text, so controls and
/// bytes that are not UTF-8 are shown as escapes: nothing from the gateway drives the terminal.
std::function<void(std::string_view)> client_log() {
  static const bool debug = read_debug_env();
  if (!debug) return {};
  return [](std::string_view line) { diag_line(printable(line, Unsafe::kEscape)); };
}

}  // namespace

std::int32_t client_id_offset() { return CLIENT_ID_OFFSET.load(); }

std::expected<BrokerSession, Error> connect(const Config& config) {
  return connect(config, StreamTiming{});
}

std::expected<BrokerSession, Error> connect(const Config& config, StreamTiming timing,
                                            const ConnectObserver& observer) {
  return connect(config, timing, SnapshotLimits{}, observer);
}

std::expected<BrokerSession, Error> connect(const Config& config, StreamTiming timing,
                                            const SnapshotLimits& limits,
                                            const ConnectObserver& observer, SessionUse use) {
  const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
  // Widened and wrapped back so that an id near the top of the range cannot overflow.
  const auto client_id =
      static_cast<std::int32_t>(std::int64_t{config.broker.client_id.value_or(kDefaultClientId)} +
                                CLIENT_ID_OFFSET.fetch_add(1));
  diag("[ibkr] connecting to {} with client_id={}", address, client_id);

  auto connect_failure = [&](std::string_view error_text, std::string_view hint = "") {
    return Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                     address, client_id, error_text, hint));
  };
  const auto target = split_address(address);
  if (!target) {
    return std::unexpected(
        connect_failure("invalid address (expected host:port)").with_cause(Cause::configuration));
  }
  observer.report(fmt::format("connecting to TWS/Gateway at {}…", address));
  tws::ConnectOptions options;
  options.handshake_timeout = limits.handshake_timeout;
  options.answer_byte_budget = limits.answer_byte_budget;
  options.log = client_log();
  options.idle_probe_after = timing.idle_probe_after;
  options.probe_answer_timeout = timing.probe_answer_timeout;
  options.on_silence = observer.silence;
  // 1101: the link to IB is back but the market data is lost; the quote lines are requested
  // again (QuoteLines::resubscribe_if_lost).
  auto data_lost = std::make_shared<std::atomic<bool>>(false);
  options.on_notice = [notify = observer.link_notice, data_lost](const tws::ErrorMessage& notice) {
    if (notice.code == 1101) data_lost->store(true);
    if (notify && (notice.code == 1100 || notice.code == 1101 || notice.code == 1102)) {
      notify(notice.code, notice.message);
    }
  };
  auto connected = tws::Client::connect(target->host, target->port, client_id, std::move(options));
  if (!connected) {
    const tws::Error& why = connected.error();
    if (why.code() == tws::kCodeClientIdInUse) {
      return std::unexpected(with_tws_cause(
          Error::config(fmt::format("client id {} is already in use (another velmo-cli watch?): "
                                    "set [broker] client_id or pass --client-id",
                                    client_id)),
          why));
    }
    return std::unexpected(with_tws_cause(connect_failure(why.message(), connect_hint(why)), why));
  }
  // From here on every early return releases this reference, which closes the connection.
  std::shared_ptr<tws::Client> client = std::move(*connected);
  diag("[ibkr] connected successfully (server_version={})", client->server_version());

  auto managed = client->managed_accounts(limits.answer_timeout);
  if (!managed) {
    const std::string reason =
        managed.error().kind() == tws::ErrorKind::Timeout
            ? unanswered_request_error("managed accounts", limits.answer_timeout).message()
            : managed.error().message();
    return std::unexpected(with_tws_cause(
        Error::config(fmt::format("Failed to get managed accounts: {}", reason)), managed.error()));
  }
  if (managed->empty()) {
    return std::unexpected(
        Error::config("No managed accounts returned by TWS").with_cause(Cause::peer));
  }

  // A configured account must be one that TWS lists (exactly); without one, the first.
  std::string current_id = managed->front();
  if (config.account.id) {
    if (std::ranges::find(*managed, *config.account.id) == managed->end()) {
      return unmanaged_account_error(*config.account.id, *managed);
    }
    current_id = *config.account.id;
  }

  std::vector<Account> accounts;
  accounts.reserve(managed->size());
  for (const auto& id : *managed) accounts.push_back(account_from_ibkr(id));
  AppState state;
  state.apply(AccountsUpdated{std::move(accounts), account_from_ibkr(current_id)});

  // No position, order or summary request may reach TWS for a refused live account.
  if (!config.account.allow_live && state.current_account &&
      state.current_account->paperMoney != true) {
    return std::unexpected(Error(
        Error::LiveAccountGuard{state.current_account->id, state.current_account->paperMoney}));
  }

  // A stalled or overflowing answer fails connect: an empty list must not pass for the
  // account's positions or orders.
  observer.report(fmt::format("fetching account {}…", current_id));
  auto positions = fetch_positions(*client, current_id, limits);
  if (!positions) return std::unexpected(positions.error());
  if (!positions->empty()) state.apply(PositionsUpdated{current_id, std::move(*positions)});
  auto orders = fetch_keyed_open_orders(*client, limits);
  if (!orders) return std::unexpected(orders.error());
  if (!orders->orders.empty()) state.apply(OrdersUpdated{current_id, std::move(orders->orders)});
  auto metrics = fetch_account_summary(*client, current_id, limits);
  if (!metrics) return std::unexpected(metrics.error());
  if (*metrics) state.apply(MetricsUpdated{current_id, std::move(**metrics)});

  auto order_updates = client->order_updates();
  if (!order_updates) {
    return std::unexpected(
        with_tws_cause(Error::config(fmt::format("Failed to start order update stream: {}",
                                                 order_updates.error().message())),
                       order_updates.error()));
  }
  auto pnl_updates = client->pnl(current_id, "");
  if (!pnl_updates) {
    return std::unexpected(with_tws_cause(
        Error::config(fmt::format("Failed to start P&L stream: {}", pnl_updates.error().message())),
        pnl_updates.error()));
  }

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_shared<IbkrHandle>(shutdown, std::move(client), current_id, limits,
                                             std::move(data_lost));
  // The order stream starts from the snapshot's orders: each of its events carries the whole
  // list, which the state puts in place of its own. A session for one report never streams,
  // so it keeps no second copy of them.
  std::optional<OpenOrders> stream_orders;
  if (use == SessionUse::Stream) stream_orders.emplace(state.orders, std::move(orders->keys));
  auto streamer =
      std::make_unique<IbkrStreamer>(std::move(*order_updates), std::move(*pnl_updates), handle,
                                     std::move(shutdown), std::move(stream_orders), timing);
  return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace velmo::ibkr
