/*
 * Runs the simulated gateway: a loopback listener, its sessions and an optional timeline, all as
 * coroutines on one io_context driven by one thread. Public calls come from other threads, so
 * those that touch sessions or orders post their work to that context, and send_quote also waits
 * for the result. The fault and the log of received messages are reached directly from the
 * caller's thread. listen() prepares the socket and the snapshots before the thread starts, and
 * the destructor joins the thread before any member goes away.
 */
#include <velmo/sim/sim_gateway.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "gateway_core.h"
#include "session.h"
#include "timeline.h"

namespace velmo::sim {
namespace asio = boost::asio;

class SimGateway::Impl {
 public:
  Impl(Scenario scenario, Fault fault) : core_(std::move(scenario)), acceptor_(io_) {
    core_.fault = fault;
  }

  ~Impl() {
    // Stopping the context ends every coroutine where it waits; their frames (and with them
    // the sessions and sockets) are destroyed with the context, after the thread is gone.
    io_.stop();
    // The thread exists only if listen() got to its end; after a failed bind, for example, there
    // is nothing to join.
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> listen(std::uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return fail("open socket", ec);
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("set SO_REUSEADDR", ec);
    acceptor_.bind(endpoint, ec);
    if (ec) return fail("bind " + where, ec);
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + where, ec);
    // Port 0 lets the system choose a free port, so the bound number is read back, not copied from
    // the argument.
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return fail("local endpoint", ec);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    // timeline_loop reads steps[0] unchecked and sleeps interval_ms before each step, so an empty
    // list or a zero interval must not reach it.
    if (core_.scenario.timeline.interval_ms > 0 && !core_.scenario.timeline.steps.empty()) {
      asio::co_spawn(io_, timeline_loop(), asio::detached);
    }
    // The snapshot answers are encoded before the first client asks, so none waits for it.
    core_.position_frames();
    core_.orders.open_order_frames();
    // Until here core_ was used on the caller's thread; once run() starts, work on its sessions,
    // orders and positions belongs on this one.
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  void drop_connections() {
    asio::post(io_, [this] {
      for (const auto& weak : core_.sessions) {
        if (auto session = weak.lock()) session->close();
      }
    });
  }

  void play(TimelineStep step) {
    asio::post(io_, [this, step = std::move(step)] { deliver(apply_timeline_step(core_, step)); });
  }

  // Blocks until the server thread has handed out the tick, which is why the closure may capture
  // by reference. Called on the server thread itself it would wait for ever. The result is the
  // time just before the first session is offered the tick, or nothing if no session had a
  // matching stream; the orders are told of the quote either way.
  std::optional<std::chrono::steady_clock::time_point> send_quote(const std::string& symbol,
                                                                  const QuoteTick& tick) {
    std::promise<std::optional<std::chrono::steady_clock::time_point>> queued;
    auto answer = queued.get_future();
    asio::post(io_, [&] {
      core_.orders.note_quote(symbol, tick);
      const auto at = std::chrono::steady_clock::now();
      bool sent = false;
      for (const auto& weak : core_.sessions) {
        // The call stands left of || so that each live session gets the tick; the other way round,
        // the first success would short-circuit the rest.
        if (auto session = weak.lock()) sent = session->send_quote(symbol, tick) || sent;
      }
      queued.set_value(sent ? std::optional(at) : std::nullopt);
    });
    return answer.get();
  }

  std::uint16_t port() const noexcept { return port_; }
  GatewayCore& core() noexcept { return core_; }

 private:
  static std::unexpected<std::string> fail(const std::string& step,
                                           const boost::system::error_code& ec) {
    return std::unexpected(step + ": " + ec.message());
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor ends the loop; another failure, such as a client that reset too
      // early, costs only that one attempt.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) continue;
      // Answers go out as several small frames; without this, delayed acknowledgements hold
      // each one back (~40 ms a frame), as no real gateway does.
      boost::system::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      // The list holds weak pointers, so it keeps no session alive; without this, dead entries
      // would pile up with each reconnect.
      std::erase_if(core_.sessions, [](const auto& weak) { return weak.expired(); });
      // The fault is read at this moment and passed by value, so each connection starts with the
      // one set when it was accepted.
      auto session = std::make_shared<Session>(std::move(socket), core_, core_.next_connection++,
                                               core_.fault.load());
      core_.sessions.push_back(session);
      session->start();
    }
  }

  void deliver(const std::vector<tws::IncomingMessage>& messages) {
    for (const auto& weak : core_.sessions) {
      if (auto session = weak.lock()) session->deliver(messages);
    }
  }

  asio::awaitable<void> timeline_loop() {
    const Timeline& timeline = core_.scenario.timeline;
    asio::steady_timer timer(io_);
    for (std::size_t i = 0;;) {
      // The wait comes first: with interval_ms 500, three steps fall at about 500, 1000 and 1500
      // ms, and a repeating timeline starts over at about 2000.
      timer.expires_after(std::chrono::milliseconds(timeline.interval_ms));
      const auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      deliver(apply_timeline_step(core_, timeline.steps[i]));
      if (++i == timeline.steps.size()) {
        if (!timeline.repeat) co_return;
        i = 0;
      }
    }
  }

  // Declaration order matters: the context is destroyed first, and the sessions it still
  // holds unregister from the core on their way out.
  GatewayCore core_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::expected<std::unique_ptr<SimGateway>, std::string> SimGateway::start(Scenario scenario,
                                                                          GatewayOptions options) {
  // Impl stays at one heap address, which the thread and the coroutines hold while the unique_ptr
  // moves into SimGateway.
  auto impl = std::make_unique<Impl>(std::move(scenario), options.fault);
  if (auto listening = impl->listen(options.port); !listening) {
    return std::unexpected(listening.error());
  }
  return std::unique_ptr<SimGateway>(new SimGateway(std::move(impl)));
}

SimGateway::SimGateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimGateway::~SimGateway() = default;

std::uint16_t SimGateway::port() const noexcept { return impl_->port(); }
void SimGateway::set_fault(Fault fault) noexcept { impl_->core().fault = fault; }
Fault SimGateway::fault() const noexcept { return impl_->core().fault.load(); }
void SimGateway::drop_connections() { impl_->drop_connections(); }
void SimGateway::play(TimelineStep step) { impl_->play(std::move(step)); }
std::optional<std::chrono::steady_clock::time_point> SimGateway::send_quote(
    const std::string& symbol, const QuoteTick& tick) {
  return impl_->send_quote(symbol, tick);
}

std::vector<ReceivedMessage> SimGateway::received() const { return impl_->core().log.all(); }
std::vector<ReceivedMessage> SimGateway::received(int message_id) const {
  return impl_->core().log.with_id(message_id);
}
bool SimGateway::was_received(int message_id) const { return !received(message_id).empty(); }

bool SimGateway::wait_until(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
    std::chrono::milliseconds timeout) const {
  return impl_->core().log.wait_until(condition, timeout);
}

// Counts over the whole list the condition is handed: ids 5, 7, 5 satisfy id 5 with count 2 but
// not with count 3.
bool SimGateway::wait_for_received(int message_id, std::chrono::milliseconds timeout,
                                   std::size_t count) const {
  return wait_until(
      [&](const std::vector<ReceivedMessage>& messages) {
        return static_cast<std::size_t>(
                   std::count_if(messages.begin(), messages.end(), [&](const ReceivedMessage& m) {
                     return m.message_id() == message_id;
                   })) >= count;
      },
      timeout);
}

std::size_t SimGateway::connections_accepted() const { return impl_->core().log.accepted(); }
std::size_t SimGateway::open_connections() const { return impl_->core().log.open(); }
bool SimGateway::wait_for_open_connections(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  return impl_->core().log.wait_for_open(count, timeout);
}

}  // namespace velmo::sim
