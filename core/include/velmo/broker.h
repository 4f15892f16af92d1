#pragma once
/// The interface every back end implements: request/response operations (`BrokerHandle`), the
/// background event stream (`BrokerStreamer`), and what a connect hands back (`BrokerSession`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velmo/channel.h"
#include "velmo/error.h"
#include "velmo/events.h"
#include "velmo/order_request.h"
#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo {

using EventSender = Sender<BrokerEvent>;
using EventReceiver = Receiver<BrokerEvent>;

/// Request/response operations. Shared between the caller and the stream threads, so every
/// implementation must be safe to call concurrently. Each call blocks for one exchange.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  /// Places the order; the broker's answer as text.
  virtual std::expected<std::string, Error> place_order(const OrderRequest& request) = 0;
  /// The same with side, order type and time in force as texts, with each back end's own
  /// reading of them (Interactive Brokers takes TWS's words only, and DXtrade sends the texts
  /// as they are). By default, for a handle without texts of its own,
  /// the exact words of order_request.h: another text is refused before the order is placed,
  /// with Error::Config "Unsupported order type: {}", "Unsupported order side: {}" or
  /// "Unsupported time in force: {}". A handle that overrides one of the two calls brings the
  /// other back with `using BrokerHandle::place_order;`.
  virtual std::expected<std::string, Error> place_order(const std::string& symbol,
                                                        const std::string& side, double quantity,
                                                        const std::string& order_type,
                                                        std::optional<double> limit_price,
                                                        const std::string& time_in_force,
                                                        std::optional<std::string> position_effect,
                                                        std::optional<std::string> instrument_id);
  /// Places the order as place_order does and says what it was sent as: its id and reference,
  /// for following it on the stream. Default: place_order, with no id or reference.
  virtual std::expected<PlacedOrder, Error> submit_order(const OrderRequest& request);
  /// Builds the order as submit_order would send it and sends nothing that places it (DXtrade
  /// asks the platform's pre-check, which places nothing). Default: Error::Config
  /// "Order preview not supported".
  virtual std::expected<OrderPreview, Error> preview_order(const OrderRequest& request);
  virtual std::expected<std::string, Error> cancel_order(const std::string& account_id,
                                                         const std::string& order_id) = 0;
  virtual std::expected<std::string, Error> close_position(const std::string& position_code,
                                                           const std::string& symbol) = 0;
  /// Closes the position as close_position does and says what the close was sent as (DXtrade:
  /// the request id of the close, which the platform's closing order carries). Default:
  /// close_position, with no id or reference.
  virtual std::expected<PlacedOrder, Error> submit_close(const std::string& position_code,
                                                         const std::string& symbol);
  virtual std::expected<std::vector<SymbolSuggest>, Error> search_symbol(
      const std::string& query) = 0;
  virtual std::expected<Instrument, Error> get_instrument_info(const std::string& symbol) = 0;
  virtual std::expected<void, Error> switch_account(const std::string& account_id) = 0;
  /// Default: success, does nothing.
  virtual std::expected<void, Error> subscribe_quotes(const std::vector<std::string>& symbols);
  /// Default: success with an empty list.
  virtual std::expected<std::vector<Position>, Error> get_positions();
  /// Default: success with an empty list.
  virtual std::expected<std::vector<Order>, Error> get_orders();
  /// "ibkr" or "dxtrade".
  virtual std::string_view broker_name() const = 0;
  /// Default: success, does nothing.
  virtual std::expected<void, Error> request_order_history(std::int64_t from, std::int64_t to);
  /// Default: Error::Http "Short locate not supported".
  virtual std::expected<void, Error> request_short_locate(const std::string& symbol,
                                                          std::int64_t quantity);
  /// Default: Error::Http "Short locate not supported".
  virtual std::expected<void, Error> accept_short_locate(const std::string& offer_id);
  /// Default: Error::Http "Short locate not supported".
  virtual std::expected<void, Error> decline_short_locate(const std::string& offer_id);
  /// Default: does nothing.
  virtual void disconnect();
};

/// The thread that feeds an event channel. Dropping it detaches the thread, which ends by
/// itself at its next send once the receiver is gone.
class StreamThread {
 public:
  StreamThread() = default;
  explicit StreamThread(std::thread t) : thread_(std::move(t)) {}
  StreamThread(StreamThread&&) noexcept = default;
  StreamThread& operator=(StreamThread&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~StreamThread() {
    if (thread_.joinable()) thread_.detach();
  }
  bool joinable() const { return thread_.joinable(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

/// Why a stream ended on its own (the connection closed, the push channel failed), as told by
/// the producer that saw it. A producer sets it before it lets go of its sending end, so a
/// receiver that has seen the channel closed reads it complete. Empty while the stream runs and
/// when it ended because the receiver was dropped or the handle disconnected.
class StreamEndReason {
 public:
  /// Keeps the first reason given; later ones are ignored.
  void set(std::string reason);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

struct StreamStart {
  EventReceiver receiver;
  StreamThread thread;
  std::shared_ptr<StreamEndReason> end_reason = std::make_shared<StreamEndReason>();
};

/// Ends a started stream for a front end that is done with it: drops the receiver and waits for
/// the stream's thread. Call it after the handle's disconnect: an Interactive Brokers stream
/// then ends at once, a DXtrade stream within a tenth of a second of seeing its receiver gone
/// (and the close of its socket, itself bounded). Nothing of the stream outlives the call but
/// threads that hold no sockets of their own.
void end_stream(StreamStart stream);

/// Starts the back end's background stream; consumed by `start`. A failed start leaves no
/// thread running.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  virtual std::expected<StreamStart, Error> start() && = 0;
};

/// What the caller of a connect will do with the session beyond reading its first state.
enum class SessionUse {
  /// The caller may start the streamer (the default).
  Stream,
  /// The caller reads the first state only and never starts the streamer: a back end may then
  /// skip what only the stream needs (the Interactive Brokers streamer then keeps no copy of the
  /// snapshot's open orders), and the streamer's start fails.
  Report,
};

/// What a front end may follow of a connect; every member may be left empty. Nothing here
/// changes what the connect does or prints.
struct ConnectObserver {
  /// The phase the connect has reached, as a short lower-case text ("logging in…"). Called on
  /// the connecting thread, before the phase starts.
  std::function<void(std::string_view)> progress;
  /// The gateway's notices about its own link to the broker (TWS codes 1100 lost, 1101 and
  /// 1102 restored), with their text. Called on the TWS client's reader thread for the life
  /// of the connection; must not block.
  std::function<void(int code, std::string_view text)> link_notice;
  /// The keep-alive of the live connection: called with the wall-clock time of the last data
  /// received once the peer has been silent so long that a probe went out (a WebSocket ping, a
  /// current-time request), and with nothing when data arrives again. Called on a back end's
  /// thread for the life of the session; must not block.
  std::function<void(std::optional<std::chrono::system_clock::time_point> last_data)> silence;

  void report(std::string_view phase) const {
    if (progress) progress(phase);
  }
};

/// What a back end's connect returns: the first snapshot, the shared handle and the streamer.
struct BrokerSession {
  AppState state;
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace velmo
