// tws::expected / tws::unexpected: the library's result type, std::expected under its own
// names so the library's headers read the same wherever they are used.
#pragma once

#include <expected>

namespace tws {
using std::expected;
using std::unexpected;
}  // namespace tws
