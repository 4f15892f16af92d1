#pragma once
/// The credential store that keeps the DXtrade login: service "velmo", users "username" and
/// "password". The real store is the kernel key retention service; tests inject their own.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr std::string_view kCredentialService = "velmo";
inline constexpr std::string_view kUsernameUser = "username";
inline constexpr std::string_view kPasswordUser = "password";

/// A place that keeps secrets by user name under the service "velmo". Errors are readable
/// texts (what was missing, and the system's own error string).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<void, std::string> set_secret(std::string_view user,
                                                      std::string_view secret) = 0;
  virtual std::expected<std::string, std::string> get_secret(std::string_view user) = 0;
};

/// One entry of a store: service "velmo" and one user.
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore& store, std::string user)
      : store_(&store), user_(std::move(user)) {}
  std::expected<void, std::string> set_password(std::string_view secret) {
    return store_->set_secret(user_, secret);
  }
  std::expected<std::string, std::string> get_password() const { return store_->get_secret(user_); }
  const std::string& user() const { return user_; }

 private:
  CredentialStore* store_;
  std::string user_;
};

/// The process's store: the kernel keyring unless a test replaced it.
CredentialStore& default_credential_store();
/// Replaces the process's store (tests); nullptr restores the kernel keyring.
void set_default_credential_store(std::shared_ptr<CredentialStore> store);

/// The entry for `user` in `store` (the process's store by default).
std::expected<CredentialEntry, std::string> get_entry(
    std::string_view user, CredentialStore& store = default_credential_store());

}  // namespace velmo
