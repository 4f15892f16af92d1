/*
 * Spawns a child with posix_spawn, its output and error going to two pipes that the parent reads
 * through poll. The constructor sets the descriptors and pid, and pump is the one place that reads
 * the pipes, appending to out_ and err_ and setting a descriptor to -1 at end of file. read_line
 * and wait both drive pump against a steady-clock deadline, so text read during one call stays
 * available to the next. status_ is filled once the child is reaped, and from then on no signal
 * goes to that pid.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace velmo::sim::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  int out_pipe[2];
  int err_pipe[2];
  // An early return leaves pid_ at -1, which is how started() reports the failure. O_CLOEXEC keeps
  // the original pipe ends out of the child; the copies dup2 makes on 1 and 2 do not carry the
  // flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (auto& e : extra_env) env_storage.push_back(std::move(e));
  // Pointers are taken only after env_storage is complete, since growing the vector could move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> env;
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  // The parent's copies of the write ends must go too: while one stays open, the read ends never
  // report end of file and wait could not finish draining.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  // An unreaped child keeps its pid reserved, so the signal cannot reach an unrelated process.
  // After a reap the pid may be reused, hence the status_ check.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  // poll skips entries with a negative descriptor, so one closed pipe needs no special case.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A timeout or poll error also returns true; callers notice the passing of time through their
  // own deadline.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* text_of[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    // One call takes at most 4096 bytes from each pipe; what remains makes the next poll return at
    // once.
    const auto n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      text_of[i]->append(buf, static_cast<std::size_t>(n));
    } else {
      ::close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // line_pos_ marks the start of the first line not yet handed out. out_ itself is never
    // trimmed, so out() still shows lines already returned.
    const auto newline = out_.find('\n', line_pos_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(line_pos_, newline - line_pos_);
      line_pos_ = newline + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return std::nullopt;
  }
}

void ChildProcess::signal(int signo) {
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Drain the pipes while waiting, so a chatty child never blocks on a full pipe.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit code is kept as it is; death by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Both pipes are closed, so the exit is imminent; yield briefly between checks.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
}

}  // namespace velmo::sim::testing
