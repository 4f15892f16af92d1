#pragma once
/// The debug switch (VELMO_DEBUG) and the diagnostic lines with their replaceable sink.
///
/// Four modules keep their own cached copy of the switch; each reads the environment on its
/// first call and keeps the answer for the life of the process.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/printable.h"

namespace velmo {

/// True when VELMO_DEBUG is set to any valid UTF-8 value, including the empty one. Reads the
/// environment without caching; the per-module switches below cache it.
bool read_debug_env();

namespace dxtrade {
bool debug_enabled();
}
namespace dxtrade::types {
bool debug_enabled();
}
namespace dxtrade::ws {
bool debug_enabled();
}
namespace state {
bool debug_enabled();
}

/// Receives every diagnostic line of the core: the always-printed "[ibkr]", "[order]" and
/// "[auth]" lines as well as the debug ones. It is called with the whole line, without its
/// newline, on whichever thread wrote the line, possibly on several at once: it must be safe
/// to call concurrently.
using DiagnosticSink = std::function<void(std::string_view line)>;

/// Sends every diagnostic line from now on to `sink` instead of standard error; an empty sink
/// (nullptr) restores the default, write_diagnostic_to_stderr. Safe while other threads write
/// lines: each line goes whole to either the previous sink or the new one. A line that started
/// before the call may still be in the previous sink when it returns; the sink (with whatever
/// it captured) is kept alive until that line is done.
void set_diagnostic_sink(DiagnosticSink sink);

/// The default sink: the line and a newline in one write to standard error, so that lines from
/// several threads never interleave. A sink that only adds to what standard error shows (a
/// progress line stepping aside) writes the line through this.
void write_diagnostic_to_stderr(std::string_view line);

/// Hands one diagnostic line (without its newline) to the current sink.
void diag_line(std::string_view line);

template <class... Args>
void diag(fmt::format_string<Args...> f, Args&&... args) {
  diag_line(fmt::format(f, std::forward<Args>(args)...));
}

/// The debug-only line writer of one module, bound to that module's switch: a module declares
/// `constexpr DebugLines<&state::debug_enabled> debug_line{};` and writes
/// `debug_line("[state] ...", ...)`, a line that is formatted and written only when the switch
/// is on (one cached flag test otherwise). A debug line is one line that quotes what came from
/// outside: it is written with every control character escaped (Unsafe::kEscape).
template <bool (*Switch)()>
struct DebugLines {
  template <class... Args>
  void operator()(fmt::format_string<Args...> f, Args&&... args) const {
    if (Switch()) {
      diag_line(printable(fmt::format(f, std::forward<Args>(args)...), Unsafe::kEscape));
    }
  }
};

/// Debug forms used in diagnostic lines: absent values show as None, present ones as Some(..),
/// texts in double quotes, floats always with a fraction or exponent ("100.0").
std::string debug_quoted(std::string_view s);
std::string debug_float(double v);
std::string debug_opt(const std::optional<std::string>& v);
std::string debug_opt(const std::optional<double>& v);
std::string debug_opt(const std::optional<std::int64_t>& v);
std::string debug_opt(const std::optional<bool>& v);

}  // namespace velmo
