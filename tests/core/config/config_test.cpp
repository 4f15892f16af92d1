// Config::load: defaults, schema errors, file errors, and moving a plain-text login into the
// credential store.

#include "velmo/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/file.h"
#include "memory_credential_store.h"
#include "test_support.h"

namespace velmo {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The default bindings written out, so that a changed default fails here instead of changing
// the expectations along with it.
const std::vector<HotkeyBinding> kDefaultHotkeys = {
    {"Shift+!", "limit_buy", 1.0, std::nullopt},
    {"Shift+@", "limit_buy", 2.0, std::nullopt},
    {"Alt+1", "limit_sell", 1.0, 0.05},
    {"Alt+2", "limit_sell", 2.0, 0.05},
    {"Shift+C", "close_half", std::nullopt, std::nullopt},
    {"Shift+X", "close_position", std::nullopt, std::nullopt},
};

TEST(DefaultHotkeys, AreTheSixBindingsInOrder) { EXPECT_EQ(default_hotkeys(), kDefaultHotkeys); }

/// A configuration with every default, written out, and the given base URL.
Config with_base_url(const std::string& url) {
  Config config;
  config.broker.base_url = url;
  config.hotkeys = kDefaultHotkeys;
  return config;
}

class ConfigLoad : public ::testing::Test {
 protected:
  std::expected<Config, Error> load(const std::string& text) {
    write_file(path, text);
    return Config::load(path, store);
  }

  TempDir dir;
  std::filesystem::path path = dir / "config.toml";
  MemoryCredentialStore store;
};

struct LoadCase {
  const char* name;
  const char* text;
  Config expected;
};

Config every_key() {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.base_url = "https://dx.example";
  c.broker.gateway_address = "10.0.0.5:4001";
  c.broker.client_id = 17;
  c.account.id = "U1234567";
  c.account.allow_live = true;
  c.tui.refresh_ms = 250;
  c.tui.debug_log = "/tmp/velmo.log";
  c.hotkeys = {{"F1", "limit_buy", 10.0, 0.25},
               {"F2", "close_position", std::nullopt, std::nullopt}};
  c.theme = "solarized";
  return c;
}

Config with(Config c, auto change) {
  change(c);
  return c;
}

const LoadCase kLoadCases[] = {
    {"OnlyBaseUrlGivesEveryDefault", "[broker]\nbase_url = \"https://dx.example\"\n",
     with_base_url("https://dx.example")},
    {"EveryKey", R"(theme = "solarized"
[broker]
broker_type = "ibkr"
base_url = "https://dx.example"
gateway_address = "10.0.0.5:4001"
client_id = 17
[account]
id = "U1234567"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "/tmp/velmo.log"
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 10.0
price_offset = 0.25
[[hotkeys]]
key = "F2"
action = "close_position"
)",
     every_key()},
    {"EmptyHotkeysStayEmpty", "hotkeys = []\n[broker]\nbase_url = \"https://u\"\n",
     with(with_base_url("https://u"), [](Config& c) { c.hotkeys.clear(); })},
    {"UnknownKeysAreIgnored",
     "colour = 1\n[broker]\nbase_url = \"https://u\"\nretries = 3\n[account]\nnick = \"x\"\n"
     "[extra]\na = 1\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nrepeat = true\n",
     with(with_base_url("https://u"),
          [](Config& c) { c.hotkeys = {{"K", "a", std::nullopt, std::nullopt}}; })},
    {"IntegerQuantityReadsAsFloat",
     "[broker]\nbase_url = \"https://u\"\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nquantity = 3\n",
     with(with_base_url("https://u"),
          [](Config& c) { c.hotkeys = {{"K", "a", 3.0, std::nullopt}}; })},
    {"ClientIdAtLowerBound", "[broker]\nbase_url = \"https://u\"\nclient_id = -2147483648\n",
     with(with_base_url("https://u"), [](Config& c) { c.broker.client_id = -2147483647 - 1; })},
    {"ClientIdAtUpperBound", "[broker]\nbase_url = \"https://u\"\nclient_id = 2147483647\n",
     with(with_base_url("https://u"), [](Config& c) { c.broker.client_id = 2147483647; })},
    {"RefreshZero", "[broker]\nbase_url = \"https://u\"\n[tui]\nrefresh_ms = 0\n",
     with(with_base_url("https://u"), [](Config& c) { c.tui.refresh_ms = 0; })},
    {"EmptyTablesGiveDefaults", "[broker]\nbase_url = \"https://u\"\n[account]\n[tui]\n",
     with_base_url("https://u")},
    {"TradingLimitsIntegersAndFloats",
     "[broker]\nbase_url = \"https://u\"\n[trading]\nmax_order_quantity = 500\n"
     "max_order_notional = 25000.5\nmax_price_deviation = 0.05\n"
     "audit_log = \"/var/lib/trader/audit.jsonl\"\n",
     with(with_base_url("https://u"),
          [](Config& c) {
            c.trading = TradingConfig{500.0, 25000.5, 0.05, "/var/lib/trader/audit.jsonl"};
          })},
    {"TradingAfterHotkeysAndTiny",
     "[broker]\nbase_url = \"https://u\"\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\n"
     "[trading]\nmax_price_deviation = 1e-300\n",
     with(with_base_url("https://u"),
          [](Config& c) {
            c.hotkeys = {{"K", "a", std::nullopt, std::nullopt}};
            c.trading = TradingConfig{.max_price_deviation = 1e-300};
          })},
    // An empty table is a table: no limits, but a rewrite keeps it.
    {"EmptyTradingTable", "[broker]\nbase_url = \"https://u\"\n[trading]\n",
     with(with_base_url("https://u"), [](Config& c) { c.trading = TradingConfig{}; })},
};

class ConfigLoadCases : public ConfigLoad, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoadCases, MapsTheFileOntoTheRecords) {
  auto config = load(GetParam().text);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(*config, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigLoadCases, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// What Config::load printed on standard error, "{}" in `lines` standing for the file's path.
std::string expected_lines(const std::vector<std::string>& lines, const std::string& file) {
  std::string out;
  for (std::string line : lines) {
    for (std::size_t at; (at = line.find("{}")) != std::string::npos;) line.replace(at, 2, file);
    out += line + "\n";
  }
  return out;
}

struct UnknownKeyCase {
  const char* name;
  const char* text;
  std::vector<std::string> warnings;
};

const UnknownKeyCase kUnknownKeyCases[] = {
    {"TypoInBroker",
     "[broker]\nbase_url = \"https://dx.example\"\nbrokr_type = \"ibkr\"\n",
     {"warning: unknown key brokr_type in [broker] of {}, ignored"}},
    {"OnePerTableInFileOrder",
     "colour = 1\n[broker]\nbase_url = \"https://dx.example\"\nretries = 3\n[account]\n"
     "nick = \"x\"\n[extra]\na = 1\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nrepeat = true\n",
     {"warning: unknown key colour at the top of {}, ignored",
      "warning: unknown key retries in [broker] of {}, ignored",
      "warning: unknown key nick in [account] of {}, ignored",
      "warning: unknown table [extra] in {}, ignored",
      "warning: unknown key repeat in [[hotkeys]] of {}, ignored"}},
    {"TuiAndSubTable",
     "[broker]\nbase_url = \"https://dx.example\"\n[tui]\nrefreshms = 5\n[broker.extra]\nb = 2\n",
     {"warning: unknown key refreshms in [tui] of {}, ignored",
      "warning: unknown key extra in [broker] of {}, ignored"}},
    {"QuotedKeyShownQuoted",
     "[broker]\nbase_url = \"https://dx.example\"\n\"base url\" = \"x\"\n",
     {"warning: unknown key 'base url' in [broker] of {}, ignored"}},
    {"ArrayOfUnknownTables",
     "[broker]\nbase_url = \"https://dx.example\"\n[[macros]]\nkey = \"K\"\n",
     {"warning: unknown table [[macros]] in {}, ignored"}},
    {"EveryKnownKeyIsQuiet",
     "theme = \"t\"\n[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://dx.example\"\n"
     "gateway_address = \"127.0.0.1:4002\"\nclient_id = 1\n[account]\nid = \"A\"\n"
     "allow_live = false\n[tui]\nrefresh_ms = 1\ndebug_log = \"l\"\n[[hotkeys]]\nkey = \"K\"\n"
     "action = \"a\"\nquantity = 1.0\nprice_offset = 0.5\n[trading]\nmax_order_quantity = 1\n"
     "max_order_notional = 2\nmax_price_deviation = 0.1\naudit_log = \"/a.jsonl\"\n",
     {}},
    {"TypoInTrading",
     "[broker]\nbase_url = \"https://dx.example\"\n[trading]\nmax_order_qty = 5\n"
     "max_order_quantity = 5\n",
     {"warning: unknown key max_order_qty in [trading] of {}, ignored"}},
};

class ConfigUnknownKeys : public ConfigLoad,
                          public ::testing::WithParamInterface<UnknownKeyCase> {};

TEST_P(ConfigUnknownKeys, EachIsWarnedAboutOnceAndIgnored) {
  ::testing::internal::CaptureStderr();
  auto config = load(GetParam().text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(err, expected_lines(GetParam().warnings, path.string()));
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigUnknownKeys, ::testing::ValuesIn(kUnknownKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLoad, UnknownKeysAreNotWarnedAboutWhenTheFileIsRefused) {
  ::testing::internal::CaptureStderr();
  auto config = load("[broker]\nbrokr_type = \"ibkr\"\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(err, "");
}

struct BaseUrlCase {
  const char* url;
  /// The problem named after "invalid value ... for key `broker.base_url`: ", or "" when the
  /// address is accepted.
  std::string problem;
  /// An accepted address that sends the password in clear prints this warning ("{}": the
  /// file), or nothing.
  std::string warning = "";
};

const std::string kClearText =
    "warning: base_url {} in [broker] of {} is plain http: the password would travel "
    "unencrypted to {}; use https://";

const BaseUrlCase kBaseUrlCases[] = {
    {"https://dx.example", ""},
    {"https://dx.example/dx/", ""},
    {"HTTPS://dx.example:8443/path?q=1", ""},
    {"https://[2001:db8::1]:443", ""},
    {"http://127.0.0.1:8080", ""},
    {"http://127.9.8.7", ""},
    {"http://localhost:3000/", ""},
    {"http://LOCALHOST", ""},
    {"http://[::1]:9000", ""},
    {"http://dx.example", "", "dx.example"},
    {"http://10.0.0.5:8080/dx", "", "10.0.0.5"},
    {"http://128.0.0.1", "", "128.0.0.1"},
    {"http://localhost.evil.example", "", "localhost.evil.example"},
    {"http://[2001:db8::1]", "", "[2001:db8::1]"},
    {"dx.example", "it has no scheme; write the whole address, like https://dx.example"},
    {"", "it is empty; write the platform's address, like https://trade.example.com"},
    {"ftp://dx.example", "the scheme is ftp; the platform is reached over https://"},
    {"https://", "it names no host"},
    {"https:///path", "it names no host"},
    {"https://:443", "it names no host"},
    {"https://dx example.com", "the host holds a space or a character no host name has"},
    {"https://dx.example:99999", "the port 99999 is not a number from 1 to 65535"},
    {"https://dx.example:0", "the port 0 is not a number from 1 to 65535"},
    {"https://dx.example:http", "the port http is not a number from 1 to 65535"},
    {"https://[2001:db8::zz]", "the host [2001:db8::zz] is not an IPv6 address"},
    {"https://[::1", "the host [::1 is not an IPv6 address"},
};

class ConfigBaseUrl : public ConfigLoad, public ::testing::WithParamInterface<BaseUrlCase> {};

TEST_P(ConfigBaseUrl, IsAnAddressWithSchemeAndHost) {
  const BaseUrlCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  auto config = load(std::string("[broker]\nbase_url = \"") + c.url + "\"\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (c.problem.empty()) {
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(config->broker.base_url, c.url);
    std::string expected;
    if (!c.warning.empty()) {
      expected = kClearText + "\n";
      for (const std::string& part : {std::string(c.url), path.string(), c.warning}) {
        expected.replace(expected.find("{}"), 2, part);
      }
    }
    EXPECT_EQ(err, expected);
    return;
  }
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().to_string(),
            "config error: Failed to parse " + path.string() + ": invalid value \"" + c.url +
                "\" for key `broker.base_url`: " + c.problem + " at line 2, column 12");
}

INSTANTIATE_TEST_SUITE_P(Addresses, ConfigBaseUrl, ::testing::ValuesIn(kBaseUrlCases));

TEST_F(ConfigLoad, BaseUrlWithALoginIsRefusedWithoutShowingIt) {
  auto config = load("[broker]\nbase_url = \"https://trader:hunter22@dx.example\"\n");
  ASSERT_FALSE(config.has_value());
  const std::string text = config.error().to_string();
  EXPECT_EQ(text, "config error: Failed to parse " + path.string() +
                      ": invalid value for key `broker.base_url`: it holds a user name or "
                      "password (before the @); keep the login in username and password of "
                      "[broker] instead at line 2, column 12");
  EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
}

// The Interactive Brokers back end reaches TWS at gateway_address; base_url is only the name
// it shows, so any text does.
TEST_F(ConfigLoad, BaseUrlOfTheIbkrBackEndIsNotAnAddress) {
  ::testing::internal::CaptureStderr();
  auto config = load("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws\"\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->broker.base_url, "tws");
}

struct RejectCase {
  const char* name;
  const char* text;
  /// Texts the reader's description must contain (the key, the bad value).
  std::vector<std::string> mentions;
};

const RejectCase kRejectCases[] = {
    {"MissingBaseUrl", "[broker]\nbroker_type = \"dxtrade\"\n", {"missing field `base_url`"}},
    {"MissingBroker", "[account]\nid = \"a\"\n", {"missing field `broker`"}},
    {"UpperCaseBrokerType",
     "[broker]\nbase_url = \"https://u\"\nbroker_type = \"IBKR\"\n",
     {"broker_type", "IBKR"}},
    {"ClientIdAboveI32",
     "[broker]\nbase_url = \"https://u\"\nclient_id = 2147483648\n",
     {"client_id", "2147483648"}},
    {"ClientIdBelowI32",
     "[broker]\nbase_url = \"https://u\"\nclient_id = -2147483649\n",
     {"client_id", "-2147483649"}},
    {"NegativeRefresh",
     "[broker]\nbase_url = \"https://u\"\n[tui]\nrefresh_ms = -1\n",
     {"refresh_ms", "-1"}},
    {"BaseUrlNotText", "[broker]\nbase_url = 5\n", {"base_url", "integer", "5"}},
    {"AllowLiveNotBoolean",
     "[broker]\nbase_url = \"https://u\"\n[account]\nallow_live = \"yes\"\n",
     {"allow_live", "yes"}},
    {"ClientIdFloat",
     "[broker]\nbase_url = \"https://u\"\nclient_id = 1.5\n",
     {"client_id", "1.5"}},
    {"BrokerNotATable", "broker = \"dxtrade\"\n", {"broker", "dxtrade"}},
    {"TradingNotATable", "trading = 5\n[broker]\nbase_url = \"https://u\"\n", {"trading", "5"}},
    {"HotkeyWithoutAction",
     "[broker]\nbase_url = \"https://u\"\n[[hotkeys]]\nkey = \"K\"\n",
     {"missing field `action`"}},
    {"HotkeysNotTables", "hotkeys = [1, 2]\n[broker]\nbase_url = \"https://u\"\n", {"hotkeys"}},
    {"SyntaxError", "[broker\nbase_url = \"https://u\"\n", {"line 1"}},
    {"DuplicateKey",
     "[broker]\nbase_url = \"https://u\"\nbase_url = \"v\"\n",
     {"base_url", "line 3"}},
};

struct TradingRejectCase {
  const char* name;
  /// The lines of the [trading] table, which starts on line 3.
  const char* lines;
  /// The whole description after "Failed to parse FILE: ".
  const char* description;
};

const TradingRejectCase kTradingRejects[] = {
    {"ZeroQuantity", "max_order_quantity = 0",
     "invalid value integer 0 for key `trading.max_order_quantity`, expected a finite number "
     "greater than 0 at line 4, column 22"},
    {"NegativeNotional", "max_order_notional = -1.5",
     "invalid value floating-point -1.5 for key `trading.max_order_notional`, expected a finite "
     "number greater than 0 at line 4, column 22"},
    {"NegativeZeroDeviation", "max_price_deviation = -0.0",
     "invalid value floating-point -0.0 for key `trading.max_price_deviation`, expected a finite "
     "number greater than 0 at line 4, column 23"},
    {"InfiniteQuantity", "max_order_quantity = inf",
     "invalid value floating-point inf for key `trading.max_order_quantity`, expected a finite "
     "number greater than 0 at line 4, column 22"},
    {"NanNotional", "max_order_notional = nan",
     "invalid value floating-point nan for key `trading.max_order_notional`, expected a finite "
     "number greater than 0 at line 4, column 22"},
    {"QuantityAsText", "max_order_quantity = \"100\"",
     "invalid type: string '100', expected a number for key `trading.max_order_quantity` at "
     "line 4, column 22"},
    {"DeviationAsBoolean", "max_price_deviation = true",
     "invalid type: boolean true, expected a number for key `trading.max_price_deviation` at "
     "line 4, column 23"},
    {"AuditLogAsNumber", "audit_log = 1",
     "invalid type: integer 1, expected a string for key `trading.audit_log` at line 4, column "
     "13"},
    {"AuditLogRelative", "audit_log = \"logs/audit.jsonl\"",
     "invalid value \"logs/audit.jsonl\" for key `trading.audit_log`: it is not an absolute "
     "path (`~` is not expanded); write the whole path, like /home/trader/velmo-audit.jsonl at "
     "line 4, column 13"},
    {"AuditLogUnderTilde", "audit_log = \"~/audit.jsonl\"",
     "invalid value \"~/audit.jsonl\" for key `trading.audit_log`: it is not an absolute path "
     "(`~` is not expanded); write the whole path, like /home/trader/velmo-audit.jsonl at line "
     "4, column 13"},
    {"AuditLogEmpty", "audit_log = \"\"",
     "invalid value \"\" for key `trading.audit_log`: it is not an absolute path (`~` is not "
     "expanded); write the whole path, like /home/trader/velmo-audit.jsonl at line 4, column "
     "13"},
    // The first fault is the one named, also when a later key is wrong too.
    {"FirstFaultNamed", "max_order_quantity = 10\nmax_order_notional = 0\nmax_price_deviation = -1",
     "invalid value integer 0 for key `trading.max_order_notional`, expected a finite number "
     "greater than 0 at line 5, column 22"},
};

class ConfigTradingRejects : public ConfigLoad,
                             public ::testing::WithParamInterface<TradingRejectCase> {};

TEST_P(ConfigTradingRejects, NameTheKeyAndTheValue) {
  auto config = load(std::string("[broker]\nbase_url = \"https://u\"\n[trading]\n") +
                     GetParam().lines + "\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().is<Error::Config>());
  EXPECT_EQ(config.error().to_string(),
            "config error: Failed to parse " + path.string() + ": " + GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Tables, ConfigTradingRejects, ::testing::ValuesIn(kTradingRejects),
                         [](const auto& info) { return std::string(info.param.name); });

class ConfigRejectCases : public ConfigLoad, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ConfigRejectCases, FailsWithTheReadersDescription) {
  auto config = load(GetParam().text);
  ASSERT_FALSE(config.has_value());
  const Error& e = config.error();
  EXPECT_TRUE(e.is<Error::Config>());
  const std::string prefix = "config error: Failed to parse " + path.string() + ": ";
  ASSERT_TRUE(e.to_string().starts_with(prefix)) << e.to_string();
  const std::string description = e.to_string().substr(prefix.size());
  for (const std::string& mention : GetParam().mentions) {
    EXPECT_NE(description.find(mention), std::string::npos)
        << "\"" << description << "\" does not mention " << mention;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigRejectCases, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SecretTypeCase {
  const char* name;
  const char* line;
  /// The description up to the position, which follows it.
  const char* description;
  /// A part of the value that must not be printed.
  const char* secret;
};

const SecretTypeCase kSecretTypeCases[] = {
    {"IntegerPassword", "password = 987654321",
     "invalid type: integer, expected a string for key `broker.password`", "987654321"},
    {"FloatPassword", "password = 98765.4321",
     "invalid type: floating-point, expected a string for key `broker.password`", "98765"},
    {"ArrayPassword", "password = [\"hunter22\"]",
     "invalid type: array, expected a string for key `broker.password`", "hunter22"},
    {"TablePassword", "password = { word = \"hunter22\" }",
     "invalid type: table, expected a string for key `broker.password`", "hunter22"},
    {"DatePassword", "password = 1987-06-05",
     "invalid type: date, expected a string for key `broker.password`", "1987"},
    {"BooleanUsername", "username = true",
     "invalid type: boolean, expected a string for key `broker.username`", "true"},
    {"IntegerUsername", "username = 424242",
     "invalid type: integer, expected a string for key `broker.username`", "424242"},
};

class ConfigSecretTypes : public ConfigLoad,
                          public ::testing::WithParamInterface<SecretTypeCase> {};

TEST_P(ConfigSecretTypes, NameTheKeyAndTypeButNeverTheValue) {
  const SecretTypeCase& c = GetParam();
  auto config = load(std::string("[broker]\nbase_url = \"https://u\"\n") + c.line + "\n");
  ASSERT_FALSE(config.has_value());
  const std::string text = config.error().to_string();
  EXPECT_TRUE(text.starts_with("config error: Failed to parse " + path.string() + ": " +
                               c.description + " at line 3"))
      << text;
  EXPECT_EQ(text.find(c.secret), std::string::npos) << "the value was printed: " << text;
}

INSTANTIATE_TEST_SUITE_P(Values, ConfigSecretTypes, ::testing::ValuesIn(kSecretTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLoad, MissingFileNamesThePathTwice) {
  auto missing = dir / "nope.toml";
  auto config = Config::load(missing, store);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), Error::config("Config file not found: " + missing.string() +
                                          ". Copy config.example.toml to " + missing.string()));
}

TEST_F(ConfigLoad, UnreadablePathIsAReadError) {
  auto config = Config::load(dir.path(), store);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(),
            Error::config("Failed to read " + dir.path().string() + ": Is a directory"));
}

// Only regular files are read: a named pipe would block the load until a writer came, and a
// device like /dev/zero would be read until memory ran out.
TEST_F(ConfigLoad, SpecialFilesAreRefusedWithoutReading) {
  const auto fifo = dir / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link_to_fifo = dir / "fifo-link.toml";
  std::filesystem::create_symlink(fifo, link_to_fifo);
  const auto link_to_zero = dir / "zero-link.toml";
  std::filesystem::create_symlink("/dev/zero", link_to_zero);

  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, "Is a named pipe, not a regular file"},
      {link_to_fifo, "Is a named pipe, not a regular file"},
      {"/dev/zero", "Is a character device, not a regular file"},
      {link_to_zero, "Is a character device, not a regular file"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& [special, reason] : cases) {
    auto config = Config::load(special, store);
    ASSERT_FALSE(config.has_value()) << special;
    EXPECT_EQ(config.error(), Error::config("Failed to read " + special.string() + ": " + reason));
  }
}

TEST_F(ConfigLoad, SizeIsCappedAtTheLimit) {
  // Padded with a comment to exactly the limit, the file loads; one byte more and it is refused.
  std::string text = "[broker]\nbase_url = \"https://u\"\n#";
  text.append(kMaxConfigBytes - text.size() - 1, 'x');
  text.push_back('\n');
  auto at_limit = load(text);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().to_string();
  EXPECT_EQ(at_limit->broker.base_url, "https://u");

  text.insert(text.size() - 1, "x");
  auto over = load(text);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), Error::config("Failed to read " + path.string() +
                                        ": File too large (more than 1 MiB)"));
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

/// `x = ` and a value nested `levels` deep: arrays, inline tables, or both in turn.
std::string nested_value(int levels, bool tables) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    const bool table = tables && i % 2 == 1;
    open += table ? "{a = " : "[";
    close.insert(0, table ? "}" : "]");
  }
  return "x = " + open + "1" + close + "\n";
}

struct NestingCase {
  const char* name;
  std::string text;
  /// Refused before the TOML reader sees it (it would recurse once per level).
  bool refused;
};

const std::string kBroker = "[broker]\nbase_url = \"https://dx.example\"\n";

const NestingCase kNestingCases[] = {
    // At the top level `x` is no table: its value's levels are all there is.
    {"Arrays64Deep", nested_value(64, false) + kBroker, false},
    {"Arrays65Deep", nested_value(65, false) + kBroker, true},
    {"ArraysAndInlineTables64Deep", nested_value(64, true) + kBroker, false},
    {"ArraysAndInlineTables65Deep", nested_value(65, true) + kBroker, true},
    // Below [broker] the table is one level more.
    {"Arrays64DeepInATable", kBroker + nested_value(64, false), true},
    {"ArraysHundredThousandDeep", kBroker + nested_value(100000, false), true},
    {"InlineTablesHundredThousandDeep", kBroker + repeated("a = {", 100000), true},
    {"DottedKey65Parts", kBroker + "x" + repeated(".x", 64) + " = 1\n", true},
    // The shapes the TOML reader itself does not bound: it runs out of stack on them.
    {"DottedKeyHundredThousandParts", "x" + repeated(".x", 100000) + " = 1\n" + kBroker, true},
    {"TableHeaderHundredThousandParts", kBroker + "[x" + repeated(".x", 100000) + "]\n", true},
    {"DottedKey64Parts", kBroker + "x" + repeated(".x", 63) + " = 1\n", false},
    {"TableHeader65Parts", kBroker + "[x" + repeated(".x", 64) + "]\n", true},
    {"ArrayOfTablesHeader65Parts", kBroker + "[[x" + repeated(".x", 64) + "]]\n", true},
    // The depths add up: a header 40 deep with a value 30 deep below it.
    {"HeaderAndValueTogether",
     kBroker + "[x" + repeated(".x", 39) + "]\n" + nested_value(30, false), true},
    {"DottedKeyInsideInlineTables",
     "x = " + repeated("{a = ", 29) + "{b" + repeated(".b", 40) + " = 1}" + repeated("}", 29) +
         "\n" + kBroker,
     true},
    // Brackets in strings and comments open nothing.
    {"BracketsInComment", kBroker + "# " + repeated("[{", 100000) + "\n", false},
    {"BracketsInStrings",
     kBroker + "[tui]\ndebug_log = \"" + repeated("[{", 1000) + "\"\ntheme_x = '" +
         repeated("[", 1000) + "'\nnote = \"\"\"\n" + repeated("{\"[", 1000) + "\n\"\"\"\n",
     false},
    {"DotsInValuesAreNotKeys", kBroker + "x = [" + repeated("1.5, ", 100) + "{ a = 2.5 }]\n",
     false},
};

class ConfigNesting : public ConfigLoad, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(ConfigNesting, DeepTextIsRefusedBeforeTheTomlReader) {
  ::testing::internal::CaptureStderr();
  auto config = load(GetParam().text);
  ::testing::internal::GetCapturedStderr();
  if (!GetParam().refused) {
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    return;
  }
  ASSERT_FALSE(config.has_value());
  const std::string text = config.error().to_string();
  EXPECT_TRUE(text.starts_with("config error: Failed to parse " + path.string() +
                               ": tables and arrays nest more than 64 levels deep at line "))
      << text;
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigNesting, ::testing::ValuesIn(kNestingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLoad, InvalidUtf8IsAReadError) {
  auto config = load("[broker]\nbase_url = \"\xff\xfe\"\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().to_string().starts_with("config error: Failed to read " +
                                                     path.string() + ": "))
      << config.error().to_string();
}

/// Sets HOME for one test and puts the old value back.
class HomeOverride {
 public:
  explicit HomeOverride(const std::optional<std::string>& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeOverride() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(ConfigLoad, WithoutHomeAndPathTheHomeIsMissing) {
  // An empty HOME names no folder (joined, it would name one relative to the current folder).
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    HomeOverride home(value);
    auto config = Config::load(std::nullopt, store);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), Error::config("Cannot determine home directory"));
    EXPECT_EQ(default_config_path().error(), Error::config("Cannot determine home directory"));
  }
}

TEST_F(ConfigLoad, WithoutPathReadsTheFileUnderHome) {
  HomeOverride home(dir.path().string());
  write_file(dir / ".config/velmo/config.toml", "[broker]\nbase_url = \"https://from-home\"\n");
  const auto path = default_config_path();
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, dir / ".config/velmo/config.toml");
  auto config = Config::load(std::nullopt, store);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->broker.base_url, "https://from-home");
}

// ---- moving a plain-text login into the store ----

constexpr const char* kWithLogin = R"(# my settings
[broker]
base_url = "https://dx.example"
username = "trader"
password = "s3cr=t \"quoted\""
[account]
id = "ACC-1"
)";

void expect_store_empty(CredentialStore& store) {
  EXPECT_FALSE(store.get_secret("username").has_value());
  EXPECT_FALSE(store.get_secret("password").has_value());
}

TEST_F(ConfigLoad, BothSecretsMoveIntoTheStoreAndOutOfTheFile) {
  auto config = load(kWithLogin);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_FALSE(config->broker.username.has_value());
  EXPECT_FALSE(config->broker.password.has_value());
  EXPECT_EQ(store.get_secret("username").value_or("<none>"), "trader");
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), "s3cr=t \"quoted\"");

  const std::string text = read_file(path);
  EXPECT_EQ(text.find("trader"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr=t"), std::string::npos) << text;
  toml::table written = toml::parse(text);
  EXPECT_FALSE(written["broker"]["username"]);
  EXPECT_FALSE(written["broker"]["password"]);
  ASSERT_TRUE(written["hotkeys"].as_array());
  EXPECT_EQ(written["hotkeys"].as_array()->size(), 6u);
  EXPECT_EQ(written["tui"]["refresh_ms"].value<std::int64_t>(), 100);
  EXPECT_EQ(written["account"]["allow_live"].value<bool>(), false);
  EXPECT_EQ(test::file_mode(path), 0600u);

  // The rewritten file reads back as the same configuration, with nothing left to move.
  MemoryCredentialStore second;
  auto again = Config::load(path, second);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, *config);
  expect_store_empty(second);
}

// The rewrite after the move writes [trading] back exactly when the file had one: a limit lost
// there would silently lift it, one made up would refuse orders nobody limited.
TEST_F(ConfigLoad, RewriteKeepsTheTradingTableOnlyWhenThereIsOne) {
  struct Case {
    const char* name;
    std::string trading_lines;
    std::optional<TradingConfig> expected;
  };
  const Case cases[] = {
      {"none", "", std::nullopt},
      {"empty", "[trading]\n", TradingConfig{}},
      {"every key",
       "[trading]\nmax_order_quantity = 250\nmax_order_notional = 0.1\n"
       "max_price_deviation = 0.30000000000000004\naudit_log = \"/srv/a \\\"b\\\".jsonl\"\n",
       TradingConfig{250.0, 0.1, 0.30000000000000004, "/srv/a \"b\".jsonl"}},
      {"one limit", "[trading]\nmax_order_notional = 1e6\n",
       TradingConfig{.max_order_notional = 1e6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore fresh;
    write_file(path, std::string(kWithLogin) + c.trading_lines);
    auto config = Config::load(path, fresh);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(config->trading, c.expected);
    ASSERT_TRUE(fresh.get_secret("password").has_value()) << "the login was not moved";

    const std::string text = read_file(path);
    ASSERT_EQ(text.find("s3cr=t"), std::string::npos) << "the file was not rewritten:\n" << text;
    const toml::table written = toml::parse(text);
    EXPECT_EQ(written.contains("trading"), c.expected.has_value()) << text;
    MemoryCredentialStore second;
    auto again = Config::load(path, second);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(again->trading, c.expected) << text;
  }
}

const std::string kMovedPassword =
    "the password in [broker] of {} was moved into the credential store (replacing the stored "
    "one) and removed from the file";
const std::string kMovedUsername =
    "the username in [broker] of {} was moved into the credential store (replacing the stored "
    "one) and removed from the file";

struct PartialLoginCase {
  const char* name;
  const char* login_lines;
  /// What the store holds afterwards; it held "old-user" and "old-pw" before.
  const char* stored_username;
  const char* stored_password;
  /// Standard error ("{}": the file).
  std::vector<std::string> lines;
};

const PartialLoginCase kPartialLogins[] = {
    {"LoneUsername", "username = \"trader\"\n", "trader", "old-pw", {kMovedUsername}},
    {"LonePassword", "password = \"hunter22\"\n", "old-user", "hunter22", {kMovedPassword}},
    {"EmptyPassword",
     "username = \"trader\"\npassword = \"\"\n",
     "trader",
     "old-pw",
     {kMovedUsername}},
    {"EmptyUsername",
     "username = \"\"\npassword = \"hunter22\"\n",
     "old-user",
     "hunter22",
     {kMovedPassword}},
};

class PartialLogin : public ConfigLoad, public ::testing::WithParamInterface<PartialLoginCase> {};

// A lone secret left in the file would stay in plain text for good: it is moved on its own.
TEST_P(PartialLogin, IsMovedOnItsOwnAndLeavesTheFile) {
  const PartialLoginCase& c = GetParam();
  ASSERT_TRUE(store.set_secret("username", "old-user").has_value());
  ASSERT_TRUE(store.set_secret("password", "old-pw").has_value());
  write_file(path, std::string("[broker]\nbase_url = \"https://u\"\n") + c.login_lines);
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ::testing::internal::CaptureStderr();
  auto config = Config::load(path, store);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(*config, with_base_url("https://u"));
  EXPECT_EQ(store.get_secret("username").value_or("<none>"), c.stored_username);
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), c.stored_password);
  EXPECT_EQ(err, expected_lines(c.lines, path.string()));
  EXPECT_EQ(err.find("hunter22"), std::string::npos) << "a secret was printed: " << err;

  const toml::table written = toml::parse(read_file(path));
  EXPECT_FALSE(written["broker"]["username"]);
  EXPECT_FALSE(written["broker"]["password"]);
  EXPECT_EQ(test::file_mode(path), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Logins, PartialLogin, ::testing::ValuesIn(kPartialLogins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLoad, EmptyLoginIsDroppedWithoutTouchingStoreOrFile) {
  const std::string text = "[broker]\nbase_url = \"https://u\"\nusername = \"\"\npassword = \"\"\n";
  ::testing::internal::CaptureStderr();
  auto config = load(text);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(*config, with_base_url("https://u"));
  expect_store_empty(store);
  EXPECT_EQ(read_file(path), text);
}

TEST_F(ConfigLoad, LonePasswordStaysInTheFileWhenTheStoreRefusesIt) {
  store.fail_writes(true);
  const std::string text = "[broker]\nbase_url = \"https://u\"\npassword = \"hunter22\"\n";
  write_file(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  ::testing::internal::CaptureStderr();
  auto config = Config::load(path, store);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_FALSE(config->broker.password.has_value());
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(err, "[config] warning: the login stays in plain text in " + path.string() +
                     ": Failed to save password to keyring: store refused the write\n");
}

TEST_F(ConfigLoad, StoreThatFailsToWriteLeavesTheFileUntouched) {
  store.fail_writes(true);
  auto config = load(kWithLogin);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_FALSE(config->broker.username.has_value());
  EXPECT_FALSE(config->broker.password.has_value());
  EXPECT_EQ(read_file(path), kWithLogin);

  // The plain text is still there, so the next load with a working store moves it.
  store.fail_writes(false);
  ASSERT_TRUE(Config::load(path, store).has_value());
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), "s3cr=t \"quoted\"");
  EXPECT_EQ(read_file(path).find("s3cr=t"), std::string::npos);
}

/// Accepts every write but does not give the same value back.
class UnfaithfulStore : public CredentialStore {
 public:
  enum class Fault { Forgets, Alters };
  explicit UnfaithfulStore(Fault fault) : fault_(fault) {}
  std::expected<void, std::string> set_secret(std::string_view user,
                                              std::string_view secret) override {
    if (fault_ == Fault::Alters) secrets_[std::string(user)] = std::string(secret.substr(0, 1));
    return {};
  }
  std::expected<std::string, std::string> get_secret(std::string_view user) override {
    auto it = secrets_.find(std::string(user));
    if (it == secrets_.end()) return std::unexpected(std::string("no entry"));
    return it->second;
  }

 private:
  Fault fault_;
  std::map<std::string, std::string> secrets_;
};

TEST_F(ConfigLoad, FileKeepsTheLoginUnlessTheStoreGivesItBack) {
  for (auto fault : {UnfaithfulStore::Fault::Forgets, UnfaithfulStore::Fault::Alters}) {
    write_file(path, kWithLogin);
    UnfaithfulStore unfaithful(fault);
    auto config = Config::load(path, unfaithful);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_FALSE(config->broker.password.has_value());
    EXPECT_EQ(read_file(path), kWithLogin);
  }
}

TEST_F(ConfigLoad, FileNamedWithInvalidUtf8IsTheOneRewritten) {
  // A name that is not UTF-8 must not send the rewrite to another file (the default one).
  HomeOverride home(dir.path().string());
  const auto default_file = dir / ".config/velmo/config.toml";
  const std::string default_text = "[broker]\nbase_url = \"https://from-home\"\n";
  write_file(default_file, default_text);
  const auto named = dir / "conf\xff\xfe.toml";
  write_file(named, kWithLogin);

  auto config = Config::load(named, store);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->broker.base_url, "https://dx.example");
  EXPECT_EQ(store.get_secret("password").value_or("<none>"), "s3cr=t \"quoted\"");
  const std::string rewritten = read_file(named);
  EXPECT_EQ(rewritten.find("s3cr=t"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("ACC-1"), std::string::npos) << rewritten;
  EXPECT_EQ(read_file(default_file), default_text);
}

// ---- warnings about a login left in plain text ----

struct PlainTextWarningCase {
  const char* name;
  const char* login_lines;
  unsigned mode;
  bool store_fails;
  /// The expected lines on standard error, "{}" standing for the file's path.
  std::vector<std::string> warnings;
};

const std::string kLoginKept =
    "[config] warning: the login stays in plain text in {}: Failed to save username to keyring: "
    "store refused the write";

std::string readable_by_others(const char* mode) {
  return std::string("[config] warning: {} holds a password and other users can read it (mode ") +
         mode + "); make it private with chmod 600";
}

const std::string kLonePasswordKept =
    "[config] warning: the login stays in plain text in {}: Failed to save password to keyring: "
    "store refused the write";

const char* const kLogin = "username = \"trader\"\npassword = \"hunter22\"\n";
const char* const kLonePassword = "password = \"hunter22\"\n";

const PlainTextWarningCase kPlainTextWarnings[] = {
    {"StoreFailsPrivateFile", kLogin, 0600, true, {kLoginKept}},
    {"StoreFailsReadableFile", kLogin, 0644, true, {kLoginKept, readable_by_others("644")}},
    {"MovedFromReadableFile", kLogin, 0644, false, {}},
    {"LonePasswordStoreFailsGroupReadable",
     kLonePassword,
     0640,
     true,
     {kLonePasswordKept, readable_by_others("640")}},
    {"LonePasswordStoreFailsOthersReadable",
     kLonePassword,
     0604,
     true,
     {kLonePasswordKept, readable_by_others("604")}},
    {"LonePasswordStoreFailsPrivate", kLonePassword, 0600, true, {kLonePasswordKept}},
    {"LonePasswordMovedFromReadableFile", kLonePassword, 0644, false, {kMovedPassword}},
    {"EmptyPasswordReadable", "username = \"\"\npassword = \"\"\n", 0644, false, {}},
};

class PlainTextWarning : public ConfigLoad,
                         public ::testing::WithParamInterface<PlainTextWarningCase> {};

TEST_P(PlainTextWarning, SaysWhereTheLoginStaysAndWhoCanReadIt) {
  const PlainTextWarningCase& c = GetParam();
  write_file(path, std::string("[broker]\nbase_url = \"https://u\"\n") + c.login_lines);
  std::filesystem::permissions(path, std::filesystem::perms(c.mode));
  store.fail_writes(c.store_fails);
  ::testing::internal::CaptureStderr();
  auto config = Config::load(path, store);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config.has_value()) << config.error().to_string();

  std::string expected;
  for (std::string line : c.warnings) {
    for (std::size_t at; (at = line.find("{}")) != std::string::npos;) {
      line.replace(at, 2, path.string());
    }
    expected += line + "\n";
  }
  EXPECT_EQ(err, expected);
  EXPECT_EQ(err.find("hunter22"), std::string::npos) << "a secret was printed: " << err;
}

INSTANTIATE_TEST_SUITE_P(Files, PlainTextWarning, ::testing::ValuesIn(kPlainTextWarnings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLoad, ReplacedProcessStoreReceivesTheLogin) {
  auto replacement = std::make_shared<MemoryCredentialStore>();
  set_default_credential_store(replacement);
  // Never fall through to the kernel keyring of whoever runs the tests.
  ASSERT_EQ(&default_credential_store(), replacement.get());
  write_file(path, kWithLogin);
  auto config = Config::load(path);
  set_default_credential_store(nullptr);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  auto entry = get_entry("username", *replacement);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->get_password().value_or("<none>"), "trader");
  EXPECT_FALSE(get_entry("", *replacement).has_value());
}

}  // namespace
}  // namespace velmo
