/*
 * Sends one order-history request over a connected session and prints the orders that the stream
 * delivers afterwards. The handshake's orders are logged, the stream is started and its waiting
 * events are drained, then the time window is computed, the request goes out, and order events are
 * counted and written until a deadline. The sequence matters: orders drained before the request
 * are logged but stay out of the total. Results go to the given output stream, progress to the
 * diagnostics. Once the stream runs, each return goes through one closure that disconnects and
 * ends it.
 */
#include "probe_history.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <variant>

#include "reports.h"
#include "velmo/debug.h"
#include "velmo/json.h"

namespace velmo::cli {
namespace {

using Milliseconds = std::chrono::milliseconds;

template <class ZonedTime>
std::string display(const ZonedTime& zoned) {
  std::ostringstream text;
  text << zoned;
  return text.str();
}

std::string text_or_unknown(const std::optional<std::string>& value) {
  return value ? printable(*value) : "?";
}

/// The order as pretty JSON, or an empty line when it cannot be written (text that is not
/// UTF-8).
std::string order_text(const Order& order) {
  try {
    return order_to_json(order).dump(2);
  } catch (const nlohmann::json::exception&) {
    // The caller still writes a newline after this, so an order that cannot be written shows up as
    // a blank line and the rest of the event is printed.
    return "";
  }
}

const date::time_zone& machine_zone() {
  try {
    return *date::current_zone();
  } catch (const std::exception&) {
    // This lookup throws too when no zone database can be loaded. run_probe_history calls the
    // function inside its try block, where that becomes the midnight error.
    return *date::locate_zone("UTC");
  }
}

}  // namespace

std::expected<HistoryWindow, std::string> history_window(std::chrono::system_clock::time_point now,
                                                         const date::time_zone& local,
                                                         const date::time_zone& new_york) {
  const auto now_ms = std::chrono::floor<Milliseconds>(now);
  // At 03:30 UTC on 10 January New York reads 22:30 on the 9th, so the floor gives the 9th, whose
  // midnight is 05:00 UTC on the 9th.
  const auto new_york_day = std::chrono::floor<date::days>(new_york.to_local(now_ms));
  date::local_info info = new_york.get_info(date::local_seconds{new_york_day});
  // This has to be tested here, because choose::earliest does not fail on a skipped local time: it
  // would quietly return the instant of the clock change.
  if (info.result == date::local_info::nonexistent) {
    return std::unexpected(std::string{"failed to compute midnight ET"});
  }
  // If the clock goes back over midnight and it occurs twice, the first occurrence is taken, so
  // the window covers the whole day.
  const date::zoned_time<Milliseconds> midnight{
      &new_york, date::local_time<Milliseconds>{new_york_day}, date::choose::earliest};
  const date::zoned_time<Milliseconds> now_local{&local, now_ms};
  return HistoryWindow{
      .from = midnight.get_sys_time().time_since_epoch().count(),
      .to = now_ms.time_since_epoch().count(),
      .midnight_text = display(midnight),
      .now_text = display(now_local),
  };
}

int run_probe_history(BrokerSession& session, std::ostream& out, const ProbeEnvironment& env) {
  diag("Orders from WS handshake: {}", session.state.orders.size());
  for (const Order& order : session.state.orders) {
    diag("  [handshake] {} {} chain={}", text_or_unknown(order.instrument),
         text_or_unknown(order.status), text_or_unknown(order.orderChainId));
  }

  auto stream = std::move(*session.streamer).start();
  if (!stream) {
    diag("Failed to start WS stream: {}", printable(stream.error().to_string()));
    return 1;
  }
  EventReceiver& events = stream->receiver;
  // The stream's thread is ended before the program is: none is left using the TLS library
  // while the process ends.
  const auto finish = [&](int status) {
    // Moves the stream away, so this may run only once, and `events`, which refers into the
    // stream, must not be used afterwards.
    session.handle->disconnect();
    end_stream(std::move(*stream));
    return status;
  };

  // What the stream delivered before the request is not part of its answer.
  for (;;) {
    auto [event, status] = events.try_recv();
    if (!event) break;
    if (const auto* orders = std::get_if<OrdersUpdated>(&*event)) {
      diag("[pre-POST ws] got {} orders", orders->orders.size());
    }
  }

  std::expected<HistoryWindow, std::string> window;
  try {
    const date::time_zone& local = env.local_zone ? *env.local_zone : machine_zone();
    window = history_window(env.now(), local, *date::locate_zone("America/New_York"));
  } catch (const std::exception&) {
    // No time-zone database for New York on this machine.
    window = std::unexpected(std::string{"failed to compute midnight ET"});
  }
  if (!window) {
    diag("{}", window.error());
    return finish(1);
  }
  diag("POST /api/orders/historyToOrders from={} to={} ({} -> {})", window->from, window->to,
       window->midnight_text, window->now_text);

  if (auto sent = session.handle->request_order_history(window->from, window->to); !sent) {
    diag("POST failed: {}", printable(sent.error().to_string()));
    return finish(1);
  }
  diag("POST sent, listening for WS response...");

  std::size_t total = 0;
  // Fixed once, after the request was sent: events that arrive do not extend the listening time.
  const auto deadline = std::chrono::steady_clock::now() + env.window;
  while (std::chrono::steady_clock::now() < deadline) {
    auto [event, status] = events.recv_until(deadline);
    // Both the deadline and a lost connection end the loop without an error; the summary is still
    // printed and the status is 0.
    if (!event) {
      if (status == RecvError::Disconnected) diag("[ws] disconnected");
      break;
    }
    if (std::holds_alternative<Heartbeat>(*event)) continue;
    if (const auto* orders = std::get_if<OrdersUpdated>(&*event)) {
      // Counts deliveries, not distinct orders: one that arrives in two events adds two.
      total += orders->orders.size();
      out << fmt::format("=== ORDERS event: account={} count={} ===\n",
                         printable(orders->account_id), orders->orders.size());
      for (const Order& order : orders->orders) out << order_text(order) << '\n';
      continue;
    }
    diag("[ws] other event: Discriminant({})", event->index());
  }

  if (total > 0) {
    out << fmt::format("Total orders received: {}\n", total);
  } else {
    out << "No ORDERS events received within 10s after POST.\n";
  }
  return finish(0);
}

}  // namespace velmo::cli
