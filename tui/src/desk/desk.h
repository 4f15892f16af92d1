#pragma once
/// The desk: the one place the terminal's orders, closes, cancels and short-locate calls go out.
/// Every action passes velmo-cli's checks (the order's values, its price on the tick, the
/// [trading] limits), gets its audit intent line before anything is sent and its outcome line
/// at the answer, and is sent on the desk's own worker thread, never on the screen's. The
/// screen hands the desk every event it applies (observe) and shows what take_messages gives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/order_plan.h"
#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/events.h"
#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo::tui {

struct DeskMessage {
  enum class Kind {
    /// What is being sent ("BUY 1 AAPL LMT 185.57 DAY").
    ticket,
    /// How an action ended well (working, filled, cancelled as asked, accepted).
    result,
    /// A refusal: by the checks, by the broker (its reason), or no answer in time.
    rejection,
    /// Anything else worth saying (a hotkey ignored while its order is unanswered).
    notice,
  };
  Kind kind = Kind::notice;
  std::string text;
  bool operator==(const DeskMessage&) const = default;
};

struct DeskOptions {
  /// "ibkr" or "dxtrade", as the audit log names it.
  std::string broker;
  /// The [trading] table (limits, the audit log's place), when the file has one.
  std::optional<TradingConfig> trading;
  /// Whether live accounts (paperMoney not true) may be traded: while off, every action for
  /// one is refused, whatever the screen asks.
  bool allow_live = false;
  /// Where the audit log goes (audit_log_path), or why it has none: then nothing is sent.
  std::expected<std::filesystem::path, std::string> audit_path =
      std::unexpected(std::string("no audit log"));
  /// How long an order (or a cancel, a locate call) may go unanswered before it counts as
  /// unanswered and its source is free again.
  std::chrono::milliseconds answer_wait{std::chrono::seconds(10)};
  /// How long stop() waits for a call in progress to return before it leaves the worker to
  /// end on its own.
  std::chrono::milliseconds stop_wait{std::chrono::seconds(1)};
};

class Desk {
 public:
  Desk(std::shared_ptr<BrokerHandle> handle, DeskOptions options);
  /// Stops the worker (stop()).
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  /// Checks the plan (its values, the limit price on its tick, the [trading] limits with the
  /// state's quote of the symbol), writes the audit intent and hands the send to the worker.
  /// `source` names what asked (the hotkey's chord as configured, binding.key): while an
  /// earlier send of the same source is not answered, the send is refused ("Hotkey Shift+!
  /// ignored: its last order is not answered yet"). Returns the refusal (also given as a message,
  /// and as an audit "refused" outcome once an intent was written), or nothing when the send was
  /// queued.
  std::optional<std::string> send(const Plan& plan, const Account& account, const AppState& state,
                                  std::string source);

  /// The checks send() makes before anything is written (the in-flight guard of `source`, the
  /// connection, the order's values, the tick, the limits): what a live ticket is held against
  /// before the trader is asked. No message, no audit line.
  std::optional<std::string> check(const Plan& plan, const AppState& state,
                                   std::string_view source) const;

  /// Whether an earlier send of `source` is not answered yet.
  bool busy(std::string_view source) const;

  /// Cancels `order` (DXtrade: by its order chain id, as velmo-cli's cancel does); answered by
  /// a status report of the order in a final state, a failed call, or no answer in time. An
  /// order of another account (of_account) is refused.
  std::optional<std::string> cancel(const Order& order, const Account& account);

  /// Short locates (DXtrade). A request is answered by the offer (a ShortLocateUpdated of the
  /// symbol with a quote, or Failed); accepting and declining by the request's update to
  /// Accepted / Declined (or Failed, Expired); else by a failed call, or no answer in time.
  std::optional<std::string> request_locate(const std::string& symbol, std::int64_t quantity,
                                            const Account& account);
  std::optional<std::string> accept_locate(const ShortLocateRequest& request,
                                           const Account& account);
  std::optional<std::string> decline_locate(const ShortLocateRequest& request,
                                            const Account& account);

  /// A live ticket the trader dropped (Esc): its intent and the outcome "declined" in the audit
  /// log, nothing sent.
  void decline(const Plan& plan, const Account& account);
  /// The same for a locate request, or an answer to an offer, dropped at its confirmation.
  void decline_locate_request(const std::string& symbol, std::int64_t quantity,
                              const Account& account);
  void decline_offer_answer(const ShortLocateRequest& request, bool accept, const Account& account);

  /// Every event the screen applies: an order's status report answers its send or cancel, a
  /// short-locate update answers its accept or decline. True when the event answered one.
  bool observe(const BrokerEvent& event);

  /// The state after the screen applied an event: a whole close of a position (DXtrade's
  /// platform close) is answered, as filled, once the state holds no position in its symbol;
  /// the platform may say so before, or instead of, the order's status report.
  void observe_state(const AppState& state);

  /// Every action for an account the live-account guard keeps out (allow_live off, the
  /// account not paper) is refused with the guard's sentence, and logged as refused.
  ///
  /// While false, sends, cancels and locate calls are refused ("Not connected: ..."). A new
  /// desk counts as connected.
  void set_connected(bool connected);

  /// While false (the gateway lost its own link to the broker, see broker_link.h), sends,
  /// cancels and locate calls are refused ("TWS has lost its link to IB (1100): nothing sent
  /// ..."). A new desk counts the link as up.
  void set_broker_link(bool up);

  /// The messages since the last call, oldest first. Safe from any thread.
  std::vector<DeskMessage> take_messages();

  /// Ends the worker: a send in progress finishes its call (the back end bounds it), nothing
  /// queued is sent any more. Bounded; called by the destructor.
  void stop();

 private:
  struct Impl;
  /// Shared with the worker, which outlives a stop() that gave up waiting for a call that
  /// does not return.
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmo::tui
