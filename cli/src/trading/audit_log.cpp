// The audit log of trading actions (see audit_log.h).
#include "trading/audit_log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "velmo/json.h"

namespace velmo::cli::trading {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Rounding down to the second leaves a remainder of 0 to 999 ms, and the padding keeps three
// digits: 7 ms past the second prints as ".007", not ".7".
std::string time_text(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", seconds, ms);
}

std::string errno_text(int error) { return std::strerror(error); }

/// Makes the missing directories of `dir`, each 0700. Existing ones are left as they are.
std::expected<void, std::string> make_directories(const std::filesystem::path& dir) {
  // The parent of a bare file name is an empty path, meaning the working directory: nothing to
  // create.
  if (dir.empty()) return {};
  struct stat info{};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(fmt::format("{} is not a directory", dir.string()));
  }
  // mkdir makes one level only, so parents come first: with only /a present, /a/b/c makes /a/b and
  // then /a/b/c. The root is its own parent, and the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto made = make_directories(dir.parent_path()); !made) return made;
  }
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace

std::string audit_line(const AuditRecord& record) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["symbol"] = or_null(record.request.symbol);
  request["side"] = or_null(record.request.side);
  request["quantity"] = or_null(record.request.quantity);
  request["type"] = or_null(record.request.type);
  request["limit_price"] = or_null(record.request.limit_price);
  request["time_in_force"] = or_null(record.request.time_in_force);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["time"] = time_text(record.time);
  line["broker"] = record.broker;
  line["account"] = or_null(record.account);
  line["action"] = record.action;
  line["request"] = std::move(request);
  line["order_id"] = or_null(record.order_id);
  line["order_ref"] = or_null(record.order_ref);
  line["outcome"] = record.outcome;
  line["reason"] = or_null(record.reason);
  return compact_json(line);
}

// Falls through three sources, treating an empty value like an unset one. With no configured path,
// XDG_STATE_HOME=state is skipped as relative, and HOME=/home/u gives
// /home/u/.local/state/velmo/audit.jsonl.
std::expected<std::filesystem::path, std::string> audit_log_path(
    const std::optional<TradingConfig>& trading,
    const std::function<const char*(const char*)>& env) {
  if (trading && trading->audit_log && !trading->audit_log->empty()) {
    return std::filesystem::path(*trading->audit_log);
  }
  auto read = [&](const char* name) -> std::string {
    const char* value = env ? env(name) : std::getenv(name);
    return value ? std::string(value) : std::string();
  };
  // A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
  if (const std::string state = read("XDG_STATE_HOME"); !state.empty() && state.front() == '/') {
    return std::filesystem::path(state) / "velmo" / "audit.jsonl";
  }
  if (const std::string home = read("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "state" / "velmo" / "audit.jsonl";
  }
  return std::unexpected(
      std::string("cannot find the audit log's place: neither XDG_STATE_HOME nor HOME is set"));
}

std::expected<AuditLog, std::string> AuditLog::open(const std::filesystem::path& path) {
  if (auto made = make_directories(path.parent_path()); !made) {
    return std::unexpected(fmt::format("audit log {}: {}", path.string(), made.error()));
  }
  // O_APPEND moves each write to the current end of the file, also when several processes hold it
  // open. The mode 0600 applies only when this call creates the file, hence the check below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(fmt::format("audit log {}: {}", path.string(), errno_text(errno)));
  }
  // A log made readable by others (by hand, by an older tool) is made private again.
  struct stat info{};
  // 077 selects the group and other bits: 0644 leaves 044 and is changed to 0600, while 0600
  // leaves 0 and skips fchmod. Working on the descriptor ties the check to the file that was
  // opened, whatever the path names by now.
  if (::fstat(fd, &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("audit log {}: {}", path.string(), errno_text(error)));
  }
  return AuditLog(fd, path);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
AuditLog::AuditLog(AuditLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AuditLog& AuditLog::operator=(AuditLog&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

AuditLog::~AuditLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> AuditLog::append(const AuditRecord& record) {
  // The newline joins the text before the write, so that one call carries the whole line.
  const std::string line = audit_line(record) + '\n';
  ssize_t written;
  do {
    // An EINTR failure means nothing was written, so repeating the call cannot duplicate the line.
    written = ::write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    return std::unexpected(fmt::format("audit log {}: {}", path_.string(), errno_text(errno)));
  }
  // A partial line is reported, not continued by a second call, between which another process
  // could append.
  if (static_cast<std::size_t>(written) != line.size()) {
    return std::unexpected(fmt::format("audit log {}: short write", path_.string()));
  }
  // A failure here is returned although the line has already been handed to the file; only its
  // reaching the disk is in doubt.
  if (::fsync(fd_) != 0) {
    return std::unexpected(fmt::format("audit log {}: {}", path_.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace velmo::cli::trading
