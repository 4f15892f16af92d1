#include "config/writer.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "config/file.h"

namespace velmo {
namespace {

/// "key = value" with the value quoted and escaped by the TOML writer.
class TomlText {
 public:
  template <class T>
  void line(std::string_view key, const T& value) {
    out_ << key << " = " << toml::value<T>(value) << '\n';
  }
  /// The shortest text that reads back as the same double ("0.05", not 0.050000000000000003),
  /// with a fraction so that it stays a TOML float ("1.0"); inf and nan are TOML's own words.
  void line(std::string_view key, double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    out_ << key << " = " << text << '\n';
  }
  template <class T>
  void line(std::string_view key, const std::optional<T>& value) {
    if (value) line(key, *value);
  }
  void header(std::string_view name) {
    if (out_.tellp() > 0) out_ << '\n';
    out_ << name << '\n';
  }
  void raw(std::string_view text) { out_ << text; }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

std::expected<std::string, Error> serialize_config(const Config& config) {
  if (config.tui.refresh_ms >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(configuration_error(
        fmt::format("Failed to serialize config: refresh_ms {} does not fit a TOML integer",
                    config.tui.refresh_ms)));
  }
  try {
    TomlText t;
    // Top-level keys go before the first table header, or TOML would file them under it.
    t.line("theme", config.theme);
    if (config.hotkeys.empty()) t.raw("hotkeys = []\n");

    t.header("[broker]");
    t.line("broker_type",
           std::string(config.broker.broker_type == BrokerType::Ibkr ? "ibkr" : "dxtrade"));
    t.line("base_url", config.broker.base_url);
    t.line("gateway_address", config.broker.gateway_address);
    if (config.broker.client_id) t.line("client_id", std::int64_t{*config.broker.client_id});

    t.header("[account]");
    t.line("id", config.account.id);
    t.line("allow_live", config.account.allow_live);

    t.header("[tui]");
    t.line("refresh_ms", static_cast<std::int64_t>(config.tui.refresh_ms));
    t.line("debug_log", config.tui.debug_log);

    for (const HotkeyBinding& binding : config.hotkeys) {
      t.header("[[hotkeys]]");
      t.line("key", binding.key);
      t.line("action", binding.action);
      t.line("quantity", binding.quantity);
      t.line("price_offset", binding.price_offset);
    }

    if (config.trading) {
      t.header("[trading]");
      t.line("max_order_quantity", config.trading->max_order_quantity);
      t.line("max_order_notional", config.trading->max_order_notional);
      t.line("max_price_deviation", config.trading->max_price_deviation);
      t.line("audit_log", config.trading->audit_log);
    }
    return t.str();
  } catch (const std::exception& e) {
    return std::unexpected(
        configuration_error(fmt::format("Failed to serialize config: {}", e.what())));
  }
}

}  // namespace velmo
