/*
 * Parses a text of one or two comma-separated whole numbers into connect bounds. It starts from a
 * default ConnectBounds and lowers the durations it lists to the first number, so a large value
 * lengthens none of them; the second number replaces the byte budget outright. Zero is refused in
 * either place.
 */
#include "test_timings.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "text/number.h"

namespace velmo::cli {

namespace {

// Digits only: no sign, no spaces.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  return text::parse_number<T>(text, text::Sign::kNone);
}

}  // namespace

std::optional<ConnectBounds> parse_test_timings(std::string_view value) {
  const auto comma = value.find(',');
  // Without a comma, find returns npos and substr(0, npos) takes the whole text.
  const auto ms = whole_number<std::uint32_t>(value.substr(0, comma));
  if (!ms || *ms == 0) return std::nullopt;
  ConnectBounds bounds;
  if (comma != std::string_view::npos) {
    const auto bytes = whole_number<std::size_t>(value.substr(comma + 1));
    if (!bytes || *bytes == 0) return std::nullopt;
    bounds.ibkr.answer_byte_budget = *bytes;
  }
  const std::chrono::milliseconds cap(*ms);
  auto shorten = [&](std::chrono::milliseconds& bound) { bound = std::min(bound, cap); };
  shorten(bounds.ibkr.handshake_timeout);
  shorten(bounds.ibkr.answer_timeout);
  auto& dx = bounds.dxtrade;
  for (auto* bound :
       {&dx.collection_window, &dx.settle_window, &dx.handshake_read_timeout,
        &dx.stream_read_timeout, &dx.switch_sleep, &dx.switch_settle_window,
        &dx.switch_settle_read_timeout, &dx.route_write_sleep, &dx.socket_connect_timeout,
        &dx.socket_write_timeout, &dx.socket_close_timeout, &dx.http_stall_time}) {
    shorten(*bound);
  }
  // The keep-alives: the probe after <ms> of silence, the loss another <ms> later.
  shorten(bounds.ibkr_stream.idle_probe_after);
  shorten(bounds.ibkr_stream.probe_answer_timeout);
  shorten(dx.ping_after);
  // Needs the already shortened ping_after: with a cap of 200 and longer defaults, ping_after is
  // 200 ms and lost_after 400 ms.
  dx.lost_after = std::min(dx.lost_after, dx.ping_after + cap);
  return bounds;
}

}  // namespace velmo::cli
