/*
 * Turns the arguments into AppOptions with CLI11 and then lays the given account and client id
 * over a loaded Config, whose path the same options carry.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include "version.h"

namespace velmo::tui {

std::variant<AppOptions, int> parse_options(int argc, const char* const* argv) {
  CLI::App app{"Velmont Trader keyboard terminal", "velmo-tui"};
  app.set_version_flag("-V,--version", std::string{"velmo-tui "} + velmo::cli::kVersionText,
                       "Print version");
  AppOptions options;
  // The callbacks write into `options` by reference while parse runs. One whose option is absent
  // is not called, so its field stays nullopt.
  app.add_option_function<std::string>(
         "-c,--config", [&options](const std::string& path) { options.config = path; },
         "Path to config file")
      ->type_name("CONFIG");
  app.add_option_function<std::string>(
         "--account", [&options](const std::string& id) { options.account = id; },
         "Use this account instead of [account] id of the config file")
      ->type_name("ID");
  app.add_option_function<std::int32_t>(
         "--client-id", [&options](const std::int32_t& id) { options.client_id = id; },
         "Connect to TWS/Gateway with this client id instead of [broker] client_id")
      ->type_name("N");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version succeed; every other failure is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return options;
}

void apply_overrides(const AppOptions& options, Config& config) {
  // Only an option that was given replaces the file's value; otherwise that value, or its absence,
  // stands.
  if (options.account) config.account.id = options.account;
  if (options.client_id) config.broker.client_id = options.client_id;
}

}  // namespace velmo::tui
