// A program on a pseudo-terminal of its own for the terminal benchmarks: what it writes is
// played on a libvterm screen as it arrives, every byte is counted and each read is stamped on
// the steady clock, so a driver can tell when the screen first showed something and how many
// bytes it took to draw it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmo::bench {

using Clock = std::chrono::steady_clock;

/// Nanoseconds on the steady clock (CLOCK_MONOTONIC: the same in every process here).
inline std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
inline std::int64_t now_ns() { return ns_of(Clock::now()); }

class PtyProgram {
 public:
  /// Starts argv[0] with exactly `env` on a terminal of rows x cols; its standard error goes to
  /// `err_path` (so that only what it draws reaches the screen), or to the terminal too when
  /// that is empty.
  PtyProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows,
             int cols, const std::string& err_path)
      : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    std::vector<std::string> argv_text = argv;
    std::vector<std::string> env_text = env;
    std::vector<char*> args;
    std::vector<char*> envp;
    for (auto& a : argv_text) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (!err_path.empty()) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }

  ~PtyProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        (void)wait_exit(std::chrono::seconds(3));
      }
    }
    if (master_ >= 0) ::close(master_);
    vterm_free(vt_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  /// The program closed its side (it ended).
  bool closed() const { return closed_; }

  /// Reads once what the program wrote, waiting at most `wait` for it; the bytes read (0 when
  /// nothing came).
  std::size_t pump(std::chrono::milliseconds wait) {
    if (closed_) {
      std::this_thread::sleep_for(wait);
      return 0;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    char buffer[16384];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    last_read_ = now_ns();
    if (n <= 0) {
      closed_ = true;
      return 0;
    }
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    bytes_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

  /// Plays the program's output until `done(screen text)` holds, at most `timeout`; true when
  /// it held. shown_at() is then the time of the read that made it hold (or of the call, when it
  /// held already).
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (done(text())) {
      shown_at_ = now_ns();
      return true;
    }
    while (Clock::now() < deadline) {
      if (pump(std::chrono::milliseconds(10)) == 0) {
        if (closed_) return done(text());
        continue;
      }
      if (done(text())) {
        shown_at_ = last_read_;
        return true;
      }
    }
    return false;
  }
  bool wait_for_text(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                    timeout);
  }

  /// Plays the output until nothing arrived for `gap`, at most `timeout`; whether it went quiet.
  bool settle(std::chrono::milliseconds gap, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (pump(gap) == 0) return true;
    }
    return false;
  }
  /// Plays the output for `duration`.
  void drain_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      (void)pump(
          std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(5))));
    }
  }

  /// The screen's text, one line per row (trailing blanks removed).
  std::string text() const {
    std::string all;
    std::string row(static_cast<std::size_t>(cols_) * 4, '\0');
    for (int r = 0; r < rows_; ++r) {
      const VTermRect rect{r, r + 1, 0, cols_};
      const std::size_t n = vterm_screen_get_text(screen_, row.data(), row.size(), rect);
      std::string_view line(row.data(), n);
      const auto end = line.find_last_not_of(' ');
      all.append(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
      all.push_back('\n');
    }
    return all;
  }

  /// Types `keys` on the terminal; whether they were all written.
  bool type(std::string_view keys) {
    return master_ >= 0 &&
           ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  std::uint64_t bytes() const { return bytes_; }
  std::int64_t shown_at() const { return shown_at_; }

  /// Waits at most `timeout` for the program to end (its output played meanwhile); its exit
  /// status (128 + signal), or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (done < 0 || Clock::now() > deadline) break;
      (void)pump(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  std::optional<int> status_;
  std::uint64_t bytes_ = 0;
  std::int64_t last_read_ = 0;
  std::int64_t shown_at_ = 0;
};

}  // namespace velmo::bench
