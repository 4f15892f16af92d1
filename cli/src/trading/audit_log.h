#pragma once
/// The audit log of trading actions: one JSON line when an action is about to be sent (its
/// intent) and one with its outcome, appended to $XDG_STATE_HOME/velmo/audit.jsonl (by default
/// ~/.local/state/velmo/audit.jsonl; [trading] audit_log in its place). The file is private to
/// its owner (0600, its directory 0700 when created), opened for appending, each line written
/// in one call and synced to the disk before the action goes on. It holds no secret: the
/// request, the ids and the outcome only.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmo/config.h"

namespace velmo::cli::trading {

/// The request part of a line; absent values are written as null.
struct AuditRequest {
  std::optional<std::string> symbol;
  std::optional<std::string> side;
  std::optional<double> quantity;
  std::optional<std::string> type;
  std::optional<double> limit_price;
  std::optional<std::string> time_in_force;
};

struct AuditRecord {
  std::chrono::system_clock::time_point time;
  std::string broker;
  std::optional<std::string> account;
  /// "buy", "sell", "cancel", "close", "locate", "locate-accept" or "locate-decline".
  std::string action;
  AuditRequest request;
  std::optional<std::string> order_id;
  std::optional<std::string> order_ref;
  /// "intent", or how the action ended ("working", "filled", "rejected", "refused", ...).
  std::string outcome;
  std::optional<std::string> reason;
};

/// One line of compact JSON without its newline, members in the record's order, the time in
/// ISO-8601 UTC with milliseconds. Every text is escaped, so no line can break in two.
std::string audit_line(const AuditRecord& record);

/// Where the log goes: `trading->audit_log` when set, else $XDG_STATE_HOME/velmo/audit.jsonl
/// (an absolute XDG_STATE_HOME only), else $HOME/.local/state/velmo/audit.jsonl. `env` reads
/// one environment variable (std::getenv by default).
std::expected<std::filesystem::path, std::string> audit_log_path(
    const std::optional<TradingConfig>& trading,
    const std::function<const char*(const char*)>& env = nullptr);

/// The open log file. Move-only; closes the file when it goes.
class AuditLog {
 public:
  /// Opens (creating it 0600, and its missing directories 0700) the file for appending.
  static std::expected<AuditLog, std::string> open(const std::filesystem::path& path);
  AuditLog(AuditLog&& other) noexcept;
  AuditLog& operator=(AuditLog&& other) noexcept;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;
  ~AuditLog();

  /// Writes the record's line and its newline in one call and syncs the file; the reason when
  /// the line could not be written whole or synced.
  std::expected<void, std::string> append(const AuditRecord& record);
  const std::filesystem::path& path() const { return path_; }

 private:
  AuditLog(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace velmo::cli::trading
