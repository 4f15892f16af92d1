#pragma once
/// The debug switch (VELMO_DEBUG) and the diagnostic line writer.
///
/// Four modules keep their own cached copy of the switch; each reads the environment on its
/// first call and keeps the answer for the life of the process.

#include <fmt/format.h>

#include <cstdint>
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

/// Writes one diagnostic line to standard error in one piece; a newline is appended.
void diag_line(std::string_view line);

/// A front end that keeps a transient line on standard error (a progress line) lets each
/// diagnostic line through its hook: called with true right before the line is written and
/// with false right after, so that it can erase its own line and draw it again. Null: none.
using DiagHook = void (*)(bool before);
void set_diag_hook(DiagHook hook);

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
