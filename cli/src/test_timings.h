#pragma once
/// A test hook: VELMO_TEST_TIMINGS shortens the bounds of connect so that tests which run the
/// program against a misbehaving simulator end in well under a second instead of 30 s or more.
/// Users never set it. Its value is "<ms>" or "<ms>,<bytes>": every wait bound and listening
/// window of connect becomes at most <ms> milliseconds (the HTTP stall bound at least one
/// second), and <bytes> replaces the byte budget of one TWS answer. The keep-alives of the
/// streams probe after <ms> of silence and give the connection up <ms> after the probe.

#include <optional>
#include <string_view>

#include "velmo/connect.h"

namespace velmo::cli {

/// The bounds a VELMO_TEST_TIMINGS value asks for; nothing for a value that is not of the form
/// above.
std::optional<ConnectBounds> parse_test_timings(std::string_view value);

}  // namespace velmo::cli
