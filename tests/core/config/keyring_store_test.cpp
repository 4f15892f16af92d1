// The kernel keyring store. CTest runs this binary only inside a fresh user namespace, whose
// keyrings are its own; run directly in the machine's first namespace every test skips.

#include "credentials/keyring_store.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"
#include "velmo/config.h"

namespace velmo {
namespace {

using Keyring = KeyringCredentialStore::Keyring;

// Gives -1 where the kernel has no persistent keyrings. The uid -1 stands for the caller's own,
// and the kernel also links the keyring into the process keyring, so this process possesses what
// is in it.
key_serial_t persistent_keyring() {
  return static_cast<key_serial_t>(
      keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING));
}

/// The key described `description` in `keyring`, or -1.
key_serial_t find_key(key_serial_t keyring, const std::string& description) {
  return static_cast<key_serial_t>(keyctl_search(keyring, "user", description.c_str(), 0));
}

/// Reads `user` with a new store in a child process that has a fresh anonymous session keyring
/// (nothing linked into it, as under cron or a service) and returns whether it got `expected`.
bool child_with_fresh_session_reads(const std::string& user, const std::string& expected) {
  pid_t pid = ::fork();
  // The child must leave through _exit: returning would run the remaining tests a second time, and
  // a normal exit would flush buffers copied from the parent.
  if (pid == 0) {
    // A null name makes a new anonymous session keyring in place of the one inherited through
    // fork. Without this step the secret might be found through the parent's session and the check
    // would prove nothing.
    if (keyctl_join_session_keyring(nullptr) < 0) ::_exit(2);
    KeyringCredentialStore store;
    auto secret = store.get_secret(user);
    ::_exit(secret && *secret == expected ? 0 : 1);
  }
  if (pid < 0) return false;
  // Bounded: a child stuck in the keyring is killed and reported.
  constexpr auto kLimit = std::chrono::seconds(30);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  pid_t done = 0;
  // WNOHANG gives 0 while the child runs, its pid once it has ended and -1 on failure. The last
  // two both end the loop, so the final return compares with pid.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child reading the keyring had not ended after " << kLimit.count()
                    << " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KeyringStore : public ::testing::TestWithParam<Keyring> {
 protected:
  void SetUp() override {
    // This check comes before the clearing, because the keyctl_clear calls below would otherwise
    // wipe the real user's keyrings. A skip in SetUp also keeps the test body from running.
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
    key_serial_t persistent = persistent_keyring();
    if (persistent >= 0) keyctl_clear(persistent);
    keyctl_clear(KEY_SPEC_USER_KEYRING);
  }
};

// One entry is rewritten for each value, so a read must return the newest one byte for byte:
// quotes and trailing newline, two-byte UTF-8 letters, and a length of 4096 bytes.
TEST_P(KeyringStore, ReadsBackWhatItStored) {
  KeyringCredentialStore store(GetParam());
  const std::string secrets[] = {"trader", "pa ss:word \"x\"\n", "gr\xc3\xbc\xc3\x9f",
                                 std::string(4096, 'k')};
  for (const std::string& secret : secrets) {
    ASSERT_TRUE(store.set_secret("password", secret).has_value());
    EXPECT_EQ(store.get_secret("password").value_or("<error>"), secret);
  }
}

TEST_P(KeyringStore, OverwritingKeepsOneEntry) {
  KeyringCredentialStore store(GetParam());
  ASSERT_TRUE(store.set_secret("username", "first").has_value());
  ASSERT_TRUE(store.set_secret("username", "second").has_value());
  EXPECT_EQ(store.get_secret("username").value_or("<error>"), "second");
  // Unlinking the one key found must leave none behind.
  key_serial_t keyring =
      GetParam() == Keyring::Persistent ? persistent_keyring() : KEY_SPEC_USER_KEYRING;
  key_serial_t key = find_key(keyring, "velmo:username");
  ASSERT_GE(key, 0);
  ASSERT_EQ(keyctl_unlink(key, keyring), 0);
  EXPECT_LT(find_key(keyring, "velmo:username"), 0);
}

TEST_P(KeyringStore, MissingEntrySaysWhatAndWhy) {
  KeyringCredentialStore store(GetParam());
  auto secret = store.get_secret("nobody");
  ASSERT_FALSE(secret.has_value());
  EXPECT_NE(secret.error().find("velmo:nobody"), std::string::npos) << secret.error();
  // This is the system's text for ENOKEY, so the kernel's reason has to reach the message beside
  // the entry's name.
  EXPECT_NE(secret.error().find("Required key not available"), std::string::npos) << secret.error();
}

TEST_P(KeyringStore, EntriesAreForTheOwningUserOnly) {
  KeyringCredentialStore store(GetParam());
  ASSERT_TRUE(store.set_secret("password", "pw").has_value());
  key_serial_t keyring =
      GetParam() == Keyring::Persistent ? persistent_keyring() : KEY_SPEC_USER_KEYRING;
  key_serial_t key = find_key(keyring, "velmo:password");
  ASSERT_GE(key, 0);
  char* description = nullptr;
  ASSERT_GE(keyctl_describe_alloc(key, &description), 0);
  // "type;uid;gid;perm;description", perm in hex.
  std::string text(description);
  std::free(description);
  std::size_t start = 0;
  // Skips type, uid and gid. With user;1000;1000;2f2f0000;velmo:password, start moves from 0 to 5,
  // 10 and 15, and the text up to the next semicolon is 2f2f0000.
  for (int field = 0; field < 3; ++field) start = text.find(';', start) + 1;
  const unsigned long perm =
      std::stoul(text.substr(start, text.find(';', start) - start), nullptr, 16);
  // View, read, write, search and setattr for the possessor (top byte 2f) and for the owning uid
  // (next byte 2f). The comparison is exact, so a link right or a single group or other bit fails
  // the test.
  const unsigned long rights = KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH |
                               KEY_POS_SETATTR | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE |
                               KEY_USR_SEARCH | KEY_USR_SETATTR;
  EXPECT_EQ(perm, rights) << text;
}

TEST_P(KeyringStore, ReadableWithoutTheSessionKeyringLeadingToIt) {
  KeyringCredentialStore store(GetParam());
  ASSERT_TRUE(store.set_secret("username", "trader").has_value());
  // The child builds its store with no argument whatever the parameter, so the User run also needs
  // the default store to find entries in the user keyring.
  EXPECT_TRUE(child_with_fresh_session_reads("username", "trader"));
}

INSTANTIATE_TEST_SUITE_P(Keyrings, KeyringStore,
                         ::testing::Values(Keyring::Persistent, Keyring::User),
                         [](const auto& info) {
                           return std::string(info.param == Keyring::Persistent ? "Persistent"
                                                                                : "User");
                         });

// Reuses the namespace check and the clearing, but its tests run once each through TEST_F and have
// no parameter, so they must not call GetParam.
class KeyringStorePlacement : public KeyringStore {};

TEST_F(KeyringStorePlacement, WritesIntoThePersistentKeyringWhenThereIsOne) {
  if (persistent_keyring() < 0) GTEST_SKIP() << "this kernel has no persistent keyrings";
  KeyringCredentialStore store;
  ASSERT_TRUE(store.set_secret("username", "trader").has_value());
  EXPECT_GE(find_key(persistent_keyring(), "velmo:username"), 0);
  EXPECT_LT(find_key(KEY_SPEC_USER_KEYRING, "velmo:username"), 0);
}

TEST_F(KeyringStorePlacement, FindsEntriesLeftInTheUserKeyring) {
  KeyringCredentialStore user_only(Keyring::User);
  ASSERT_TRUE(user_only.set_secret("password", "old").has_value());
  KeyringCredentialStore store;
  // SetUp emptied the persistent keyring, so only a fallback to the user keyring can supply this
  // value.
  EXPECT_EQ(store.get_secret("password").value_or("<error>"), "old");
}

TEST_F(KeyringStorePlacement, ConfigLoadMovesTheLoginIntoTheKernel) {
  test::TempDir dir;
  auto path = dir / "config.toml";
  test::write_file(
      path, "[broker]\nbase_url = \"https://u\"\nusername = \"trader\"\npassword = \"pw\"\n");
  KeyringCredentialStore store;
  auto config = Config::load(path, store);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  // The file must have lost the user name; the two children then show that both values can be read
  // from the kernel without this process's session.
  EXPECT_EQ(test::read_file(path).find("trader"), std::string::npos);
  EXPECT_TRUE(child_with_fresh_session_reads("username", "trader"));
  EXPECT_TRUE(child_with_fresh_session_reads("password", "pw"));
}

}  // namespace
}  // namespace velmo
