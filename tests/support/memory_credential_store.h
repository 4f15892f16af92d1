#pragma once
/// An in-memory credential store for the tests (and fuzzers) of the parts that read or write
/// credentials: nothing reaches the kernel keyring.

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "velmo/credentials.h"

namespace velmo {

/// Keeps secrets in memory; for tests of the parts that read or write credentials.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::expected<void, std::string> set_secret(std::string_view user,
                                              std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return std::unexpected(std::string("store refused the write"));
    secrets_[std::string(user)] = std::string(secret);
    return {};
  }
  std::expected<std::string, std::string> get_secret(std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(std::string(user));
    if (it == secrets_.end()) return std::unexpected("no entry for " + std::string(user));
    return it->second;
  }
  /// Makes every later write fail (to test the paths that must survive a failing store).
  void fail_writes(bool on) {
    std::lock_guard lock(mutex_);
    fail_writes_ = on;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  bool fail_writes_ = false;
};

}  // namespace velmo
