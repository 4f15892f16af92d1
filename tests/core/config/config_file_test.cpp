// The text written back after a migration, and the crash-safe replacement of the file.

#include <gtest/gtest.h>

#include <string>

#include "config/file.h"
#include "config/writer.h"
#include "memory_credential_store.h"
#include "test_support.h"
#include "velmo/config.h"

namespace velmo {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

struct RoundTripCase {
  const char* name;
  Config config;
};

Config make(auto change) {
  Config c;
  c.broker.base_url = "https://dx.example/path?q=1";
  change(c);
  return c;
}

const RoundTripCase kRoundTrips[] = {
    {"Defaults", make([](Config&) {})},
    {"EveryOptionalKey", make([](Config& c) {
       c.broker.broker_type = BrokerType::Ibkr;
       c.broker.gateway_address = "127.0.0.1:4002";
       c.broker.client_id = -7;
       c.account.id = "U1";
       c.account.allow_live = true;
       c.tui.refresh_ms = 9007199254740993ULL;  // beyond a double's exact range
       c.tui.debug_log = "/var/log/velmo \"debug\".log";
       c.theme = "dunkel\xc3\xa4\n\ttabs \\ and \"quotes\"";
       c.hotkeys = {{"Ctrl+\"", "limit_buy", 0.1, -0.05},
                    {"X", "close_half", std::nullopt, 1e-9},
                    {"Y", "limit_sell", 1.0, 0.30000000000000004},
                    {"Z", "limit_sell", 1e300, -5e-324}};
     })},
    {"EmptyHotkeys", make([](Config& c) { c.hotkeys.clear(); })},
    {"TradingLimits", make([](Config& c) {
       c.trading = TradingConfig{1e-9, 123456.789, 0.05, "/home/t/audit \"x\"\u00e4.jsonl"};
     })},
    {"EmptyTradingWithoutHotkeys", make([](Config& c) {
       c.trading = TradingConfig{};
       c.hotkeys.clear();
     })},
    {"ThemeWithEmptyHotkeys", make([](Config& c) {
       c.theme = "dark";
       c.hotkeys.clear();
     })},
};

class ConfigRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ConfigRoundTrip, WrittenTextLoadsBackUnchanged) {
  TempDir dir;
  auto path = dir / "config.toml";
  auto text = serialize_config(GetParam().config);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  ASSERT_TRUE(write_config_file(path, *text).has_value());
  MemoryCredentialStore store;
  auto loaded = Config::load(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string() << "\n" << *text;
  EXPECT_EQ(*loaded, GetParam().config) << *text;
}

INSTANTIATE_TEST_SUITE_P(Configs, ConfigRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigWriter, KeysFollowDeclarationOrderAndLoginIsNeverWritten) {
  Config c = make([](Config& c) {
    c.broker.gateway_address = "g";
    c.broker.client_id = 1;
    c.broker.username = "trader";
    c.broker.password = "pw";
  });
  const auto serialized = serialize_config(c);
  ASSERT_TRUE(serialized.has_value()) << serialized.error().to_string();
  const std::string& text = *serialized;
  EXPECT_EQ(text.find("trader"), std::string::npos);
  EXPECT_EQ(text.find("pw"), std::string::npos);
  auto at = [&](const char* key) { return text.find(key); };
  EXPECT_LT(at("[broker]"), at("broker_type"));
  EXPECT_LT(at("broker_type"), at("base_url"));
  EXPECT_LT(at("base_url"), at("gateway_address"));
  EXPECT_LT(at("gateway_address"), at("client_id"));
  EXPECT_LT(at("client_id"), at("[account]"));
  EXPECT_LT(at("[account]"), at("[tui]"));
  EXPECT_LT(at("[tui]"), at("[[hotkeys]]"));
  EXPECT_EQ(at("[trading]"), std::string::npos) << "a table the configuration lacks";
}

TEST(ConfigWriter, TradingKeysAreWrittenOnlyWhenSet) {
  Config c = make([](Config& c) { c.trading = TradingConfig{.max_order_notional = 5000.0}; });
  const auto text = serialize_config(c);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  const auto table = text->find("\n[trading]\n");
  ASSERT_NE(table, std::string::npos) << *text;
  EXPECT_EQ(text->substr(table), "\n[trading]\nmax_order_notional = 5000.0\n");
}

TEST(ConfigWriter, FloatsAreWrittenInTheirShortestExactForm) {
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.05"}, {1.0, "1.0"},     {2.0, "2.0"},       {-0.05, "-0.05"},
      {0.1, "0.1"},   {1e-9, "1e-09"},  {1e20, "1e+20"},    {123456.789, "123456.789"},
      {0.3, "0.3"},   {100.0, "100.0"}, {5e-324, "5e-324"},
  };
  for (const auto& [value, shown] : cases) {
    Config c = make([&](Config& c) { c.hotkeys = {{"K", "a", value, value}}; });
    auto text = serialize_config(c);
    ASSERT_TRUE(text.has_value()) << text.error().to_string();
    EXPECT_NE(text->find(std::string("\nquantity = ") + shown + "\n"), std::string::npos)
        << value << " in\n"
        << *text;
    EXPECT_NE(text->find(std::string("\nprice_offset = ") + shown + "\n"), std::string::npos)
        << *text;
  }
}

TEST(ConfigWriter, RefreshBeyondTomlIntegersIsASerializeError) {
  Config c = make([](Config& c) { c.tui.refresh_ms = 1ULL << 63; });
  auto text = serialize_config(c);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().to_string().starts_with("config error: Failed to serialize config: "));
}

TEST(ConfigFileWrite, CreatesMissingFoldersAndRestrictsTheMode) {
  TempDir dir;
  auto path = dir / "a/b/config.toml";
  ASSERT_TRUE(write_config_file(path, "x = 1\n").has_value());
  EXPECT_EQ(read_file(path), "x = 1\n");
  EXPECT_EQ(test::file_mode(path), 0600u);
}

TEST(ConfigFileWrite, ReplacesAWorldReadableFileWithAPrivateOne) {
  TempDir dir;
  auto path = dir / "config.toml";
  write_file(path, "old text that is longer than the new one\n");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(write_config_file(path, "new\n").has_value());
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(test::file_mode(path), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "a temporary file was left behind";
}

TEST(ConfigFileWrite, ALinkKeepsPointingAtTheRewrittenFile) {
  TempDir dir;
  auto real = dir / "real/config.toml";
  auto link = dir / "config.toml";
  write_file(real, "old\n");
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(write_config_file(link, "new\n").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new\n");
}

TEST(ConfigFileWrite, FailureLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "config.toml";
  std::filesystem::create_directory(target);  // a folder cannot be replaced by a file
  auto written = write_config_file(target, "new\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(),
            Error::config("Failed to write " + target.string() + ": Is a directory"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "a temporary file was left behind";
}

TEST(ConfigFileWrite, ParentThatIsAFileCannotBeCreated) {
  TempDir dir;
  write_file(dir / "blocker", "");
  auto written = write_config_file(dir / "blocker/config.toml", "new\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().to_string().starts_with(
      "config error: Failed to create config directory " + (dir / "blocker").string() + ": "))
      << written.error().to_string();
}

}  // namespace
}  // namespace velmo
