#include "config/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/system_text.h"

namespace velmo {
namespace fs = std::filesystem;

namespace {

/// Owns a file descriptor; closing on every early return.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  /// Closes now and reports the error a deferred write may only surface here.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

/// What a path that is not a regular file is, in the operating system's words for a directory.
std::string not_regular_text(mode_t mode) {
  if (S_ISDIR(mode)) return text::system_text(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return fmt::format("Is {}, not a regular file", kind);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> read_config_text(const fs::path& path) {
  // Checked before opening as well as after: opening a named pipe for reading blocks until a
  // writer comes, and a socket cannot be opened at all.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(text::system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_text(info.st_mode));
  // O_NONBLOCK: should the path be swapped for a pipe after the check, the open still returns.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(text::system_text(errno));
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(text::system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_text(info.st_mode));
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return std::unexpected(text::system_text(errno));

  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(text::system_text(errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    // The size from fstat is not trusted: the file may grow while it is read.
    if (content.size() > kMaxConfigBytes) {
      return std::unexpected(
          fmt::format("File too large (more than {} MiB)", kMaxConfigBytes >> 20));
    }
  }
}

std::expected<void, Error> write_config_file(const fs::path& requested, std::string_view text) {
  fs::path target = requested;
  std::error_code ec;
  // Replace the file a link points at, not the link itself.
  if (fs::is_symlink(target, ec)) {
    fs::path real = fs::canonical(target, ec);
    if (!ec) target = real;
  }
  const fs::path dir = target.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(configuration_error(
          fmt::format("Failed to create config directory {}: {}", dir.string(), ec.message())));
    }
  }
  auto failed = [&](int err) -> std::expected<void, Error> {
    return std::unexpected(configuration_error(
        fmt::format("Failed to write {}: {}", target.string(), text::system_text(err))));
  };

  std::string temp =
      ((dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX"))
          .string();
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return failed(errno);

  // Until the rename succeeds the temporary file is ours to remove.
  struct RemoveOnFailure {
    const std::string& path;
    bool keep = false;
    ~RemoveOnFailure() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temp};

  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return failed(errno);
  if (!write_all(fd.get(), text)) return failed(errno);
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close() != 0) return failed(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  cleanup.keep = true;

  // Make the rename itself durable; the new file is already complete, so a failure here only
  // risks the old file reappearing after a power cut.
  FileDescriptor dir_fd(
      ::open((dir.empty() ? fs::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

}  // namespace velmo
