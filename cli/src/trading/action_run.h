#pragma once
/// What every trading command shares: the connected session with its started event stream,
/// and one action's audit lines and printed result (`ActionRun`).

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "trading/audit_log.h"
#include "trading/confirmation.h"
#include "velmo/broker.h"
#include "velmo/config.h"

namespace velmo::cli::trading {

/// Exit statuses of a trading command.
inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;
inline constexpr int kNoAnswer = 3;

/// Why the broker refused: its own words when the error carries them apart (a DXtrade answer's
/// message), else the whole error text.
inline std::string refusal_reason(const Error& error) {
  return error.server_message.value_or(error.to_string());
}

/// A request that changes the account and may have reached the broker while its answer did not
/// reach us (a time-out or a connection lost mid-exchange): sent, but not answered. Never sent
/// again; the trader checks what became of it.
inline bool sent_unanswered(const Error& error) {
  return error.cause == Cause::transport && !error.retryable;
}

/// The session a trading command works on, its stream started before anything is sent.
struct TradeContext {
  AppState& state;
  BrokerHandle& handle;
  EventReceiver& events;
  /// Why the stream ended, when it did (may be null).
  const StreamEndReason* end_reason = nullptr;
  /// The [trading] table, when the file has one.
  std::optional<TradingConfig> trading;
  /// The audit log's place, or why it has none.
  std::expected<std::filesystem::path, std::string> audit_path;
  Prompter& prompter;
  /// The outcome lines or JSON documents.
  std::ostream& out;
  bool json = false;
  /// Set when the trader interrupts (Ctrl-C): a wait ends at once (may be null).
  const std::atomic<bool>* stop = nullptr;

  /// Opened at the first line written.
  std::optional<AuditLog> audit;
};

/// The current account, or nothing (with the reason on standard error).
const Account* current_account(const TradeContext& context);

/// The audit request of an order.
AuditRequest audit_request(const OrderRequest& request);

/// One action the trader asked for: its intent line, once, before anything is sent, and its
/// outcome line, with the JSON document of the result when --json is given.
class ActionRun {
 public:
  ActionRun(TradeContext& context, std::string action, AuditRequest request);

  /// Writes the intent line (only once). On failure nothing may be sent: the reason is on
  /// standard error.
  bool intent();
  /// Writes the outcome line (and the intent first if it is not written yet), and with --json
  /// prints the result's document. A failure to write the outcome is said on standard error.
  void finish(std::string_view outcome, std::optional<std::string> reason = std::nullopt);

  void set_request(AuditRequest request) { request_ = std::move(request); }
  void set_order_id(std::string id) {
    if (!id.empty()) order_id_ = std::move(id);
  }
  void set_order_ref(std::optional<std::string> ref) {
    if (ref) order_ref_ = std::move(ref);
  }
  /// With --json, the command prints a document of its own in place of the action's.
  void print_no_document() { document_ = false; }
  const std::optional<std::string>& order_id() const { return order_id_; }
  const std::optional<std::string>& order_ref() const { return order_ref_; }

 private:
  bool write(std::string_view outcome, const std::optional<std::string>& reason);

  TradeContext& context_;
  std::string action_;
  AuditRequest request_;
  std::optional<std::string> order_id_;
  std::optional<std::string> order_ref_;
  bool intent_written_ = false;
  bool document_ = true;
};

/// The JSON document of an action's result, members as the trading commands print them.
std::string action_json_line(std::string_view action, const std::optional<std::string>& account,
                             const AuditRequest& request,
                             const std::optional<std::string>& order_id,
                             const std::optional<std::string>& order_ref, std::string_view status,
                             const std::optional<std::string>& reason);

/// Asks for consent to send `what` to `account`, the last step before anything is sent; when it
/// is not given, or the trader interrupted the run by then, logs the outcome (declined, or
/// refused) and returns false.
bool consent_given(TradeContext& context, ActionRun& run, const Account& account,
                   std::string_view what, bool yes);

/// One line of what a command shows besides its outcome (a dry run's request): on standard
/// output, or with --json (whose output is the one document) on standard error.
void show_line(TradeContext& context, std::string_view line);

/// `deadline` for a wait of `wait` from now.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds wait);

/// A wait as whole seconds for messages ("10").
std::string seconds_text(std::chrono::milliseconds wait);

}  // namespace velmo::cli::trading
