/*
 * Runs the simulated platform on the loopback interface: starting it loads a TLS identity if
 * asked, binds the port and then launches one server thread that accepts connections. Calls from
 * other threads reach the running server in three ways: faults and state through the core's atomic
 * and locks, push actions as functions posted to the server thread, and questions about past
 * traffic through the recorder. Destruction stops the context and joins the thread before the
 * members go away.
 */
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>
#include <thread>

#include "connection.h"
#include "server_core.h"
#include "tls_identity.h"
#include "trading.h"

namespace velmo::sim::dxtrade {
namespace asio = boost::asio;

// Owns the server thread and everything it works on. The order of calls is construction, use_tls
// if wanted, then listen; once listen has succeeded, the thread is running.
class SimDxtrade::Impl {
 public:
  Impl(Scenario scenario, FaultSet faults) : core_(std::move(scenario), faults), acceptor_(io_) {
    core_.defer = [this](std::chrono::milliseconds delay, std::function<void()> then) {
      // The handler holds the timer's shared pointer, which keeps the timer alive until it fires;
      // as a plain local it would be cancelled on leaving this function.
      auto timer = std::make_shared<asio::steady_timer>(io_, delay);
      timer->async_wait([timer, then = std::move(then)](const boost::system::error_code& ec) {
        if (!ec) then();
      });
    };
  }

  ~Impl() {
    // Stopping the context ends every coroutine where it waits; their frames (and with them
    // the connections) are destroyed with the context, after the thread is gone.
    io_.stop();
    // There is no thread to join when use_tls or listen failed before starting one.
    if (thread_.joinable()) thread_.join();
  }

  // Has to come before listen, because the accept loop looks at tls_ for every connection and the
  // server thread would otherwise read it while it is being filled.
  std::expected<void, std::string> use_tls() {
    auto identity = make_tls_identity();
    if (!identity) return std::unexpected("make TLS certificate: " + identity.error());
    ca_certificate_ = identity->ca_certificate;
    tls_.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    // With these versions switched off, a client has to speak TLS 1.2 or newer.
    tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1,
                      ec);
    // The chain a client gets: the server certificate, then the authority that signed it.
    const std::string chain = identity->server_certificate + identity->ca_certificate;
    // Each step runs if the ones before it succeeded, so ec still holds the first error when it is
    // checked below.
    if (!ec) tls_->use_certificate_chain(asio::buffer(chain), ec);
    if (!ec) tls_->use_private_key(asio::buffer(identity->server_key), asio::ssl::context::pem, ec);
    if (ec) return fail("load TLS certificate", ec);
    return {};
  }

  std::expected<void, std::string> listen(std::uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return fail("open socket", ec);
    // Lets a test bind a fixed port again while connections of an earlier run linger in TIME_WAIT.
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("set SO_REUSEADDR", ec);
    acceptor_.bind(endpoint, ec);
    if (ec) return fail("bind " + where, ec);
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + where, ec);
    // With port 0 the system picks a free port, so the real number is read back here. It is stored
    // before the thread starts, which is why port() needs no lock.
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return fail("local endpoint", ec);
    // The accept loop is queued before the thread calls run(), since run() returns at once when
    // the context has no work.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  /// Runs `f` on every open push channel, on the server thread.
  template <typename F>
  void on_push_channels(F f) {
    // The channel list belongs to the server thread, so the work is posted there and this call
    // returns without waiting for it. Channels are looked up when the function runs, not when it
    // is posted.
    asio::post(io_, [this, f = std::move(f)] {
      for (const auto& channel : core_.open_channels()) f(*channel);
    });
  }

  std::uint16_t port() const noexcept { return port_; }
  bool tls() const noexcept { return tls_.has_value(); }
  const std::string& ca_certificate() const noexcept { return ca_certificate_; }
  ServerCore& core() noexcept { return core_; }

 private:
  static std::unexpected<std::string> fail(const std::string& step,
                                           const boost::system::error_code& ec) {
    return std::unexpected(step + ": " + ec.message());
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      // A cancelled accept or a closed acceptor ends the loop; after another error the acceptor is
      // still open and the next accept is tried.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) continue;
      // Without TLS the connection gets a null pointer. The context pointed to outlives the
      // connections held by io_, because tls_ is declared before it.
      start_connection(core_, std::move(socket), tls_ ? &*tls_ : nullptr);
    }
  }

  // Declaration order matters: the context is destroyed first, and the connections it still
  // holds update the recording on their way out.
  ServerCore core_;
  std::optional<asio::ssl::context> tls_;
  std::string ca_certificate_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A failure in either step returns its message and destroys the Impl, which also closes a socket
// already opened.
std::expected<std::unique_ptr<SimDxtrade>, std::string> SimDxtrade::start(Scenario scenario,
                                                                          DxtradeOptions options) {
  auto impl = std::make_unique<Impl>(std::move(scenario), options.faults);
  if (options.tls) {
    if (auto tls = impl->use_tls(); !tls) return std::unexpected(tls.error());
  }
  if (auto listening = impl->listen(options.port); !listening) {
    return std::unexpected(listening.error());
  }
  return std::unique_ptr<SimDxtrade>(new SimDxtrade(std::move(impl)));
}

SimDxtrade::SimDxtrade(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
SimDxtrade::~SimDxtrade() = default;

std::uint16_t SimDxtrade::port() const noexcept { return impl_->port(); }

std::string SimDxtrade::base_url() const {
  return std::string(impl_->tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

const std::string& SimDxtrade::ca_certificate_pem() const noexcept {
  return impl_->ca_certificate();
}

// An atomic store, so faults can be switched from a test's thread while the server is running.
void SimDxtrade::set_faults(FaultSet faults) noexcept { impl_->core().fault_bits = faults.bits(); }
FaultSet SimDxtrade::faults() const noexcept { return impl_->core().faults(); }

Recording SimDxtrade::recording() const { return impl_->core().recorder.snapshot(); }

std::vector<RecordedRequest> SimDxtrade::requests() const {
  std::vector<RecordedRequest> out;
  // Copies the requests alone, where recording() would copy the pushes as well.
  impl_->core().recorder.read([&](const Recording& r) { out = r.requests; });
  return out;
}

std::vector<RecordedRequest> SimDxtrade::requests(std::string_view path) const {
  std::vector<RecordedRequest> out;
  impl_->core().recorder.read([&](const Recording& r) {
    for (const auto& request : r.requests) {
      if (request.path() == path) out.push_back(request);
    }
  });
  return out;
}

std::vector<std::string> SimDxtrade::client_messages() const {
  std::vector<std::string> out;
  impl_->core().recorder.read([&](const Recording& r) {
    for (const auto& push : r.pushes) {
      if (push.direction == PushRecord::Direction::from_client) out.push_back(push.text);
    }
  });
  return out;
}

bool SimDxtrade::wait_until(const std::function<bool(const Recording&)>& condition,
                            std::chrono::milliseconds timeout) const {
  return impl_->core().recorder.wait_until(condition, timeout);
}

// Counts every matching request in the recording, including those from before the call. If two are
// already there, waiting for one more takes a count of 3.
bool SimDxtrade::wait_for_requests(std::string_view path, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const Recording& r) {
        return static_cast<std::size_t>(std::count_if(r.requests.begin(), r.requests.end(),
                                                      [&](const RecordedRequest& request) {
                                                        return request.path() == path;
                                                      })) >= count;
      },
      timeout);
}

// As with requests, the count is a total over all connections and includes messages already
// recorded.
bool SimDxtrade::wait_for_client_messages(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const Recording& r) {
        return static_cast<std::size_t>(
                   std::count_if(r.pushes.begin(), r.pushes.end(), [](const PushRecord& p) {
                     return p.direction == PushRecord::Direction::from_client;
                   })) >= count;
      },
      timeout);
}

bool SimDxtrade::wait_for_open_push_channels(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
  // Compares for equality, not "at least": a count of 0 waits until every channel has closed, and
  // two open channels do not satisfy a count of 1.
  return wait_until([&](const Recording& r) { return r.open_push_channels == count; }, timeout);
}

std::vector<std::string> SimDxtrade::tracking_ids() const {
  std::vector<std::string> ids;
  std::set<std::uint64_t> seen;
  // The loop runs over a private copy; binding to its pushes member keeps the whole temporary
  // alive until the loop ends.
  for (const auto& push : recording().pushes) {
    // The first message a channel sends is its id, "36|" and the 36 characters.
    if (push.direction != PushRecord::Direction::to_client ||
        !seen.insert(push.connection).second) {
      continue;
    }
    // The length is 3 for the prefix plus 36 for the id, so 39. A first message of another shape
    // adds no id, and later messages of that connection are skipped all the same.
    if (push.text.size() == 39 && push.text.starts_with("36|")) ids.push_back(push.text.substr(3));
  }
  return ids;
}

std::map<std::string, std::string> SimDxtrade::user_settings() const {
  return impl_->core().state.user_settings();
}

std::optional<std::string> SimDxtrade::current_account() const {
  const auto session = impl_->core().state.latest_session();
  // Empty both before the first login and when the latest session has no current account.
  return session ? session->current_account : std::nullopt;
}

// Works on the caller's thread up to the final post. Quotes and fills therefore change the state
// even if no channel is open, and are already in place when this returns.
void SimDxtrade::push(std::string envelope) {
  // The type lets the channel's faults apply (a POSITIONS message is split like the burst's).
  const Json parsed = Json::parse(envelope, nullptr, false);
  std::string type = parsed.is_object() ? parsed.value("type", std::string()) : std::string();
  std::vector<push::Outgoing> messages;
  messages.push_back({type, std::move(envelope)});
  // A quote pushed from outside moves the market: working orders it reaches fill, and what
  // that changes follows the quote.
  if (type == "QUOTE" && parsed.contains("body") && parsed["body"].is_array()) {
    std::set<std::string> symbols;
    for (const Json& element : parsed["body"]) {
      impl_->core().state.update_quote(element);
      if (element.is_object() && element.value("symbol", Json(nullptr)).is_string()) {
        symbols.insert(element["symbol"].get<std::string>());
      }
    }
    // Runs after all elements have been taken over, so orders are checked against the final
    // quotes. The set names a symbol once even if the envelope quotes it twice.
    for (auto& m : trading::execute_resting_orders(impl_->core().state, symbols)) {
      messages.push_back(std::move(m));
    }
  }
  impl_->on_push_channels(
      [messages = std::move(messages)](PushChannel& channel) { channel.send(messages); });
}

void SimDxtrade::push_raw(std::string text) {
  impl_->on_push_channels(
      [text = std::move(text)](PushChannel& channel) { channel.send_raw(text); });
}

void SimDxtrade::close_push_channels() {
  impl_->on_push_channels([](PushChannel& channel) { channel.close(); });
}

void SimDxtrade::close_push_channels(std::uint16_t code, std::string reason) {
  impl_->on_push_channels([code, reason = std::move(reason)](PushChannel& channel) {
    channel.close_with(code, reason);
  });
}

// Affects the channels open when the posted function runs; one opened later sends and reads as
// usual.
void SimDxtrade::silence_push_channels() {
  impl_->on_push_channels([](PushChannel& channel) { channel.go_silent(); });
}

}  // namespace velmo::sim::dxtrade
