/*
 * Starts a program with its standard output and error on two pipes and gathers both into strings
 * while the caller waits against a deadline. The constructor leaves the read ends in out_fd_ and
 * err_fd_, and pump() is the one place that reads them. read_line() and wait() both go through it,
 * so error output that arrives while a line is awaited is kept for later. Once wait() has reaped
 * the child and set status_, signal() and the destructor leave the pid alone, since the system may
 * reuse it. run_process() strings these steps together for a single run.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace velmo::test {

namespace {

// The pointers borrow the strings' own buffers, so `texts` must outlive the result and stay
// unchanged while it is in use. The closing null marks the end of the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Rounds towards zero: with 0.9 ms left this gives 0, which the callers take as expired. It is
// negative once the deadline has passed.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
  if (argv.empty()) return;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of the started program; the copies made on 1 and 2
  // below do not inherit the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  auto args = c_strings(argv);
  auto envp = c_strings(env);
  // A failed spawn leaves the pid unspecified, so it is set back to -1 for started() to report.
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  // The parent's write ends must be closed as well: with one still open here, the pipes would
  // never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait needs no limit; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // poll ignores a negative descriptor, so a pipe already closed needs no special case.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // A time-out or an interrupted poll also returns true: the pipes are still open, and the callers
  // check their own deadline.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* text_of[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    const auto n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      text_of[i]->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // With "a\nbc" in out_, the first call returns "a" and moves line_pos_ to 2. The unfinished
    // "bc" is not returned as a line but stays visible in out().
    const auto newline = out_.find('\n', line_pos_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(line_pos_, newline - line_pos_);
      line_pos_ = newline + 1;
      return line;
    }
    const auto left = left_until(deadline);
    if (left.count() <= 0 || !pump(left)) return std::nullopt;
  }
}

void ChildProcess::signal(int signo) {
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Drain the pipes while waiting, so a chatty child never blocks on a full pipe.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = left_until(deadline);
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Both pipes are closed, so the exit is imminent; yield briefly between checks.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
}

std::vector<std::string> inherited_environment(std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(std::move(argv), env);
  RunResult result;
  if (!child.started()) {
    result.err = "could not start " + program;
    return result;
  }
  // A child still running at the limit keeps exit_code -1 and is killed by the destructor; its
  // error output then ends with a line that says so, which every check of it shows.
  const auto status = child.wait(limit);
  if (status) result.exit_code = *status;
  result.out = child.out();
  result.err = child.err();
  if (!status) {
    result.err += "\n[test] " + program + " was still running after " +
                  std::to_string(limit.count()) + " ms: killed\n";
  }
  return result;
}

}  // namespace velmo::test
