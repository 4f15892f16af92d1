#pragma once
/// The credential store on the Linux kernel key retention service.
///
/// Each secret is a key of type "user" described "velmo:<user>" (e.g. "velmo:password"). It is
/// written to the user's persistent keyring, which outlives the login session (the kernel drops
/// it after a period without use, /proc/sys/kernel/keys/persistent_keyring_expiry, 3 days by
/// default); without persistent keyrings it goes to the user keyring, which lives until the
/// user's last process ends. Keys are readable and writable by the owning user only (nothing for
/// group or other), so reading works without the user keyring being linked into the session
/// keyring (cron jobs, services, containers).

#include <expected>
#include <string>
#include <string_view>

#include "velmo/credentials.h"

namespace velmo {

class KeyringCredentialStore : public CredentialStore {
 public:
  enum class Keyring {
    /// The user's persistent keyring, falling back to the user keyring.
    Persistent,
    /// The user keyring only.
    User,
  };

  explicit KeyringCredentialStore(Keyring keyring = Keyring::Persistent) : keyring_(keyring) {}

  std::expected<void, std::string> set_secret(std::string_view user,
                                              std::string_view secret) override;
  std::expected<std::string, std::string> get_secret(std::string_view user) override;

  /// "velmo:<user>", the key's description.
  static std::string key_description(std::string_view user);

 private:
  Keyring keyring_;
};

}  // namespace velmo
