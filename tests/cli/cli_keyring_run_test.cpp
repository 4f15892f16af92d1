// Runs of velmo-cli that reach the credential store. CTest starts this binary only inside a
// fresh user namespace; run directly in the machine's first namespace every test skips.

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "credentials/keyring_store.h"
#include "test_support.h"

namespace velmo {
namespace {

// Gives each test its own temporary home, while the credential store is the real one of the user
// namespace the test runs in.
class CliKeyringRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() also keeps the test body from running, so no login is written to the
    // keyring of the user's normal session.
    if (!test::in_private_user_namespace()) {
      GTEST_SKIP() << "needs a private user namespace (CTest runs it under unshare)";
    }
  }
  test::RunResult run(const std::vector<std::string>& args) {
    return test::run_process(VELMO_CLI_PATH, args, {"HOME=" + home.path().string()});
  }
  test::TempDir home;
};

TEST_F(CliKeyringRun, PlainTextLoginMovesIntoTheKeyringBeforeConnecting) {
  auto path = home / ".config/velmo/config.toml";
  test::write_file(path,
                   "[broker]\nbase_url = \"http://127.0.0.1:1\"\nusername = \"trader\"\n"
                   "password = \"pw 1\"\n");
  test::RunResult r = run({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Connecting to http://127.0.0.1:1...\n")) << r.err;
  EXPECT_NE(r.err.find("Connection failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pw 1"), std::string::npos) << "a secret was printed: " << r.err;

  const std::string text = test::read_file(path);
  EXPECT_EQ(text.find("trader"), std::string::npos) << text;
  EXPECT_EQ(test::file_mode(path), 0600u);
  const toml::table written = toml::parse(text);
  ASSERT_TRUE(written["hotkeys"].as_array()) << text;
  EXPECT_EQ(written["hotkeys"].as_array()->size(), 6u);
  KeyringCredentialStore store;
  EXPECT_EQ(store.get_secret("username").value_or("<error>"), "trader");
  EXPECT_EQ(store.get_secret("password").value_or("<error>"), "pw 1");
}

TEST_F(CliKeyringRun, LoginTheKeyringRefusesStaysInTheFileWithOneWarning) {
  // The kernel refuses a "user" key larger than 32767 bytes: the username is stored, the
  // password is not, and the file must keep both.
  std::string password;
  while (password.size() <= 40000) password += "Pw-" + std::to_string(password.size()) + ";";
  auto path = home / ".config/velmo/config.toml";
  // The password is built from pieces such as "Pw-0;" and "Pw-5;" until it passes 40000 bytes,
  // well over the limit. Because the marker "Pw-" recurs throughout, the search below also catches
  // a password printed only in part.
  const std::string text =
      "[broker]\nbase_url = \"http://127.0.0.1:1\"\nusername = \"trader\"\n"
      "password = \"" +
      password + "\"\n";
  test::write_file(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0600));

  test::RunResult r = run({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string warning = "[config] warning: the login stays in plain text in " +
                              path.string() + ": Failed to save password to keyring: ";
  EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
  // The search starts behind the expected prefix, so the first "[config]" is not counted and a
  // second warning would be found.
  EXPECT_EQ(r.err.find("[config]", warning.size()), std::string::npos)
      << "one warning line: " << r.err;
  EXPECT_NE(r.err.find("Connecting to http://127.0.0.1:1...\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Pw-"), std::string::npos) << "a secret was printed";
  // The comparison is byte for byte: the username must stay although the keyring accepted it, and
  // no defaults may be added.
  EXPECT_EQ(test::read_file(path), text);
}

// After a reboot the keyring is empty: the run says to put the login back into this file, and
// a lone password put back (the username was kept) moves on its own and says so.
TEST_F(CliKeyringRun, EmptyKeyringNamesTheFileToPutTheLoginBackInto) {
  auto path = home / "dx.toml";
  test::write_file(path, "[broker]\nbase_url = \"http://127.0.0.1:1\"\n");
  test::RunResult r = run({"-c", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Connecting to http://127.0.0.1:1...\nConnection failed: config error: Failed "
            "to load username from keyring: no velmo:username entry in the kernel keyring: "
            "Required key not available; the credential store has no usable DXtrade login "
            "(the kernel keyring does not survive a reboot): put username and password "
            "back into [broker] of " +
                path.string() + " once more, and the next run moves them into the store\n");

  KeyringCredentialStore store;
  ASSERT_TRUE(store.set_secret("username", "trader").has_value());
  test::write_file(path, "[broker]\nbase_url = \"http://127.0.0.1:1\"\npassword = \"pw 2\"\n");
  r = run({"-c", path.string(), "status"});
  EXPECT_TRUE(r.err.starts_with("the password in [broker] of " + path.string() +
                                " was moved into the credential store (replacing the stored "
                                "one) and removed from the file\nConnecting to "))
      << r.err;
  EXPECT_EQ(r.err.find("pw 2"), std::string::npos) << "a secret was printed: " << r.err;
  EXPECT_EQ(test::read_file(path).find("pw 2"), std::string::npos);
  EXPECT_EQ(store.get_secret("password").value_or("<error>"), "pw 2");
  EXPECT_EQ(store.get_secret("username").value_or("<error>"), "trader");
}

}  // namespace
}  // namespace velmo
