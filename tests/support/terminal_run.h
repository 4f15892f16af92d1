// A program (velmo-cli, velmo-tui) on a pseudo-terminal, its screen read back through libvterm,
// keys typed in: the program as a user at a terminal sees it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmo::test {

using namespace std::chrono_literals;

/// Far past any of these runs' real time: only a hang reaches it.
inline constexpr auto kTerminalWait = std::chrono::seconds(20);

/// A screen of `rows` x `cols` cells that the program's bytes are played on.
class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  /// The text of one row (UTF-8), trailing blanks removed.
  std::string row(int r) const {
    std::string text(static_cast<std::size_t>(cols_) * 4, '\0');
    const VTermRect rect{r, r + 1, 0, cols_};
    text.resize(vterm_screen_get_text(screen_, text.data(), text.size(), rect));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> all;
    for (int r = 0; r < rows_; ++r) all.push_back(row(r));
    return all;
  }
  /// One cell with its attributes and colours.
  VTermScreenCell cell(int r, int c) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    return cell;
  }
  std::string text() const {
    std::string all;
    for (const auto& r : rows()) all += r + "\n";
    return all;
  }

 private:
  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

/// Argument and environment vectors ready for execve (built before a fork).
struct ExecArgs {
  ExecArgs(std::vector<std::string> argv_in, std::vector<std::string> env_in)
      : argv_text(std::move(argv_in)), env_text(std::move(env_in)) {
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
  }
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> env;
};

/// Waits for `pid` to end, at most `timeout`; its exit status (128 + signal), or nothing.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

/// A program on a pseudo-terminal of its own: standard input and output, and standard error
/// too unless `err_path` names a file for it (as `velmo-cli watch 2>log` does, so that the
/// screen holds only the watch).
class TerminalRun {
 public:
  TerminalRun(const ExecArgs& exec, int rows, int cols, const std::string& err_path)
      : terminal_(rows, cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (!err_path.empty()) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
      }
      ::execve(exec.argv[0], exec.argv.data(), exec.env.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(pid_, kTerminalWait);
    }
    hang_up();
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  /// Plays what the program writes on the screen until `done(screen)` holds, at most kTerminalWait.
  bool wait_for(const std::function<bool(const VirtualTerminal&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kTerminalWait;
    while (!done(terminal_)) {
      if (std::chrono::steady_clock::now() > deadline || master_ < 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return done(terminal_);  // the program has ended: the screen is final
      terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
  }
  const VirtualTerminal& screen() const { return terminal_; }
  /// Resizes the terminal, as a user who drags its window does (the program gets SIGWINCH).
  void resize(int rows, int cols) {
    terminal_.resize(rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  void signal(int signo) { ::kill(pid_, signo); }
  /// The terminal's line settings as the program left them (echo, canonical input ...).
  std::optional<termios> modes() const {
    termios modes{};
    if (master_ < 0 || ::tcgetattr(master_, &modes) != 0) return std::nullopt;
    return modes;
  }
  /// Types `keys` on the terminal.
  bool type(std::string_view keys) {
    return master_ >= 0 &&
           ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  /// Closes the terminal's master side, as a terminal emulator that is closed does.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (!status_) status_ = wait_exit(pid_, timeout);
    return status_;
  }

 private:
  VirtualTerminal terminal_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace velmo::test
