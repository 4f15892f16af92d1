#include "velmo/debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "text/utf8.h"

namespace velmo {

bool read_debug_env() {
  // A value that is not valid UTF-8 counts as not set.
  const char* v = std::getenv("VELMO_DEBUG");
  return v != nullptr && text::is_valid_utf8(v);
}

// Each module keeps its own copy; a function-local static is initialised once, thread-safely,
// and read without locking afterwards.
namespace dxtrade {
bool debug_enabled() {
  static const bool on = read_debug_env();
  return on;
}
}  // namespace dxtrade
namespace dxtrade::types {
bool debug_enabled() {
  static const bool on = read_debug_env();
  return on;
}
}  // namespace dxtrade::types
namespace dxtrade::ws {
bool debug_enabled() {
  static const bool on = read_debug_env();
  return on;
}
}  // namespace dxtrade::ws
namespace state {
bool debug_enabled() {
  static const bool on = read_debug_env();
  return on;
}
}  // namespace state

namespace {

// The installed sink, null for the default. The mutex is held only to copy or replace the
// pointer, never while a line is written: a slow sink does not hold up other threads, and a
// sink may itself write a diagnostic line or replace the sink.
// Never destroyed: a back end's detached thread may still write a line while the program ends,
// after static destructors would have freed the mutex and the sink under it.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const DiagnosticSink> sink;  // guarded by mutex
};
SinkSlot& sink_slot() {
  static SinkSlot* const slot = new SinkSlot;
  return *slot;
}

std::shared_ptr<const DiagnosticSink> current_sink() {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  return slot.sink;
}

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) {
  auto replacement = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  std::shared_ptr<const DiagnosticSink> previous;
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.sink, std::move(replacement));
  }
  // `previous` is released here, outside the lock: its captures may take locks of their own.
}

void write_diagnostic_to_stderr(std::string_view line) {
  // One write per line so lines from several threads never interleave.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nowhere to report a failed diagnostic
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void diag_line(std::string_view line) {
  if (const auto sink = current_sink()) {
    (*sink)(line);
  } else {
    write_diagnostic_to_stderr(line);
  }
}

}  // namespace velmo

namespace velmo {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string debug_float(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "n": inf and nan
  return s;
}

std::string debug_opt(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}
std::string debug_opt(const std::optional<double>& v) {
  return v ? "Some(" + debug_float(*v) + ")" : "None";
}
std::string debug_opt(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}
std::string debug_opt(const std::optional<bool>& v) {
  return v ? (*v ? "Some(true)" : "Some(false)") : "None";
}

}  // namespace velmo
