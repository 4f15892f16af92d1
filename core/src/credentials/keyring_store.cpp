// Secrets kept in the kernel key retention service through libkeyutils.

#include "credentials/keyring_store.h"

#include <fmt/format.h>
#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "text/system_text.h"

namespace velmo {
namespace {

/// Possessor and owning user may view, read, update, search and set attributes; group and
/// other get nothing. User rights matter: a process whose session keyring does not lead to the
/// key (cron, services) reads it as its owner, not as its possessor.
constexpr key_perm_t kOwnerOnly = KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH |
                                  KEY_POS_SETATTR | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE |
                                  KEY_USR_SEARCH | KEY_USR_SETATTR;

struct KeyringRef {
  key_serial_t id;
  const char* name;
};

/// The keyrings to use, the preferred one first. The persistent keyring is linked into this
/// process's own keyring: that makes the process its possessor, which searching it requires,
/// and the link goes away with the process. Asking for it also restarts its expiry timer.
std::vector<KeyringRef> keyrings(KeyringCredentialStore::Keyring choice) {
  std::vector<KeyringRef> out;
  if (choice == KeyringCredentialStore::Keyring::Persistent) {
    long id = keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING);
    if (id >= 0) out.push_back({static_cast<key_serial_t>(id), "persistent keyring"});
  }
  out.push_back({KEY_SPEC_USER_KEYRING, "user keyring"});
  return out;
}

}  // namespace

std::string KeyringCredentialStore::key_description(std::string_view user) {
  return fmt::format("{}:{}", kCredentialService, user);
}

std::expected<void, std::string> KeyringCredentialStore::set_secret(std::string_view user,
                                                                    std::string_view secret) {
  const std::string description = key_description(user);
  const KeyringRef target = keyrings(keyring_).front();
  // Adding a key whose description already exists in the keyring updates it in place.
  key_serial_t key = add_key("user", description.c_str(), secret.data(), secret.size(), target.id);
  if (key < 0) {
    return std::unexpected(fmt::format("cannot store {} in the {}: {}", description, target.name,
                                       text::system_text(errno)));
  }
  if (keyctl_setperm(key, kOwnerOnly) < 0) {
    const int err = errno;
    keyctl_unlink(key, target.id);
    return std::unexpected(fmt::format("cannot set the permissions of {} in the {}: {}",
                                       description, target.name, text::system_text(err)));
  }
  return {};
}

std::expected<std::string, std::string> KeyringCredentialStore::get_secret(std::string_view user) {
  const std::string description = key_description(user);
  for (const KeyringRef& keyring : keyrings(keyring_)) {
    long key = keyctl_search(keyring.id, "user", description.c_str(), 0);
    if (key < 0) {
      if (errno == ENOKEY) continue;
      return std::unexpected(fmt::format("cannot search the {} for {}: {}", keyring.name,
                                         description, text::system_text(errno)));
    }
    void* buffer = nullptr;
    int length = keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
    if (length < 0) {
      return std::unexpected(fmt::format("cannot read {} from the {}: {}", description,
                                         keyring.name, text::system_text(errno)));
    }
    std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    explicit_bzero(buffer, static_cast<std::size_t>(length));
    std::free(buffer);
    return secret;
  }
  return std::unexpected(
      fmt::format("no {} entry in the kernel keyring: {}", description, text::system_text(ENOKEY)));
}

}  // namespace velmo
