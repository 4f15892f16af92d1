#pragma once
/// IbkrStreamer: the background threads of an Interactive Brokers session. A supervisor thread
/// polls positions every tenth tick, and at once after a fill, and starts two detached
/// threads: the order stream (non-blocking reads of every order message; each change sends the
/// account's whole open-order list, seeded from the snapshot of connect; each execution and
/// commission report a FillsUpdated; each order status, and each error for an order that is
/// not a warning, an OrderStatusReported after the list it changed) and the P&L stream (one
/// metrics event per P&L tick).

#include <tws/client.h>
#include <tws/stream.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ibkr/api/handle.h"
#include "ibkr/stream/open_orders.h"
#include "velmo/broker.h"
#include "velmo/ibkr/connect.h"

namespace velmo::ibkr {

class IbkrStreamer final : public BrokerStreamer {
 public:
  IbkrStreamer(tws::Stream<tws::OrderUpdate> order_updates, tws::Stream<tws::Pnl> pnl_updates,
               std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown,
               std::optional<OpenOrders> open_orders, StreamTiming timing = {});

  /// Starts the supervisor thread and returns at once. Fails only for a streamer made without
  /// the snapshot's open orders (a session for one report): its order stream would send lists
  /// that lack them.
  std::expected<StreamStart, Error> start() && override;

 private:
  tws::Stream<tws::OrderUpdate> order_updates_;
  tws::Stream<tws::Pnl> pnl_updates_;
  std::shared_ptr<IbkrHandle> handle_;
  ShutdownFlag shutdown_;
  /// The open orders of the snapshot, which the order stream keeps up to date; absent for a
  /// session that only reports.
  std::optional<OpenOrders> open_orders_;
  StreamTiming timing_;
};

}  // namespace velmo::ibkr
