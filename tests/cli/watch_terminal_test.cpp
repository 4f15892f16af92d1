// velmo-cli watch as a user sees it. On a pseudo-terminal whose screen is read back through
// libvterm: a long report is cut to the screen with "… N more", the status line never wraps,
// and a gateway that goes silent shows "no data since" until the watch reconnects. With outputs
// that go away: a pipe whose reader closes, a full disk, a terminal that hangs up (SIGHUP).
// The program runs against the simulated gateway in this process, with short timings.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <tws/message_ids.h>
#include <unistd.h>
#include <velmo/sim/sim_gateway.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "terminal_run.h"
#include "test_support.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using test::ExecArgs;
using test::kTerminalWait;
using test::TerminalRun;
using test::VirtualTerminal;
using test::wait_exit;
using ::testing::HasSubstr;

sim::Scenario gateway_scenario(int extra_positions = 0) {
  auto scenario = sim::load_scenario(IBKR_TEST_DATA_DIR "/paper_accounts.json");
  EXPECT_TRUE(scenario) << scenario.error();
  if (!scenario) return sim::Scenario{};
  EXPECT_FALSE(scenario->positions.empty());
  if (scenario->positions.empty()) return *scenario;
  const sim::PositionSpec model = scenario->positions.front();
  for (int i = 0; i < extra_positions; ++i) {
    sim::PositionSpec more = model;
    more.contract.symbol = "SYM" + std::to_string(i);
    more.position = "10";
    scenario->positions.push_back(more);
  }
  return *scenario;
}

/// The configuration file of an IB watch on `port`, and the program's arguments.
class WatchSetup {
 public:
  explicit WatchSetup(std::uint16_t port, std::string report = "positions") {
    test::write_file(dir_ / "config.toml",
                     "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1\"\n"
                     "gateway_address = \"127.0.0.1:" +
                         std::to_string(port) + "\"\n");
    args_ = {"-c", (dir_ / "config.toml").string(), "watch", std::move(report)};
  }
  ExecArgs exec() const {
    std::vector<std::string> argv{VELMO_CLI_PATH};
    argv.insert(argv.end(), args_.begin(), args_.end());
    return ExecArgs(argv, test::inherited_environment({"VELMO_TEST_TIMINGS=300"}));
  }
  const std::vector<std::string>& args() const { return args_; }
  std::string err_path() const { return (dir_ / "err.txt").string(); }
  std::string err() const { return test::read_file(dir_ / "err.txt"); }

 private:
  test::TempDir dir_;
  std::vector<std::string> args_;
};

bool has_row(const VirtualTerminal& screen, const std::function<bool(const std::string&)>& test) {
  for (const auto& row : screen.rows()) {
    if (test(row)) return true;
  }
  return false;
}

TEST(WatchTerminal, ALongReportIsCutToTheScreenAndTheStatusLineNeverWraps) {
  // The scenario's 2 open positions and 20 more: 24 report lines on a screen of 12 rows.
  auto gateway = sim::SimGateway::start(gateway_scenario(20));
  ASSERT_TRUE(gateway) << gateway.error();
  WatchSetup setup((*gateway)->port());
  constexpr int kRows = 12;
  constexpr int kCols = 50;
  TerminalRun run(setup.exec(), kRows, kCols, setup.err_path());
  ASSERT_TRUE(run.started());
  const bool drawn = run.wait_for([](const VirtualTerminal& screen) {
    return has_row(screen, [](const std::string& r) { return r.starts_with("Last update "); });
  });
  ASSERT_TRUE(drawn) << run.screen().text() << setup.err();
  // A link notice longer than the screen is wide.
  (*gateway)->play({"notice", std::nullopt, "", 1100,
                    "Connectivity between IB and Trader Workstation has been lost."});
  const bool noticed = run.wait_for([](const VirtualTerminal& screen) {
    return has_row(screen, [](const std::string& r) { return r.find("TWS 1100") != r.npos; });
  });
  const auto rows = run.screen().rows();
  ASSERT_TRUE(noticed) << run.screen().text() << setup.err();
  // The header stays on top (nothing scrolled away), the rows that fit follow, then the count
  // of the rest, an empty line and the status line cut at the screen's edge.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(rows[0].starts_with("Symbol")) << run.screen().text();
  EXPECT_TRUE(rows[1].starts_with("-----")) << run.screen().text();
  EXPECT_TRUE(rows[7].starts_with("SYM3 ")) << run.screen().text();
  EXPECT_EQ(rows[8], "\u2026 16 more") << run.screen().text();
  EXPECT_EQ(rows[9], "");
  EXPECT_TRUE(std::regex_match(
      rows[10], std::regex("Last update \\d\\d:\\d\\d:\\d\\d \\| TWS 1100: Connectivity betw")))
      << rows[10];
  EXPECT_EQ(rows[11], "") << "the status line wrapped:\n" << run.screen().text();

  // A taller window is filled at once, without waiting for the next change.
  run.resize(16, kCols);
  const bool refitted = run.wait_for(
      [](const VirtualTerminal& screen) { return screen.row(12) == "\u2026 12 more"; });
  EXPECT_TRUE(refitted) << run.screen().text();
  EXPECT_TRUE(run.screen().row(0).starts_with("Symbol")) << run.screen().text();
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(kTerminalWait), 0);
}

TEST(WatchTerminal, AGatewayThatGoesSilentShowsNoDataSinceUntilTheWatchReconnects) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();
  WatchSetup setup((*gateway)->port(), "accounts");
  TerminalRun run(setup.exec(), 24, 100, setup.err_path());
  ASSERT_TRUE(run.started());
  const auto status_row = [](const VirtualTerminal& screen) {
    for (const auto& row : screen.rows()) {
      if (row.starts_with("Last update ")) return row;
    }
    return std::string();
  };
  ASSERT_TRUE(run.wait_for([&](const VirtualTerminal& s) { return !status_row(s).empty(); }))
      << run.screen().text() << setup.err();
  // The gateway stops answering anything and keeps the socket open: after 300 ms without a
  // message the watch asks for the time, unanswered.
  (*gateway)->set_fault(sim::Fault::go_silent);
  const std::regex silent(
      "Last update \\d\\d:\\d\\d:\\d\\d \\| no data since \\d\\d:\\d\\d:\\d\\d");
  const bool shown = run.wait_for(
      [&](const VirtualTerminal& s) { return std::regex_match(status_row(s), silent); });
  const bool probed = (*gateway)->wait_for_received(tws::out::kReqCurrentTime, kTerminalWait);
  // The connection is given up; reconnects fail (the silent gateway ends their handshake in a
  // time-out) until it answers again.
  const bool lost = run.wait_for([&](const VirtualTerminal& s) {
    return status_row(s).find("reconnect") != std::string::npos;
  });
  (*gateway)->set_fault(sim::Fault::none);
  const bool back = run.wait_for([&](const VirtualTerminal& s) {
    const auto row = status_row(s);
    return std::regex_match(row, std::regex("Last update \\d\\d:\\d\\d:\\d\\d"));
  });
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(kTerminalWait), 0);
  const std::string err = setup.err();
  EXPECT_TRUE(shown) << run.screen().text() << err;
  EXPECT_TRUE(probed && lost && back) << run.screen().text() << err;
  EXPECT_THAT(err, HasSubstr("[watch] connection lost: connection closed: the gateway sent "
                             "nothing for 0.3 s and did not answer a current-time request "
                             "within 0.3 s\n"));
  EXPECT_THAT(err, HasSubstr("[watch] reconnected\n"));
}

// The terminal window is closed while the watch runs: the hang-up ends it as Ctrl-C does, and
// it lets go of its connection (and its client id).
TEST(WatchTerminal, AClosedTerminalEndsTheWatch) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();
  WatchSetup setup((*gateway)->port());
  TerminalRun run(setup.exec(), 24, 80, setup.err_path());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for([](const VirtualTerminal& screen) {
    return has_row(screen, [](const std::string& r) { return r.starts_with("Last update "); });
  })) << run.screen().text()
      << setup.err();
  run.hang_up();
  EXPECT_EQ(run.wait(kTerminalWait), 0) << setup.err();
  EXPECT_TRUE((*gateway)->wait_for_open_connections(0, kTerminalWait));
}

// The output goes away while nothing changes: the watch ends within a few seconds, says why,
// and lets go of its connection (and client id). A terminal that hangs up sends SIGHUP, which
// ends the watch as Ctrl-C does.
TEST(WatchOutput, EndsWhenItsOutputIsGoneOrCannotBeWritten) {
  auto gateway = sim::SimGateway::start(gateway_scenario());
  ASSERT_TRUE(gateway) << gateway.error();

  {
    SCOPED_TRACE("a pipe whose reader closes it");
    WatchSetup setup((*gateway)->port());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const ExecArgs exec = setup.exec();
    const int err =
        ::open(setup.err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(exec.argv[0], exec.argv.data(), exec.env.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err);
    // The first version is read, then the reader goes away; nothing changes after that.
    pollfd p{out[0], POLLIN, 0};
    const bool readable = ::poll(&p, 1, static_cast<int>(kTerminalWait / 1ms)) == 1;
    ::close(out[0]);
    const auto status = wait_exit(pid, kTerminalWait);
    if (!status) {
      ::kill(pid, SIGKILL);
      (void)wait_exit(pid, kTerminalWait);
    }
    EXPECT_TRUE(readable);
    EXPECT_EQ(status, 1) << setup.err();
    EXPECT_THAT(setup.err(), HasSubstr("[watch] standard output is gone: its reader closed it or "
                                       "the terminal hung up\n"));
  }
  {
    SCOPED_TRACE("a full disk");
    WatchSetup setup((*gateway)->port());
    const auto r =
        test::run_process("/bin/sh",
                          {"-c", "exec \"$0\" \"$@\" >/dev/full", VELMO_CLI_PATH, setup.args()[0],
                           setup.args()[1], setup.args()[2], setup.args()[3]},
                          test::inherited_environment({"VELMO_TEST_TIMINGS=300"}), kTerminalWait);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Failed to write the report to standard output: No space left on "
                                 "device\n"));
  }
  {
    SCOPED_TRACE("SIGHUP");
    WatchSetup setup((*gateway)->port());
    test::ChildProcess child(
        {VELMO_CLI_PATH, setup.args()[0], setup.args()[1], setup.args()[2], setup.args()[3]},
        test::inherited_environment({"VELMO_TEST_TIMINGS=300"}));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.read_line(kTerminalWait).has_value()) << child.err();
    child.signal(SIGHUP);
    EXPECT_EQ(child.wait(kTerminalWait), 0) << child.err();
  }
  // Every run let go of its connection.
  EXPECT_TRUE((*gateway)->wait_for_open_connections(0, kTerminalWait));
}

}  // namespace
}  // namespace velmo
