// stream_events: a minimal front end on the installed core library. It connects with a
// configuration file, prints the first snapshot's counts, starts the back end's event stream
// and prints one line per event for a few seconds.
//   stream_events CONFIG [SECONDS]
#include <velmo/broker.h>
#include <velmo/config.h>
#include <velmo/connect.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

namespace {

const char* event_name(const velmo::BrokerEvent& event) {
  static constexpr const char* kNames[] = {
      "AccountsUpdated",    "AccountSwitched",    "MetricsUpdated", "OrdersUpdated",
      "PositionsUpdated",   "InstrumentsUpdated", "QuoteUpdated",   "ShortLocateDestinations",
      "ShortLocateUpdated", "DefaultRoutes",      "UserSettings",   "Heartbeat"};
  return kNames[event.index()];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stream_events CONFIG [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;

  auto config = velmo::Config::load(std::filesystem::path{argv[1]});
  if (!config) {
    std::fprintf(stderr, "Error loading config: %s\n", config.error().to_string().c_str());
    return 1;
  }
  auto session = velmo::connect(*config);
  if (!session) {
    std::fprintf(stderr, "Connection failed: %s\n", session.error().to_string().c_str());
    return 1;
  }
  std::printf("connected to %s: %zu accounts, %zu positions, %zu orders\n",
              std::string{session->handle->broker_name()}.c_str(), session->state.accounts.size(),
              session->state.positions.size(), session->state.orders.size());

  auto stream = std::move(*session->streamer).start();
  if (!stream) {
    std::fprintf(stderr, "Failed to start the stream: %s\n", stream.error().to_string().c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{seconds};
  for (;;) {
    auto [event, status] = stream->receiver.recv_until(deadline);
    if (!event) break;  // deadline reached or the stream ended
    session->state.apply(*event);
    std::printf("event %s\n", event_name(*event));
    std::fflush(stdout);
  }
  session->handle->disconnect();
  return 0;
}
