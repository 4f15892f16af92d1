#include "signals.h"

#include <curses.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

namespace velmo::tui {

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<bool> screen_active{false};
std::atomic<int> wake{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_stop(int) {
  stop_requested.store(true);
  if (const int fd = wake.load(); fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

extern "C" void on_fatal(int signo) {
  // The terminal is given back before the program dies, so the shell is usable afterwards.
  if (screen_active.exchange(false)) endwin();
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

void catch_signals(int wake_fd) {
  wake.store(wake_fd);
  struct sigaction stop{};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &stop, nullptr);
  struct sigaction fatal{};
  fatal.sa_handler = on_fatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signo, &fatal, nullptr);
  // A gone terminal makes writes fail with EPIPE/EIO instead of killing the program mid-draw.
  ::signal(SIGPIPE, SIG_IGN);
}

bool stop_signalled() { return stop_requested.load(); }

void set_screen_active(bool active) { screen_active.store(active); }

}  // namespace velmo::tui
