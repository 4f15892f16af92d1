// Request bookkeeping and routing of one connection (see registry.h).
#include "registry.h"

#include <tws/message_ids.h>
#include <tws/requests.h>

#include <concepts>
#include <tuple>
#include <type_traits>
#include <variant>

namespace tws::detail {

namespace {

/// Messages that answer a request by its id carry it as `req_id`.
template <class M>
concept Keyed = requires(const M& m) {
  { m.req_id } -> std::convertible_to<int>;
};

template <class M, class Variant>
struct IsAlternative;
template <class M, class... Ts>
struct IsAlternative<M, std::variant<Ts...>> : std::disjunction<std::is_same<M, Ts>...> {};

/// The order-related messages (OrderUpdate's alternatives) go to the order fan-out, even those
/// that also carry a request id (EXECUTION_DATA).
template <class M>
constexpr bool kIsOrderMessage = IsAlternative<M, OrderUpdate>::value;

/// The longest the reader waits for a stream's consumer to take what waits unread: long enough
/// for a caller that reads in turns (one that looks every 100 ms when idle, say), short enough
/// that a stream nobody reads holds the others up only briefly.
constexpr std::chrono::milliseconds kRoomWait{250};

}  // namespace

Error gateway_error(const ErrorMessage& m) {
  return Error(ErrorKind::Gateway, std::to_string(m.code) + ": " + m.message, m.code);
}

Registry::Registry(std::shared_ptr<Transport> transport, std::function<void(std::string_view)> log,
                   std::size_t answer_byte_budget)
    : transport_(std::move(transport)),
      log_(std::move(log)),
      answer_byte_budget_(answer_byte_budget),
      batch_(mu_, std::defer_lock) {
  positions_.name = "positions";
  positions_.request = encode_req_positions();
  positions_.cancel = encode_cancel_positions();
  open_orders_.name = "open orders";
  open_orders_.request = encode_req_all_open_orders();
}

void Registry::raise_next_order_id(int order_id) {
  int cur = next_order_id_.load();
  while (order_id > cur && !next_order_id_.compare_exchange_weak(cur, order_id)) {
  }
}

bool Registry::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Error Registry::close_error() const {
  std::lock_guard lock(mu_);
  if (close_error_) return *close_error_;
  return Error(ErrorKind::Disconnected, "connection closed");
}

// --- keyless streams ---------------------------------------------------------------------------

Expected<Stream<PositionData>> Registry::join_positions() { return join_round(positions_); }

Expected<Stream<OrderUpdate>> Registry::join_open_orders() { return join_round(open_orders_); }

template <class T>
Expected<Stream<T>> Registry::join_round(SharedRound<T>& round) {
  auto ch = std::make_shared<Channel<T>>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return unexpected<Error>(*close_error_);
    round.cancel_at_end = false;
    if (round.in_flight) {
      round.next.push_back(ch);  // its items so far are gone: it gets the next round
    } else {
      // Sent under mu_ so that a concurrent last-stream cancel cannot put the cancel message
      // on the wire after this request while the registry believes the round is live.
      if (auto sent = transport_->send(round.request); !sent) {
        return unexpected<Error>(sent.error());
      }
      round.in_flight = true;
      round.subscribed = true;
      round.waiters.push_back(ch);
    }
  }
  std::weak_ptr<Registry> weak = weak_from_this();
  return Stream<T>(ch, [weak, ch, round = &round] {
    if (auto r = weak.lock()) r->leave_round(*round, ch);
  });
}

template <class T>
void Registry::leave_round(SharedRound<T>& round, const std::shared_ptr<Channel<T>>& ch) {
  std::lock_guard lock(mu_);
  std::erase(round.waiters, ch);
  std::erase(round.next, ch);
  if (!round.waiters.empty() || !round.next.empty() || !round.subscribed || closed_ ||
      round.cancel.empty()) {
    return;
  }
  if (round.in_flight) {
    // Cancelling now would let the rest of this round (up to its end marker, already on its
    // way) be taken for the next round's answer: cancel once the round has ended.
    round.cancel_at_end = true;
    return;
  }
  cancel_round_locked(round);
}

template <class T>
void Registry::end_round(SharedRound<T>& round) {
  // The round ends; a subscription stays open (positions updates keep coming until
  // CANCEL_POSITIONS, which the last stream's release sends).
  round.end(std::nullopt);
  if (closed_) return;
  if (!round.next.empty()) {
    // The streams that joined mid-round get a round of their own.
    if (auto sent = transport_->send(round.request); !sent) {
      for (auto& w : round.next) w->close(sent.error());
      round.next.clear();
      return;
    }
    round.in_flight = true;
    round.subscribed = true;
    round.waiters = std::exchange(round.next, {});
    return;
  }
  if (round.cancel_at_end) cancel_round_locked(round);
}

template <class T>
void Registry::cancel_round_locked(SharedRound<T>& round) {
  round.subscribed = false;
  round.cancel_at_end = false;
  (void)transport_->send(round.cancel);
}

Expected<Stream<OrderUpdate>> Registry::subscribe_order_updates() {
  auto ch = std::make_shared<Channel<OrderUpdate>>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return unexpected<Error>(*close_error_);
    order_streams_.add(ch);
  }
  std::weak_ptr<Registry> weak = weak_from_this();
  return Stream<OrderUpdate>(ch, [weak, ch] {
    if (auto r = weak.lock()) {
      std::lock_guard lock(r->mu_);
      r->order_streams_.remove(ch);
    }
  });
}

Expected<Stream<OrderUpdate>> Registry::watch_cancel(int order_id, std::string_view cancel) {
  auto ch = std::make_shared<Channel<OrderUpdate>>();
  const auto forget = [ch, order_id](Registry& r) {
    std::lock_guard lock(r.mu_);
    r.cancel_watchers_.remove(order_id, ch);
  };
  {
    std::lock_guard lock(mu_);
    if (closed_) return unexpected<Error>(*close_error_);
    cancel_watchers_.add(order_id, ch);
  }
  if (auto sent = transport_->send(cancel); !sent) {
    forget(*this);
    return unexpected<Error>(sent.error());
  }
  std::weak_ptr<Registry> weak = weak_from_this();
  return Stream<OrderUpdate>(ch, [weak, forget] {
    if (auto r = weak.lock()) forget(*r);
  });
}

// --- keyed requests and accounts ---------------------------------------------------------------

void Registry::cancel_keyed(int id, const std::optional<Error>& ended_with,
                            const std::string& cancel) {
  {
    std::lock_guard lock(mu_);
    pending_.remove(id);
    if (closed_) return;
  }
  if (ended_with && ended_with->kind() == ErrorKind::Gateway) return;
  (void)transport_->send(cancel);
}

Expected<std::optional<std::vector<std::string>>> Registry::known_accounts() const {
  std::lock_guard lock(mu_);
  if (closed_) return unexpected<Error>(*close_error_);
  return accounts_;
}

Expected<std::vector<std::string>> Registry::next_accounts(
    std::string_view request, std::optional<std::chrono::milliseconds> timeout) {
  auto ch = std::make_shared<Channel<std::vector<std::string>>>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return unexpected<Error>(*close_error_);
    account_waiters_.add(ch);
  }
  if (auto sent = transport_->send(request); !sent) {
    std::lock_guard lock(mu_);
    account_waiters_.remove(ch);
    return unexpected<Error>(sent.error());
  }
  auto list = timeout ? ch->pop_until(std::chrono::steady_clock::now() + *timeout) : ch->pop();
  if (list) return std::move(*list);
  if (!ch->closed()) {
    std::lock_guard lock(mu_);
    account_waiters_.remove(ch);
    return fail(ErrorKind::Timeout,
                "no MANAGED_ACCTS within " +
                    std::to_string(timeout.value_or(std::chrono::milliseconds{}).count()) + " ms");
  }
  return unexpected<Error>(ch->error().value_or(close_error()));
}

// --- routing -----------------------------------------------------------------------------------

void Registry::route(IncomingMessage& message, std::size_t payload_bytes) {
  hold_batch();
  std::visit(
      [&]<class M>(M& m) {
        if constexpr (std::is_same_v<M, ErrorMessage>) {
          on_error_message(m, payload_bytes);
        } else if constexpr (std::is_same_v<M, OrderStatus>) {
          const int order_id = m.order_id;
          const bool ends = is_cancelled_status(m.status);
          fan_out(OrderUpdate{std::move(m)}, order_id, ends, payload_bytes);
        } else if constexpr (std::is_same_v<M, OpenOrder>) {
          const int order_id = m.order_id;
          fan_out(OrderUpdate{std::move(m)}, order_id, false, payload_bytes);
        } else if constexpr (kIsOrderMessage<M>) {  // executions, commission reports
          fan_out(OrderUpdate{std::move(m)}, std::nullopt, false, payload_bytes);
        } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
          end_round(open_orders_);
        } else if constexpr (std::is_same_v<M, PositionData>) {
          if (positions_.admit(payload_bytes, answer_byte_budget_)) {
            hand_out(std::move(m), wakes_, positions_.waiters);
          }
        } else if constexpr (std::is_same_v<M, PositionEnd>) {
          end_round(positions_);
        } else if constexpr (std::is_same_v<M, ManagedAccounts>) {
          accounts_ = m.accounts;
          account_waiters_.answer(m.accounts);
        } else if constexpr (Keyed<M>) {
          route_keyed(m.req_id, message, payload_bytes);
        }
        // Anything else (NEXT_VALID_ID, CURRENT_TIME) has no one waiting here.
      },
      message);
}

Expected<void> Registry::route_in_place(std::string_view payload, int message_id,
                                        const DecodeOptions& options) {
  hold_batch();
  const std::size_t payload_bytes = payload.size();
  if (message_id == in::kPositionData) {
    position_targets_.clear();
    if (positions_.fits(payload_bytes, answer_byte_budget_)) {
      for (const auto& ch : positions_.waiters) position_targets_.push_back(&ch);
    }
    std::optional<PositionData> copy;
    auto copies = place(
        position_targets_, copy, false,
        [&](PositionData& slot) { return decode_position(payload, slot, options); },
        [](const PositionData&) {});
    if (!copies) return unexpected<Error>(copies.error());
    if (positions_.admit(payload_bytes, answer_byte_budget_) && copy) {
      hand_copies(position_targets_, *copies, *copy);
    }
    return {};
  }

  // As fan_out: the order-update streams, the open-orders round in flight (within its budget)
  // and the cancel_order streams of the message's order id.
  const bool in_round = open_orders_.fits(payload_bytes, answer_byte_budget_);
  order_targets_.clear();
  for (const auto& ch : order_streams_.channels()) order_targets_.push_back(&ch);
  if (in_round) {
    for (const auto& ch : open_orders_.waiters) order_targets_.push_back(&ch);
  }
  std::optional<int> order_id;
  bool ends_cancel = false;
  std::optional<OrderUpdate> copy;
  auto copies = place(
      order_targets_, copy, cancel_watchers_.any(),
      [&](OrderUpdate& slot) { return decode_order_update(payload, message_id, slot, options); },
      [&](const OrderUpdate& update) {
        if (const auto* status = std::get_if<OrderStatus>(&update)) {
          order_id = status->order_id;
          ends_cancel = is_cancelled_status(status->status);
        } else if (const auto* data = std::get_if<OpenOrder>(&update)) {
          order_id = data->order_id;
        }
      });
  if (!copies) return unexpected<Error>(copies.error());
  if (order_id && copy) cancel_watchers_.deliver(*order_id, *copy, ends_cancel);
  // Past the budget the round ends here, with its error (its streams were not given the item).
  if (open_orders_.in_flight) (void)open_orders_.admit(payload_bytes, answer_byte_budget_);
  if (copy) hand_copies(order_targets_, *copies, *copy);
  return {};
}

template <class T, class Decode, class Inspect>
Expected<std::size_t> Registry::place(
    const std::vector<const std::shared_ptr<Channel<T>>*>& targets, std::optional<T>& copy,
    bool keep_copy, const Decode& decode, const Inspect& inspect) {
  // Decoded in the batch of the last stream of `targets`, where its consumer reads it. The
  // streams before that one (their number is returned) and `keep_copy` need `copy`, made from
  // it there. With no stream it is decoded aside (checked, and for `keep_copy`).
  if (targets.empty()) {
    T spare;
    if (auto done = decode(spare); !done) return unexpected<Error>(done.error());
    inspect(spare);
    if (keep_copy) copy.emplace(std::move(spare));
    return std::size_t{0};
  }
  const std::size_t before = targets.size() - 1;
  std::optional<Error> failure;
  const auto fill = [&](T& slot) {
    if (auto done = decode(slot); !done) {
      failure = done.error();
      return false;
    }
    inspect(slot);
    if (before > 0 || keep_copy) copy.emplace(slot);
    return true;
  };
  bool kept = false;
  if constexpr (std::is_same_v<T, OrderUpdate>) {
    // Built as the smallest alternative: the decoder puts its own message in place.
    kept = wakes_.emplace(*targets.back(), fill, std::in_place_type<CommissionReport>);
  } else {
    kept = wakes_.emplace(*targets.back(), fill);
  }
  if (!kept) return unexpected<Error>(*failure);
  return before;
}

template <class T>
void Registry::hand_copies(const std::vector<const std::shared_ptr<Channel<T>>*>& targets,
                           std::size_t count, T& copy) {
  if (count == 0) return;
  for (std::size_t i = 0; i + 1 < count; ++i) wakes_.push(*targets[i], T(copy));
  wakes_.push(*targets[count - 1], std::move(copy));  // the last one takes it
}

void Registry::route_keyed(int req_id, IncomingMessage& message, std::size_t payload_bytes) {
  PendingRequest* p = pending_.find(req_id);
  if (p == nullptr) return;  // e.g. summary updates after END, before the cancel
  if (p->answer_name != nullptr) {
    p->bytes += p->item_size + payload_bytes;
    if (p->bytes > answer_byte_budget_) {
      // Ended here; what still comes for the id finds no one (the caller's cancel follows).
      const PendingRequest ended = std::move(*p);
      pending_.remove(req_id);
      ended.on_close(over_budget_error(ended.answer_name, answer_byte_budget_));
      return;
    }
  }
  if (p->on_message(message)) pending_.remove(req_id);
}

void Registry::on_error_message(ErrorMessage& m, std::size_t payload_bytes) {
  const bool warning = is_warning_code(m.code);
  if (PendingRequest* p = pending_.find(m.id)) {
    if (warning) {
      log("[tws] warning for request " + std::to_string(m.id) + ": " + std::to_string(m.code) +
          ": " + m.message);
      if (p->on_warning) p->on_warning(m);
      return;
    }
    const PendingRequest ended = std::move(*p);
    pending_.remove(m.id);
    ended.on_error(m);
    return;
  }
  if (m.id >= kFirstRequestId) {
    log("[tws] error for a finished request " + std::to_string(m.id) + ": " +
        std::to_string(m.code) + ": " + m.message);
    return;
  }
  const int order_id = m.id;
  fan_out(OrderUpdate{std::move(m)}, order_id, !warning, payload_bytes);
}

void Registry::fan_out(OrderUpdate update, std::optional<int> order_id, bool ends_cancel,
                       std::size_t payload_bytes) {
  if (order_id) cancel_watchers_.deliver(*order_id, update, ends_cancel);
  static const SharedRound<OrderUpdate>::Channels kNoRound;
  const bool in_round = open_orders_.admit(payload_bytes, answer_byte_budget_);
  hand_out(std::move(update), wakes_, order_streams_.channels(),
           in_round ? open_orders_.waiters : kNoRound);
}

void Registry::hold_batch() {
  if (!batch_.owns_lock()) batch_.lock();
}

void Registry::end_batch() {
  if (batch_.owns_lock()) batch_.unlock();
}

void Registry::wake_readers() {
  hold_batch();
  std::vector<std::shared_ptr<Wakeable>> due = wakes_.take();
  end_batch();
  for (auto& ch : due) ch->wake();
  // A caller slower than the socket gets a moment to catch up before the next read, so that
  // what waits unread stays bounded; the socket's own buffer holds the rest meanwhile.
  for (auto& ch : due) ch->wait_for_room(kRoomWait);
}

void Registry::close_all(const Error& e) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  close_error_ = e;
  std::apply([&](auto&... waiting) { (waiting.close(e), ...); }, waiting());
  for (auto& ch : wakes_.take()) ch->wake();  // streams that left with items still unread
  market_data_bell_->ring();  // a quote reader with no line left waits for nothing more
}

}  // namespace tws::detail
