// velmo-tui: one screen to watch an account on either broker and act on it with single keys.
// Exit status: 0 when quit (q, Ctrl-C, SIGINT, SIGTERM, SIGHUP); 1 for a configuration that
// cannot be used or a connection that failed for good; 2 for a command line that does not
// parse.

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app.h"
#include "debug_log.h"
#include "options.h"
#include "signals.h"
#include "test_timings.h"
#include "trading/audit_log.h"
#include "velmo/config.h"
#include "velmo/connect.h"
#include "velmo/debug.h"

namespace {

/// A test hook like VELMO_TEST_TIMINGS: VELMO_TEST_BACKOFF_MS=<ms> makes the reconnect pauses
/// <ms>, 2 <ms>, 4 <ms> ... so that a test sees a reconnect in well under a second. Users never
/// set it.
std::optional<std::chrono::milliseconds> test_backoff() {
  const char* value = std::getenv("VELMO_TEST_BACKOFF_MS");
  if (value == nullptr) return std::nullopt;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

int run(const velmo::tui::AppOptions& options) {
  auto config = velmo::Config::load(options.config);
  if (!config) {
    std::cerr << "Error loading config: " << velmo::printable(config.error().to_string()) << '\n';
    return 1;
  }
  velmo::tui::apply_overrides(options, *config);
  auto hotkeys = velmo::tui::make_hotkeys(config->hotkeys);
  if (!hotkeys) {
    std::cerr << "velmo-tui: " << velmo::printable(hotkeys.error()) << '\n';
    return 1;
  }
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    std::cerr << "velmo-tui: standard input and output must be a terminal\n";
    return 1;
  }
  std::optional<velmo::tui::DebugLog> debug_log;
  if (const auto& path = config->tui.debug_log) {
    auto opened = velmo::tui::DebugLog::open(*path);
    if (!opened) {
      std::cerr << "velmo-tui: " << velmo::printable(opened.error()) << '\n';
      return 1;
    }
    debug_log.emplace(std::move(*opened));
  }

  velmo::tui::AppSettings settings;
  settings.hotkeys = std::move(*hotkeys);
  settings.theme = velmo::tui::choose_theme(config->theme, std::getenv("NO_COLOR") != nullptr);
  if (auto unit = test_backoff()) settings.link.backoff_unit = *unit;
  settings.audit_path = velmo::cli::trading::audit_log_path(config->trading);
  velmo::ConnectBounds bounds;
  if (const char* test_timings = std::getenv("VELMO_TEST_TIMINGS")) {
    bounds = velmo::cli::parse_test_timings(test_timings).value_or(bounds);
  }
  const velmo::Config connect_config = *config;
  settings.config = std::move(*config);

  auto inbox = std::make_shared<velmo::tui::Inbox>();
  velmo::tui::catch_signals(inbox->wake_fd());
  // Diagnostics never reach the screen's terminal: the debug log, else the message log.
  if (debug_log) {
    velmo::set_diagnostic_sink([log = &*debug_log](std::string_view line) { log->write(line); });
  } else {
    std::weak_ptr<velmo::tui::Inbox> to = inbox;
    velmo::set_diagnostic_sink([to](std::string_view line) {
      if (auto inbox = to.lock()) inbox->post(velmo::tui::Diagnostic{std::string(line)});
    });
  }
  int status = 0;
  std::optional<std::string> failure;
  bool threads_ended = true;
  {
    // Whatever writes to standard error meanwhile (a library, a stray print) lands in the
    // debug log or nowhere, never on the screen.
    velmo::tui::StderrAside aside(debug_log ? debug_log->fd() : -1);
    velmo::tui::App app(std::move(settings), inbox);
    status = app.run([connect_config, bounds](const velmo::ConnectObserver& observer) {
      return velmo::connect(connect_config, bounds, observer);
    });
    failure = app.failure();
    threads_ended = app.threads_ended();
    aside.restore();
  }
  velmo::set_diagnostic_sink(nullptr);
  if (failure) std::cerr << *failure << '\n';
  if (!threads_ended) {
    // A connect or a broker call still runs past its bound: the process ends here rather than
    // tear down what that thread may still touch.
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = velmo::tui::parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  // Before initscr, or the box lines show as letters.
  std::setlocale(LC_ALL, "");
  return run(std::get<velmo::tui::AppOptions>(parsed));
}
