// velmo-tui on a pseudo-terminal against a simulator in the test's process: its configuration
// under a scratch HOME, the environment it runs with (short test timings, a UTF-8 locale, a
// terminal type ncurses knows), and the screen read back with the clock masked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "terminal_run.h"
#include "test_support.h"

namespace velmo::test {

class TuiSetup {
 public:
  /// `broker_lines`: the [broker] table's lines after its header; `extra`: more of the file.
  TuiSetup(const std::string& broker_lines, const std::string& extra) {
    write_config(broker_lines, extra);
  }
  void write_config(const std::string& broker_lines, const std::string& extra) {
    write_file(config_path(), "[broker]\n" + broker_lines + extra);
  }
  std::filesystem::path config_path() const { return home_.path() / ".config/velmo/config.toml"; }
  std::filesystem::path state_dir() const { return home_.path() / "state"; }
  const std::filesystem::path& home() const { return home_.path(); }

  ExecArgs exec(std::vector<std::string> extra_env = {},
                std::vector<std::string> extra_args = {}) const {
    std::vector<std::string> env{"HOME=" + home_.path().string(),
                                 "XDG_STATE_HOME=" + state_dir().string(),
                                 "PATH=/usr/bin:/bin",
                                 "TERM=xterm-256color",
                                 "LANG=C.UTF-8",
                                 "LC_ALL=C.UTF-8",
                                 "TZ=UTC",
                                 "VELMO_TEST_TIMINGS=300",
                                 "VELMO_TEST_BACKOFF_MS=100"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{VELMO_TUI_PATH, "-c", config_path().string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return ExecArgs(argv, env);
  }

 private:
  TempDir home_;
};

/// The screen's text with every clock ("12:34:56") shown as "hh:mm:ss".
inline std::string masked(const VirtualTerminal& screen) {
  static const std::regex clock("\\d\\d:\\d\\d:\\d\\d");
  return std::regex_replace(screen.text(), clock, "hh:mm:ss");
}

/// The masked screen's rows, with a local server's port shown as "port" too.
inline std::vector<std::string> masked_rows(const VirtualTerminal& screen) {
  static const std::regex port("127\\.0\\.0\\.1:\\d+");
  std::vector<std::string> rows;
  std::istringstream lines(std::regex_replace(masked(screen), port, "127.0.0.1:port"));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

/// A pane's title line as drawn `width` wide: a rule with the title in it.
inline std::string rule(const std::string& title, int width) {
  std::string line = "\u2500" + title;
  for (int i = 1 + static_cast<int>(title.size()); i < width; ++i) line += "\u2500";
  return line;
}

inline bool screen_has(const VirtualTerminal& screen, const std::string& text) {
  return screen.text().find(text) != std::string::npos;
}

/// Waits until the screen shows `text`; the screen and what went wrong in the failure message.
inline ::testing::AssertionResult shows(TerminalRun& run, const std::string& text) {
  if (run.wait_for([&](const VirtualTerminal& s) { return screen_has(s, text); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the screen never showed \"" << text << "\" within " << kTerminalWait.count() << " s:\n"
         << run.screen().text();
}

}  // namespace velmo::test
