/*
 * Chooses the credential store the process uses and ties a user name to a store. One mutex-guarded
 * slot holds the installed store, and while it is empty lookups fall back to a keyring store that
 * lives in a function-local static. The lock covers only the choice, not later use of the returned
 * reference.
 */
#include "velmo/credentials.h"

#include <vector>

#include "credentials/keyring_store.h"

namespace velmo {
namespace {

struct DefaultStore {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> current;
  /// Stores replaced later stay alive: a caller may still hold a reference to one.
  std::vector<std::shared_ptr<CredentialStore>> retired;
};

DefaultStore& default_store() {
  static DefaultStore store;
  return store;
}

}  // namespace

CredentialStore& default_credential_store() {
  static KeyringCredentialStore keyring;
  DefaultStore& slot = default_store();
  std::lock_guard lock(slot.mutex);
  if (slot.current) return *slot.current;
  return keyring;
}

void set_default_credential_store(std::shared_ptr<CredentialStore> store) {
  DefaultStore& slot = default_store();
  std::lock_guard lock(slot.mutex);
  if (slot.current) slot.retired.push_back(std::move(slot.current));
  // Passing null empties the slot, so the next lookup returns the keyring store again.
  slot.current = std::move(store);
}

std::expected<CredentialEntry, std::string> get_entry(std::string_view user,
                                                      CredentialStore& store) {
  if (user.empty())
    return std::unexpected(std::string("no user name given for the credential store"));
  return CredentialEntry(store, std::string(user));
}

}  // namespace velmo
