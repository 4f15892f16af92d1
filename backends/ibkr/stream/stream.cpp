// The background threads of an Interactive Brokers session: the supervisor (which is also the
// position poller), the order stream and the P&L stream. Each thread owns its own sending end
// of the event channel and ends at its next send once the receiver is gone.
#include "ibkr/stream/stream.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "ibkr/decode/convert.h"
#include "ibkr/decode/order_join.h"
#include "ibkr/decode/quote.h"
#include "ibkr/snapshots.h"
#include "ibkr/stream/open_orders.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::ibkr {

namespace {

/// The text a thread leaves when it finds the connection to the gateway closed.
constexpr const char* kConnectionClosed = "the connection to TWS/Gateway closed";

/// The order stream's way to ask the position poller for a poll now: a fill changes a
/// position, and the poller would otherwise show it only at its next tenth tick.
class PositionRefresh {
 public:
  void request() {
    {
      std::lock_guard lock(mu_);
      due_ = true;
    }
    cv_.notify_all();
  }
  /// Waits one tick, or less when a poll is asked for or `shutdown` is set (looked at every
  /// 50 ms, so that a front end that disconnects and joins the stream is not held up for a
  /// tick); true when a poll was asked for.
  bool wait(std::chrono::milliseconds tick, const std::atomic<bool>& shutdown) {
    constexpr std::chrono::milliseconds kShutdownLook{50};
    const auto until = std::chrono::steady_clock::now() + tick;
    std::unique_lock lock(mu_);
    while (!due_ && !shutdown.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      cv_.wait_until(lock, std::min(until, now + kShutdownLook), [this] { return due_; });
    }
    const bool due = due_;
    due_ = false;
    return due;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool due_ = false;
};

void poll_positions(EventSender& sender, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown, const StreamTiming& timing,
                    PositionRefresh& refresh, StreamEndReason& end) {
  int ticks = 0;
  // The account of the last poll: after a switch the new one's positions and summary come at
  // once, not at the next poll.
  std::string polled_for = handle.account_id();
  for (;;) {
    if (ticks != timing.ticks_per_poll && handle.account_id() != polled_for)
      ticks = timing.ticks_per_poll;
    if (ticks != timing.ticks_per_poll) {
      if (shutdown.load()) return;
      // A connection the gateway closed is noticed within a tick, not only at the next poll,
      // so that the stream ends (and a watcher reconnects) soon after the gateway went away.
      // The reason is the order stream's, which sees the same close within its idle sleep and
      // has the connection's own words for it (closed by the gateway, no keep-alive answer).
      if (auto client = handle.client(); client && !(*client)->is_connected()) return;
      ticks = refresh.wait(timing.tick, shutdown) ? timing.ticks_per_poll : ticks + 1;
      continue;
    }
    std::vector<Position> positions;
    std::string account_id;
    std::optional<AccountMetrics> summary;
    {
      auto client = handle.client();
      if (!client) return;
      account_id = handle.account_id();
      if (account_id != polled_for) {
        if (auto got = fetch_account_summary(**client, account_id, handle.limits()))
          summary = std::move(*got);
      }
      auto polled = fetch_positions(**client, account_id, handle.limits());
      // A closed connection answers no positions at all: an empty list would wipe the state's
      // positions, so the poller ends instead, and the stream with it (the reason: above).
      if (!(*client)->is_connected()) return;
      // A gateway that stops answering (or never ends its answer) fails the stream as a lost
      // connection does: the connection is closed, so that the other threads end too and the
      // watcher, seeing the channel close with this reason, connects afresh.
      if (!polled) {
        end.set(polled.error().message());
        (*client)->disconnect();
        return;
      }
      positions = std::move(*polled);
    }  // the client reference is not kept while waiting for the next poll
    polled_for = account_id;
    if (summary && !sender.send(MetricsUpdated{account_id, std::move(*summary)})) return;
    if (!sender.send(PositionsUpdated{std::move(account_id), std::move(positions)})) return;
    ticks = 0;
  }
}

/// The account and orderRef a report about the order `key` names: the order's own from its
/// data once it came, else the current account and the orderRef this session placed it with.
std::pair<std::string, std::optional<std::string>> report_names(const OrderJoin& join,
                                                                const IbkrHandle& handle,
                                                                const OrderKey& key) {
  if (const tws::OpenOrder* data = join.data_of(key)) {
    std::optional<std::string> order_ref;
    if (!data->order.order_ref.empty()) order_ref = data->order.order_ref;
    return {data->order.account.empty() ? handle.account_id() : data->order.account,
            std::move(order_ref)};
  }
  return {handle.account_id(), handle.placed_order_ref(key.order_id)};
}

/// Whether TWS is done with the order: nothing it sends later changes an open order.
bool is_finished(const Order& order) {
  return order.status == "FILLED" || order.status == "CANCELLED" || order.status == "REJECTED";
}

/// The event that tells the state what `change` did to the list: that change alone, or the
/// whole list for the first change after the handle's account changed (the state emptied its
/// list then, while the stream's list goes on).
OrdersUpdated orders_event(const OpenOrders& open_orders, const OpenOrdersChange& change,
                           std::string account_id, std::string& listed_for) {
  if (account_id != listed_for) {
    listed_for = account_id;
    return OrdersUpdated{std::move(account_id), open_orders.orders()};
  }
  OrdersUpdated event{std::move(account_id), {}, change.change, change.slot};
  if (change.change == OrderListChange::put)
    event.orders.push_back(open_orders.orders()[change.slot]);
  return event;
}

void stream_order_updates(EventSender& sender, tws::Stream<tws::OrderUpdate>& updates,
                          const IbkrHandle& handle, const std::atomic<bool>& shutdown,
                          const StreamTiming& timing, OpenOrders open_orders,
                          PositionRefresh& refresh, StreamEndReason& end) {
  OrderJoin join;  // private to this thread, as is the list
  // The account whose list the state holds: the snapshot's.
  std::string listed_for = handle.account_id();
  // The snapshot's orders hold ids the gateway will not take again.
  for (const Order& order : open_orders.orders()) {
    if (const auto id = order.orderId ? parse_order_id(*order.orderId) : std::nullopt)
      handle.note_order_id(*id);
  }
  // Today's executions so far (those before this stream started) come on the same
  // subscription as the pushed ones, so the state lists every fill of the day.
  // A request that cannot be sent means a closed connection, which the loop below reports.
  if (auto client = handle.client()) (void)(*client)->request_executions(handle.account_id());
  while (!shutdown.load()) {
    auto update = updates.try_next();
    if (!update) {
      // The subscription ends only when the connection closes; nothing can come after that.
      if (updates.ended()) {
        if (!shutdown.load()) {
          const auto error = updates.error();
          end.set(error ? error->message() : std::string(kConnectionClosed));
        }
        return;
      }
      // After an account switch the state emptied its list: the whole list goes at once.
      if (handle.account_id() != listed_for) {
        listed_for = handle.account_id();
        if (!sender.send(OrdersUpdated{listed_for, open_orders.orders()})) return;
      }
      // Woken by the next message, or by the close (disconnect, gateway gone) that ends the
      // subscription; the shutdown flag alone is looked at every idle_sleep.
      update = updates.next_for(timing.idle_sleep);
      if (!update) continue;
    }
    std::optional<OpenOrdersChange> change;  // what the message did to the open orders
    std::optional<OrderKey> finished;        // an order the join may forget once it is told
    std::optional<OrderStatusReported> report;
    if (const auto* status = std::get_if<tws::OrderStatus>(&*update)) {
      handle.note_order_id(status->order_id);
      if (auto order = join.on_status(*status)) {
        if (is_finished(*order)) finished = order_key(*status);
        change = open_orders.update(order_key(*status), std::move(*order));
      } else {
        // Without its data the join keeps the status for later, unless the order is one of
        // the snapshot's.
        change = open_orders.apply_status(*status);
        if (change && change->change == OrderListChange::erase) finished = order_key(*status);
      }
      auto [account, order_ref] = report_names(join, handle, order_key(*status));
      report = status_report(*status, std::move(account), std::move(order_ref));
    } else if (const auto* data = std::get_if<tws::OpenOrder>(&*update)) {
      handle.note_order_id(data->order_id);
      Order order = join.on_open_order(*data);
      if (is_finished(order)) finished = order_key(*data);
      change = open_orders.update(order_key(*data), std::move(order));
    } else if (const auto* execution = std::get_if<tws::ExecutionData>(&*update)) {
      if (execution->req_id == -1) refresh.request();  // a new fill, not one of the day's list
      if (!sender.send(FillsUpdated{handle.account_id(), {fill_from_ibkr(*execution)}, {}})) {
        return;
      }
      // The order's fill figures change now, not only when its ORDER_STATUS comes.
      if (auto order = join.on_execution(*execution)) {
        if (is_finished(*order)) finished = order_key(*execution);
        change = open_orders.update(order_key(*execution), std::move(*order));
      } else {
        change = open_orders.apply_execution(*execution);
      }
    } else if (const auto* commission = std::get_if<tws::CommissionReport>(&*update)) {
      if (!sender.send(
              FillsUpdated{handle.account_id(), {}, {commission_from_ibkr(*commission)}})) {
        return;
      }
      continue;
    } else if (const auto* error = std::get_if<tws::ErrorMessage>(&*update)) {
      // An error for an order changes no list (a status follows if it does); the notices with
      // id -1 and the warnings are not about an order's outcome.
      auto [account, order_ref] = report_names(join, handle, OrderKey{error->id, 0});
      report = error_report(*error, std::move(account), std::move(order_ref));
    }
    if (finished) join.forget(*finished);
    if (change &&
        !sender.send(orders_event(open_orders, *change, handle.account_id(), listed_for))) {
      return;
    }
    if (report && !sender.send(std::move(*report))) return;
  }
}

void stream_pnl(EventSender& sender, tws::Stream<tws::Pnl>& updates, const IbkrHandle& handle,
                StreamEndReason& end) {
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
  if (const auto error = updates.error(); error && !handle.shutdown_flag()->load()) {
    end.set(error->message());
  }
}

// The quote thread: the QuoteUpdated events of the handle's market-data lines. A line that
// fails (no permission, unknown symbol) is reported and gone; the others go on. Between ticks it
// sleeps on the connection's market-data bell, which the reader rings when it has handed any
// line its ticks and when the connection closes: a tick is taken as soon as it is published,
// and a quiet session costs no wake-up but the stream's own pace (`idle_sleep`).
void stream_quotes(EventSender& sender, IbkrHandle& handle, const std::atomic<bool>& shutdown,
                   const StreamTiming& timing) {
  std::set<std::string> said_delayed;  // symbols with delayed data: told once, marked on quotes
  std::vector<QuoteLineItem> items;
  std::shared_ptr<const tws::Bell> bell;
  while (!shutdown.load()) {
    std::uint64_t rung = 0;
    {
      auto client = handle.client();
      if (!client || !(*client)->is_connected()) return;
      bell = (*client)->market_data_bell();
      // Read before the take: a tick queued after it moves the count, so the wait below ends.
      rung = bell->rings();
      if (auto again = handle.quote_lines().resubscribe_if_lost(**client); !again) {
        diag("[ibkr] quotes not requested again after the link came back: {}",
             printable(again.error().message()));
      }
    }  // the client reference is not kept while waiting
    // Quotes may never come: the receiver's end is noticed without waiting for a send.
    if (!sender.receiver_alive()) return;
    items.clear();
    if (handle.quote_lines().take(items) == 0) {
      // A line subscribed meanwhile rings the bell with its first tick, as the close does.
      bell->wait_past(rung, timing.idle_sleep);
      continue;
    }
    for (QuoteLineItem& line : items) {
      if (!line.item) {
        if (line.ended_with && line.ended_with->kind() == tws::ErrorKind::Gateway) {
          diag("[ibkr] no quotes for {}: {}", line.symbol, printable(line.ended_with->message()));
        }
        continue;
      }
      if (tick_says_delayed(*line.item) && said_delayed.insert(line.symbol).second) {
        diag("[ibkr] delayed quotes (15 min) for {}: no market-data subscription", line.symbol);
      }
      if (auto quote = quote_from_tick(line.symbol, *line.item)) {
        quote->delayed = said_delayed.contains(line.symbol);
        if (!sender.send(QuoteUpdated{std::move(*quote)})) return;
      }
    }
  }
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Stream<tws::OrderUpdate> order_updates,
                           tws::Stream<tws::Pnl> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                           ShutdownFlag shutdown, std::optional<OpenOrders> open_orders,
                           StreamTiming timing)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      open_orders_(std::move(open_orders)),
      timing_(timing) {}

std::expected<StreamStart, Error> IbkrStreamer::start() && {
  if (!open_orders_) {
    return std::unexpected(
        Error::config("the session was opened for one report: its stream cannot start")
            .with_cause(Cause::local)
            .with_retryable(false));
  }
  auto [sender, receiver] = make_channel<BrokerEvent>();
  auto end_reason = std::make_shared<StreamEndReason>();
  auto refresh = std::make_shared<PositionRefresh>();
  // Each thread body declares its sending end first so that it is released last, after the
  // thread's copies of the handle and its subscription: once the receiver sees the channel
  // closed, the threads hold nothing of the session any more.
  std::thread supervisor([sender = std::move(sender), order_updates = std::move(order_updates_),
                          pnl_updates = std::move(pnl_updates_), handle = std::move(handle_),
                          shutdown = std::move(shutdown_), open_orders = std::move(*open_orders_),
                          timing = timing_, end = end_reason, refresh]() mutable {
    {
      std::thread([sender = EventSender(sender), updates = std::move(order_updates),
                   handle = handle, shutdown = shutdown, open_orders = std::move(open_orders),
                   timing, end, refresh]() mutable {
        EventSender tx = std::move(sender);
        auto own_handle = std::move(handle);
        auto own_shutdown = std::move(shutdown);
        auto own_updates = std::move(updates);
        stream_order_updates(tx, own_updates, *own_handle, *own_shutdown, timing,
                             std::move(open_orders), *refresh, *end);
        diag_line("[ibkr] order stream thread exited");
      }).detach();
      // No exit line: the quote thread is silent unless there are quotes to tell about.
      std::thread([sender = EventSender(sender), handle = handle, shutdown = shutdown,
                   timing]() mutable {
        EventSender tx = std::move(sender);
        auto own_handle = std::move(handle);
        auto own_shutdown = std::move(shutdown);
        stream_quotes(tx, *own_handle, *own_shutdown, timing);
      }).detach();
      std::thread([sender = EventSender(sender), updates = std::move(pnl_updates), handle = handle,
                   end]() mutable {
        EventSender tx = std::move(sender);
        auto own_handle = std::move(handle);
        auto own_updates = std::move(updates);
        stream_pnl(tx, own_updates, *own_handle, *end);
        diag_line("[ibkr] P&L stream thread exited");
      }).detach();
    }
    EventSender tx = std::move(sender);
    auto own_handle = std::move(handle);
    auto own_shutdown = std::move(shutdown);
    poll_positions(tx, *own_handle, *own_shutdown, timing, *refresh, *end);
    diag_line("[ibkr] position polling thread exited");
  });
  return StreamStart{std::move(receiver), StreamThread(std::move(supervisor)),
                     std::move(end_reason)};
}

}  // namespace velmo::ibkr
