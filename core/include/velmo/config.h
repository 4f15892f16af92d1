#pragma once
/// The TOML configuration file (by default ~/.config/velmo/config.toml).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmo/credentials.h"
#include "velmo/error.h"

namespace velmo {

enum class BrokerType { Dxtrade, Ibkr };

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  /// Plain-text DXtrade login as found in the file; Config::load always returns them absent
  /// (they are moved into the credential store).
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  bool operator==(const HotkeyBinding&) const = default;
};

/// The `[trading]` table: the fat-finger limits every order from a front end is checked
/// against before it is sent, and where the audit log of trading actions goes. An absent limit
/// is no limit.
struct TradingConfig {
  /// The most shares (units) one order may have; inclusive.
  std::optional<double> max_order_quantity;
  /// The most one order may be worth, quantity times price; inclusive.
  std::optional<double> max_order_notional;
  /// The largest fraction a limit price may lie away from the last quote (0.05: 5 %).
  std::optional<double> max_price_deviation;
  /// In place of $XDG_STATE_HOME/velmo/audit.jsonl.
  std::optional<std::string> audit_log;
  bool operator==(const TradingConfig&) const = default;
};

/// The six bindings used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

/// $HOME/.config/velmo/config.toml, or Error::Config "Cannot determine home directory".
std::expected<std::filesystem::path, Error> default_config_path();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;
  /// Absent when the file has no `[trading]` table (a rewrite of the file then writes none).
  std::optional<TradingConfig> trading;
  /// The file it was read from (empty for a configuration built in code), for messages that
  /// tell the trader what to change in it. Not a setting: not compared, never written.
  std::filesystem::path file;

  /// Reads and parses the file (the default path when none is given) and moves a plain-text
  /// DXtrade login into `store` (a lone username or password too, replacing that entry, with
  /// a line on standard error that says so). Unknown keys and a plain http:// base_url off
  /// this machine are warned about on standard error. Only reading and parsing can fail; a login
  /// that stays in the file (the store refused it) or a password in a file other users can read is
  /// warned about with a "[config]" line on standard error.
  static std::expected<Config, Error> load(const std::optional<std::filesystem::path>& path,
                                           CredentialStore& store = default_credential_store());
  bool operator==(const Config& other) const {
    return broker == other.broker && account == other.account && tui == other.tui &&
           hotkeys == other.hotkeys && theme == other.theme && trading == other.trading;
  }
};

}  // namespace velmo
