// The progress line on a pipe standing in for the terminal: drawn after its delay, replaced in
// place, erased and drawn again around a diagnostic line, erased at the end.

#include "progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "velmo/debug.h"

namespace velmo::cli {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_end() const { return fds_[1]; }

  /// Reads until what was read so far ends with `tail`, for at most 20 s.
  bool read_until(const std::string& tail) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!text_.ends_with(tail)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;  // nothing yet: a read would block
      char buffer[256];
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  int fds_[2] = {-1, -1};
  std::string text_;
};

constexpr const char* kErase = "\r\x1b[2K";

TEST(ProgressLine, DrawsReplacesAndErasesItsLine) {
  Pipe pipe;
  {
    ProgressLine line(pipe.write_end(), 0ms);
    line.show("logging in\xe2\x80\xa6");
    ASSERT_TRUE(pipe.read_until(std::string(kErase) + "logging in\xe2\x80\xa6"));
    line.show("switching to account \x1b[31mPA-1002");
    ASSERT_TRUE(
        pipe.read_until(std::string(kErase) + "switching to account \xef\xbf\xbd[31mPA-1002"));
    line.clear();
    ASSERT_TRUE(pipe.read_until(kErase));
    line.show("opening the push channel");
    ASSERT_TRUE(pipe.read_until("opening the push channel"));
  }
  // The destructor erases what it drew last.
  ASSERT_TRUE(pipe.read_until(std::string(kErase) + "opening the push channel" + kErase))
      << pipe.text();
}

TEST(ProgressLine, StepsAsideForDiagnosticLines) {
  // The diagnostic goes to standard error; only the line's own bytes come through the pipe.
  Pipe pipe;
  ProgressLine line(pipe.write_end(), 0ms);
  line.attach_to_diagnostics();
  line.show("waiting");
  ASSERT_TRUE(pipe.read_until(std::string(kErase) + "waiting"));
  ::testing::internal::CaptureStderr();
  diag_line("[ibkr] connected successfully (server_version=176)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ProgressLine::detach_from_diagnostics();
  EXPECT_EQ(err, "[ibkr] connected successfully (server_version=176)\n");
  EXPECT_TRUE(pipe.read_until(std::string(kErase) + "waiting" + kErase + kErase + "waiting"))
      << pipe.text();
}

}  // namespace
}  // namespace velmo::cli
