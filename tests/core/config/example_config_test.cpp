// config.example.toml at the top of the tree is what users copy: it must load as the defaults,
// and each commented-out key, once uncommented, must land in the field it documents.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "memory_credential_store.h"
#include "test_support.h"
#include "velmo/config.h"

namespace velmo {
namespace {

const std::string kExample = test::read_file(VELMO_SOURCE_DIR "/config.example.toml");

TEST(ExampleConfig, LoadsAsTheDefaults) {
  ASSERT_FALSE(kExample.empty());
  test::TempDir dir;
  test::write_file(dir / "config.toml", kExample);
  MemoryCredentialStore store;
  auto config = Config::load(dir / "config.toml", store);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();

  Config expected;
  expected.broker.base_url = "https://dxtrade.example.com";
  EXPECT_EQ(*config, expected);
}

TEST(ExampleConfig, EveryCommentedKeyLandsInItsField) {
  // Uncomment "# key = value" lines of the DXtrade part (the Interactive Brokers variant at the
  // end repeats [broker] and is checked by hand).
  const std::string main_part = kExample.substr(0, kExample.find("# For Interactive Brokers"));
  // The optional [trading] table is commented out whole, its header too.
  const std::string text = std::regex_replace(
      main_part, std::regex{R"(^# ([a-z_]+ = |\[trading\]$))", std::regex::multiline}, "$1");
  test::TempDir dir;
  test::write_file(dir / "config.toml", text);
  MemoryCredentialStore store;
  auto config = Config::load(dir / "config.toml", store);
  ASSERT_TRUE(config.has_value()) << config.error().to_string() << "\n" << text;

  EXPECT_EQ(config->theme, "dark");
  EXPECT_EQ(config->broker.gateway_address, "127.0.0.1:4002");
  EXPECT_EQ(config->broker.client_id, 2001);
  EXPECT_EQ(config->account.id, "PA-1001");
  EXPECT_EQ(config->tui.debug_log, "/tmp/velmo.log");
  EXPECT_EQ(config->trading,
            (TradingConfig{1000.0, 50000.0, 0.05, "/home/trader/velmo-audit.jsonl"}));
  EXPECT_EQ(store.get_secret("username").value_or("<none>"), "trader@example.com");
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), "change-me");
}

}  // namespace
}  // namespace velmo
