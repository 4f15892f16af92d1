// The background threads of an Interactive Brokers session: the supervisor (which is also the
// position poller), the order stream and the P&L stream. Each thread owns its own sending end
// of the event channel and ends at its next send once the receiver is gone.
#include "velmo/ibkr/streamer.h"

#include <thread>

#include "ibkr/order_join.h"
#include "velmo/debug.h"
#include "velmo/ibkr/snapshots.h"
#include "velmo/ibkr/types.h"

namespace velmo::ibkr {

namespace {

void poll_positions(EventSender& sender, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown, const StreamTiming& timing) {
  int ticks = 0;
  for (;;) {
    if (ticks != timing.ticks_per_poll) {
      if (shutdown.load()) return;
      std::this_thread::sleep_for(timing.tick);
      ++ticks;
      continue;
    }
    std::vector<Position> positions;
    std::string account_id;
    {
      auto client = handle.client();
      if (!client) return;
      account_id = handle.account_id();
      positions = fetch_positions(**client, account_id);
    }  // the client reference is not kept while waiting for the next poll
    if (!sender.send(PositionsUpdated{std::move(account_id), std::move(positions)})) return;
    ticks = 0;
  }
}

void stream_order_updates(EventSender& sender, tws::Stream<tws::OrderUpdate>& updates,
                          const IbkrHandle& handle, const std::atomic<bool>& shutdown,
                          const StreamTiming& timing) {
  OrderJoin join;  // private to this thread
  while (!shutdown.load()) {
    auto update = updates.try_next();
    if (!update) {
      // Nothing queued, or the subscription ended with an error: both are waited out, only
      // the shutdown flag or a gone receiver end this thread.
      std::this_thread::sleep_for(timing.idle_sleep);
      continue;
    }
    auto order = join.on_update(*update);
    if (!order) continue;
    if (!sender.send(OrdersUpdated{handle.account_id(), {std::move(*order)}})) return;
  }
}

void stream_pnl(EventSender& sender, tws::Stream<tws::Pnl>& updates, const IbkrHandle& handle) {
  // The account of the subscription, fixed for the life of the thread.
  const std::string account_id = handle.account_id();
  while (auto update = updates.next()) {
    AccountMetrics metrics;
    {
      auto client = handle.client();
      if (!client) return;
      metrics = fetch_account_summary(**client, account_id).value_or(AccountMetrics{});
    }
    metrics.openPl = update->unrealized_pnl;
    metrics.dayClosedPl = update->realized_pnl.value_or(0.0);
    metrics.dayNetPl = update->daily_pnl;
    metrics.settledFunds = std::nullopt;
    metrics.dayOpenPl = std::nullopt;
    if (!sender.send(MetricsUpdated{account_id, metrics})) return;
  }
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Stream<tws::OrderUpdate> order_updates,
                           tws::Stream<tws::Pnl> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                           ShutdownFlag shutdown, StreamTiming timing)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      timing_(timing) {}

std::expected<StreamStart, Error> IbkrStreamer::start() && {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  // Each thread body declares its sending end first so that it is released last, after the
  // thread's copies of the handle and its subscription: once the receiver sees the channel
  // closed, the threads hold nothing of the session any more.
  std::thread supervisor([sender = std::move(sender), order_updates = std::move(order_updates_),
                          pnl_updates = std::move(pnl_updates_), handle = std::move(handle_),
                          shutdown = std::move(shutdown_), timing = timing_]() mutable {
    {
      std::thread([sender = EventSender(sender), updates = std::move(order_updates),
                   handle = handle, shutdown = shutdown, timing]() mutable {
        EventSender tx = std::move(sender);
        auto own_handle = std::move(handle);
        auto own_shutdown = std::move(shutdown);
        auto own_updates = std::move(updates);
        stream_order_updates(tx, own_updates, *own_handle, *own_shutdown, timing);
        diag_line("[ibkr] order stream thread exited");
      }).detach();
      std::thread([sender = EventSender(sender), updates = std::move(pnl_updates),
                   handle = handle]() mutable {
        EventSender tx = std::move(sender);
        auto own_handle = std::move(handle);
        auto own_updates = std::move(updates);
        stream_pnl(tx, own_updates, *own_handle);
        diag_line("[ibkr] P&L stream thread exited");
      }).detach();
    }
    EventSender tx = std::move(sender);
    auto own_handle = std::move(handle);
    auto own_shutdown = std::move(shutdown);
    poll_positions(tx, *own_handle, *own_shutdown, timing);
    diag_line("[ibkr] position polling thread exited");
  });
  return StreamStart{std::move(receiver), StreamThread(std::move(supervisor))};
}

}  // namespace velmo::ibkr
