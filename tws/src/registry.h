// Registry: who waits for which answers on one connection, and the routing of every decoded
// message to them.
//
// Keyed requests wait by request id (account summary, P&L, symbol search, contract details);
// the keyless ones share a stream by kind: one positions round and one open-orders round at a
// time, the order-update streams, the cancel_order streams of an order id, and the callers
// waiting for MANAGED_ACCTS. When the connection closes, every one of them ends with the
// close error (close_all), so no caller stays blocked. Each kind of waiter has its own file
// beside this one (pending_requests.h, shared_round.h, subscribers.h, cancel_watchers.h); the
// batch wake is wake_list.h, the answer budget answer_budget.h.
//
// Budget. An answer that ends with an end marker (a positions or open-orders round, a keyed
// answer other than a subscription) may hold at most the connection's answer byte budget;
// past it, it ends with ErrorKind::TooLarge and the rest of it is dropped as it arrives.
//
// Locks. mu_ guards everything here. A request is put on the wire under mu_ where the order
// on the wire must match the registry's state (starting or cancelling a keyless round); so the
// order when nested is mu_ -> the transport's write lock, and mu_ -> a Channel's own mutex.
// Routing runs on the reader thread, which holds mu_ from the first message of a read until
// it has routed them all (wake_readers, end_batch); everything else on the callers' threads.
#pragma once

#include <tws/client.h>
#include <tws/decoder.h>
#include <tws/error.h>
#include <tws/messages.h>
#include <tws/stream.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cancel_watchers.h"
#include "pending_requests.h"
#include "shared_round.h"
#include "subscribers.h"
#include "transport.h"
#include "wake_list.h"

namespace tws::detail {

/// The caller-facing error for a gateway's ERR_MSG ("200: No security definition ...").
Error gateway_error(const ErrorMessage& m);

/// How a keyed request's answer is read.
struct KeyedOptions {
  /// The answer's name in errors ("account summary"); nullptr for a subscription, which has no
  /// end marker and so no byte budget.
  const char* answer_name = nullptr;
  /// A gateway error code that means "nothing matches": it ends the answer normally.
  int empty_result_code = -1;
  /// Hand the request's warnings (ERR_MSG codes that end nothing) to its channel as items
  /// instead of only logging them; the item type must hold an ErrorMessage.
  bool pass_warnings = false;
  /// Rung whenever the request's channel gets items or ends (Bell).
  std::shared_ptr<Bell> bell;
};

class Registry : public std::enable_shared_from_this<Registry> {
 public:
  /// Reads a keyed request's answers into its channel; true once the answer is complete.
  template <class T>
  using AnswerReader = bool (*)(Channel<T>& out, IncomingMessage& message);

  Registry(std::shared_ptr<Transport> transport, std::function<void(std::string_view)> log,
           std::size_t answer_byte_budget);

  int next_request_id() { return next_request_id_.fetch_add(1); }
  int next_order_id() { return next_order_id_.fetch_add(1); }
  /// NEXT_VALID_ID: the order id sequence only ever moves up.
  void raise_next_order_id(int order_id);

  bool is_closed() const;
  /// The error every stream ended with, or a generic one while open.
  Error close_error() const;

  /// Registers a keyed request whose answers `read` moves into a new channel, then sends it.
  /// A non-warning ERR_MSG for the request ends the channel with the gateway's error, except
  /// `options.empty_result_code`, which ends it normally.
  template <class T>
  Expected<std::shared_ptr<Channel<T>>> start_keyed(int id, const Expected<std::string>& request,
                                                    AnswerReader<T> read, KeyedOptions options);
  /// The caller's end of a keyed subscription; cancelling it sends `cancel` (unless the
  /// gateway failed the request or the connection is gone).
  template <class T>
  Stream<T> keyed_stream(int id, std::shared_ptr<Channel<T>> ch, std::string cancel);

  /// Joins the positions round (sending REQ_POSITIONS when none is in flight).
  Expected<Stream<PositionData>> join_positions();
  /// Joins the open-orders round (sending REQ_ALL_OPEN_ORDERS when none is in flight).
  Expected<Stream<OrderUpdate>> join_open_orders();
  /// Every order-related message from now on.
  Expected<Stream<OrderUpdate>> subscribe_order_updates();
  /// Registers a stream for the answers about `order_id`, then sends `cancel`.
  Expected<Stream<OrderUpdate>> watch_cancel(int order_id, std::string_view cancel);

  /// The managed accounts of the last MANAGED_ACCTS, std::nullopt before one came.
  Expected<std::optional<std::vector<std::string>>> known_accounts() const;
  /// Sends `request` and waits for the next MANAGED_ACCTS (at most `timeout`, when given).
  Expected<std::vector<std::string>> next_accounts(
      std::string_view request, std::optional<std::chrono::milliseconds> timeout);

  /// Hands a decoded message (other than NEXT_VALID_ID and the id -1 notices) to whoever
  /// waits for it, moving it out of `message`; `payload_bytes` is the size of its frame.
  /// Reader thread only.
  void route(IncomingMessage& message, std::size_t payload_bytes);
  /// Decodes an order message (is_order_update_id) or a POSITION_DATA straight into the queue
  /// of a stream that gets it, then hands copies to the others, as route() would hand out the
  /// message decode_message() made of it. Fails, handing nothing to anyone, with the decode
  /// error of a malformed message. Reader thread only.
  Expected<void> route_in_place(std::string_view payload, int message_id,
                                const DecodeOptions& options);
  /// Wakes the readers of every item routed since the last call. The reader thread calls it
  /// once it has routed what one read from the socket brought, before it reads again.
  void wake_readers();
  /// Lets go of the lock route() and route_in_place() keep from the first message of a read
  /// to wake_readers(): the reader calls it before anything that may call out of the client
  /// (a notice's callback) and when the read loop ends. Reader thread only.
  void end_batch();

  /// Ends every waiting stream with `e`; later requests fail with it. Idempotent.
  void close_all(const Error& e);

  /// The bell every market-data stream rings; the close of the connection rings it too.
  const std::shared_ptr<Bell>& market_data_bell() const { return market_data_bell_; }

 private:
  template <class T>
  Expected<Stream<T>> join_round(SharedRound<T>& round);
  template <class T>
  void leave_round(SharedRound<T>& round, const std::shared_ptr<Channel<T>>& ch);
  template <class T>
  void end_round(SharedRound<T>& round);
  template <class T>
  void cancel_round_locked(SharedRound<T>& round);
  void cancel_keyed(int id, const std::optional<Error>& ended_with, const std::string& cancel);

  /// Takes mu_ for the rest of the read's messages, unless this read already holds it.
  void hold_batch();
  void on_error_message(ErrorMessage& m, std::size_t payload_bytes);
  /// The one fan-out of order-related messages: the order-update streams, the open-orders
  /// round in flight and, for a message about an order id, that id's cancel_order streams
  /// (which end with it when it `ends_cancel`).
  void fan_out(OrderUpdate update, std::optional<int> order_id, bool ends_cancel,
               std::size_t payload_bytes);
  template <class T, class Decode, class Inspect>
  Expected<std::size_t> place(const std::vector<const std::shared_ptr<Channel<T>>*>& targets,
                              std::optional<T>& copy, bool keep_copy, const Decode& decode,
                              const Inspect& inspect);
  template <class T>
  void hand_copies(const std::vector<const std::shared_ptr<Channel<T>>*>& targets,
                   std::size_t count, T& copy);
  void route_keyed(int req_id, IncomingMessage& message, std::size_t payload_bytes);

  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  /// Every registry of waiting callers: close_all ends each of them.
  auto waiting() {
    return std::tie(pending_, order_streams_, positions_, open_orders_, cancel_watchers_,
                    account_waiters_);
  }

  const std::shared_ptr<Transport> transport_;
  const std::function<void(std::string_view)> log_;
  const std::size_t answer_byte_budget_;
  const std::shared_ptr<Bell> market_data_bell_ = std::make_shared<Bell>();
  std::atomic<int> next_request_id_{kFirstRequestId};
  std::atomic<int> next_order_id_{0};

  mutable std::mutex mu_;
  bool closed_ = false;
  std::optional<Error> close_error_;
  PendingRequests pending_;
  Subscribers<OrderUpdate> order_streams_;
  SharedRound<PositionData> positions_;
  SharedRound<OrderUpdate> open_orders_;
  CancelWatchers cancel_watchers_;
  Subscribers<std::vector<std::string>> account_waiters_;
  std::optional<std::vector<std::string>> accounts_;
  WakeList wakes_;
  // The reader's hold on mu_ while it routes one read's messages: one lock per read.
  std::unique_lock<std::mutex> batch_;
  // The streams route_in_place hands one message to, reused from message to message.
  std::vector<const std::shared_ptr<Channel<OrderUpdate>>*> order_targets_;
  std::vector<const std::shared_ptr<Channel<PositionData>>*> position_targets_;
};

template <class T>
Expected<std::shared_ptr<Channel<T>>> Registry::start_keyed(int id,
                                                            const Expected<std::string>& request,
                                                            AnswerReader<T> read,
                                                            KeyedOptions options) {
  if (!request) return unexpected<Error>(request.error());
  auto ch = std::make_shared<Channel<T>>(std::move(options.bell));
  PendingRequest p;
  p.answer_name = options.answer_name;
  p.item_size = sizeof(T);
  p.on_message = [ch, read](IncomingMessage& m) { return read(*ch, m); };
  p.on_error = [ch, empty_result_code = options.empty_result_code](const ErrorMessage& e) {
    if (e.code == empty_result_code) {
      ch->close();
    } else {
      ch->close(gateway_error(e));
    }
  };
  p.on_close = [ch](const Error& e) { ch->close(e); };
  if constexpr (std::is_constructible_v<T, const ErrorMessage&>) {
    if (options.pass_warnings) p.on_warning = [ch](const ErrorMessage& e) { ch->push(T{e}); };
  }
  {
    std::lock_guard lock(mu_);
    if (closed_) return unexpected<Error>(*close_error_);
    pending_.add(id, std::move(p));
  }
  if (auto sent = transport_->send(*request); !sent) {
    std::lock_guard lock(mu_);
    pending_.remove(id);
    return unexpected<Error>(sent.error());
  }
  return ch;
}

template <class T>
Stream<T> Registry::keyed_stream(int id, std::shared_ptr<Channel<T>> ch, std::string cancel) {
  std::weak_ptr<Registry> weak = weak_from_this();
  return Stream<T>(
      ch,
      [weak, id, ch, cancel = std::move(cancel)] {
        if (auto r = weak.lock()) r->cancel_keyed(id, ch->error(), cancel);
      },
      id);
}

}  // namespace tws::detail
