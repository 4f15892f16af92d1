// tws::Client: connection, reader thread, request registry and routing (see tws/client.h).
//
// Threads and lifetime. The public Client owns a detail::Connection (shared) and the reader
// thread; the reader thread holds its own shared_ptr to the Connection, never to the Client,
// so releasing the last Client reference runs ~Client, which shuts the socket down (the
// blocked recv returns), lets the reader end every stream, joins it, and closes the fd.
// Streams hold only weak references to the Connection (for their cancel messages).
//
// Locks. mu_ guards the registry (pending requests, shared streams, cached accounts);
// write_mu_ serializes socket writes; state_mu_ guards the handshake phase. Order when nested:
// mu_ -> write_mu_, and mu_ -> a Channel's own mutex. The reader never takes write_mu_ while
// holding mu_ except to start/cancel a keyless round, where the ordering of the request on the
// wire must match the registry's state.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <tws/client.h>
#include <tws/decoder.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>
#include <tws/message_ids.h>
#include <tws/requests.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tws {

namespace {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer to the text (maybe not buf).
  return std::string(strerror_r(err, buf, sizeof buf));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// TCP connect with a bound; errors keep the operating system's text.
Expected<int> tcp_connect(std::string_view host, int port, std::chrono::milliseconds timeout) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  if (port <= 0 || port > 65535) {
    return fail(ErrorKind::Connect, "connect to " + where + ": invalid port");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string host_s(host);
  const std::string port_s = std::to_string(port);
  if (const int rc = ::getaddrinfo(host_s.c_str(), port_s.c_str(), &hints, &list); rc != 0) {
    return fail(ErrorKind::Connect, "connect to " + where + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  std::string last_error = "no address";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Fd s{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (s.fd < 0) {
      last_error = os_error_text(errno);
      continue;
    }
    int rc = ::connect(s.fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s.fd, POLLOUT, 0};
      do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        last_error = "timed out after " + std::to_string(timeout.count()) + " ms";
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_error = os_error_text(err);
        continue;
      }
    } else if (rc != 0) {
      last_error = os_error_text(errno);
      continue;
    }
    const int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s.release();
  }
  return fail(ErrorKind::Connect, "connect to " + where + ": " + last_error);
}

bool is_cancelled_status(const std::string& status) {
  return status == "Cancelled" || status == "ApiCancelled";
}

Error gateway_error(const ErrorMessage& m) {
  return Error(ErrorKind::Gateway, std::to_string(m.code) + ": " + m.message, m.code);
}

}  // namespace

namespace detail {

/// A pending keyed request: what to do with its answers, its ERR_MSG and the connection's end.
struct Pending {
  std::function<bool(IncomingMessage&)> on_message;   // true: the request is finished
  std::function<void(const ErrorMessage&)> on_error;  // non-warning ERR_MSG; always finishes
  std::function<void(const Error&)> on_close;
};

/// A keyless request kind with at most one round in flight (positions, all open orders).
template <class T>
struct SharedRound {
  bool in_flight = false;      // request sent, end marker not yet received
  bool subscribed = false;     // positions: REQ_POSITIONS sent and not cancelled
  bool cancel_at_end = false;  // positions: every stream left mid-round; cancel at its end
  std::vector<T> items;        // items of the round in flight, replayed to late joiners
  std::vector<std::shared_ptr<Channel<T>>> waiters;

  void deliver(const T& item) {
    if (!in_flight) return;
    items.push_back(item);
    for (auto& w : waiters) w->push(item);
  }
  void end(const std::optional<Error>& error) {
    for (auto& w : waiters) w->close(error);
    waiters.clear();
    items.clear();
    in_flight = false;
  }
  void remove(const std::shared_ptr<Channel<T>>& ch) { std::erase(waiters, ch); }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, int client_id, ConnectOptions options)
      : fd_(fd), client_id_(client_id), options_(std::move(options)) {}
  ~Connection() { close_fd(); }

  // --- lifecycle -----------------------------------------------------------------------------

  /// Shuts the socket down so the reader ends; `reason` becomes the close error's text.
  void begin_close(std::string reason) {
    {
      std::lock_guard lock(state_mu_);
      if (!local_reason_) local_reason_ = std::move(reason);
    }
    closing_.store(true);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void close_fd() {
    std::lock_guard lock(write_mu_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

  bool is_connected() const {
    std::lock_guard lock(mu_);
    return !closed_;
  }

  // --- writing -------------------------------------------------------------------------------

  Expected<void> send_raw(std::string_view bytes) {
    std::lock_guard lock(write_mu_);
    const int fd = fd_.load();
    // No registry lock here: send() is also called with mu_ held.
    if (fd < 0 || closing_.load()) {
      return fail(ErrorKind::Disconnected, "not connected: the connection is closed");
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(ErrorKind::Io, "write: " + os_error_text(errno));
      }
      off += static_cast<std::size_t>(n);
    }
    return {};
  }

  Expected<void> send(std::string_view payload) { return send_raw(frame_message(payload)); }

  // --- handshake -----------------------------------------------------------------------------

  /// Waits until NEXT_VALID_ID, a failure, or the deadline (then fails with a time-out).
  Expected<void> wait_ready(std::chrono::steady_clock::time_point deadline,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_mu_);
    state_cv_.wait_until(lock, deadline, [&] { return ready_ || failure_.has_value(); });
    if (ready_) return {};
    if (!failure_) {
      failure_ =
          Error(ErrorKind::Timeout,
                "handshake timed out after " + std::to_string(timeout.count()) +
                    " ms: the gateway accepted the TCP connection but " +
                    (hello_.server_version == 0 ? std::string("never sent its server version")
                                                : "sent no NEXT_VALID_ID") +
                    " (is the API enabled on this port?)");
    }
    return unexpected<Error>(*failure_);
  }

  const ServerHello& hello() const { return hello_; }  // immutable once ready
  int client_id() const { return client_id_; }

  // --- the reader thread ---------------------------------------------------------------------

  void run() {
    FrameReader frames;
    std::string buf(64 * 1024, '\0');
    std::string reason;  // why the read loop ended (for texts)
    bool eof = false;
    int read_errno = 0;
    while (true) {
      const ssize_t n = ::recv(fd_.load(), buf.data(), buf.size(), 0);
      if (n == 0) {
        eof = true;
        break;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        read_errno = errno;
        break;
      }
      frames.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      bool stop = false;
      while (!stop) {
        auto frame = frames.next();
        if (!frame) {
          reason = frame.error().message();
          stop = true;
          break;
        }
        if (!*frame) break;
        if (!handle_frame(**frame, reason)) stop = true;
      }
      if (stop) break;
    }
    finish(eof, read_errno, reason);
  }

  // --- operations (called by Client) ---------------------------------------------------------

  int next_request_id() { return next_request_id_.fetch_add(1); }

  int next_order_id() { return next_order_id_.fetch_add(1); }

  Expected<std::vector<std::string>> managed_accounts() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      if (accounts_known_) return accounts_;
    }
    return request_managed_accounts();
  }

  Expected<std::vector<std::string>> request_managed_accounts() {
    auto ch = std::make_shared<Channel<std::vector<std::string>>>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      account_waiters_.push_back(ch);
    }
    if (auto sent = send(encode_req_managed_accts()); !sent) {
      std::lock_guard lock(mu_);
      std::erase(account_waiters_, ch);
      return unexpected<Error>(sent.error());
    }
    if (auto list = ch->pop()) return std::move(*list);
    return unexpected<Error>(ch->error().value_or(not_connected()));
  }

  Expected<Stream<AccountSummary>> account_summary(std::string_view group, std::string_view tags) {
    const int id = next_request_id();
    auto ch = start_request<AccountSummary>(id, encode_req_account_summary(id, group, tags),
                                            [](Channel<AccountSummary>& out, IncomingMessage& m) {
                                              if (auto* item = std::get_if<AccountSummary>(&m)) {
                                                out.push(std::move(*item));
                                                return false;
                                              }
                                              if (std::holds_alternative<AccountSummaryEnd>(m)) {
                                                out.close();
                                                return true;
                                              }
                                              return false;
                                            });
    if (!ch) return unexpected<Error>(ch.error());
    return cancellable_stream(id, *ch, encode_cancel_account_summary(id));
  }

  Expected<Stream<Pnl>> pnl(std::string_view account, std::string_view model_code) {
    const int id = next_request_id();
    auto ch = start_request<Pnl>(id, encode_req_pnl(id, account, model_code),
                                 [](Channel<Pnl>& out, IncomingMessage& m) {
                                   if (auto* item = std::get_if<Pnl>(&m))
                                     out.push(std::move(*item));
                                   return false;  // a subscription: never finished by data
                                 });
    if (!ch) return unexpected<Error>(ch.error());
    return cancellable_stream(id, *ch, encode_cancel_pnl(id));
  }

  Expected<std::vector<ContractDescription>> matching_symbols(std::string_view pattern) {
    const int id = next_request_id();
    auto ch = start_request<std::vector<ContractDescription>>(
        id, encode_req_matching_symbols(id, pattern),
        [](Channel<std::vector<ContractDescription>>& out, IncomingMessage& m) {
          if (auto* item = std::get_if<SymbolSamples>(&m)) {
            out.push(std::move(item->descriptions));
            out.close();
            return true;
          }
          return false;
        });
    if (!ch) return unexpected<Error>(ch.error());
    if (auto list = (*ch)->pop()) return std::move(*list);
    return unexpected<Error>((*ch)->error().value_or(not_connected()));
  }

  Expected<std::vector<ContractDetails>> contract_details(const Contract& contract) {
    const int id = next_request_id();
    auto ch = start_request<ContractDetails>(
        id, encode_req_contract_data(id, contract),
        [](Channel<ContractDetails>& out, IncomingMessage& m) {
          if (auto* item = std::get_if<ContractData>(&m)) {
            out.push(std::move(item->details));
            return false;
          }
          if (std::holds_alternative<ContractDataEnd>(m)) {
            out.close();
            return true;
          }
          return false;
        },
        // 200 is the gateway's way of saying that nothing matches (no END follows).
        kCodeNoSecurityDefinition);
    if (!ch) return unexpected<Error>(ch.error());
    std::vector<ContractDetails> all;
    while (auto item = (*ch)->pop()) all.push_back(std::move(*item));
    if (auto e = (*ch)->error()) return unexpected<Error>(*e);
    return all;
  }

  Expected<Stream<PositionData>> positions() {
    auto ch = std::make_shared<Channel<PositionData>>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      positions_.cancel_at_end = false;
      if (positions_.in_flight) {
        for (const auto& item : positions_.items) ch->push(item);
      } else {
        // Sent under mu_ so that a concurrent last-stream cancel cannot put CANCEL_POSITIONS
        // on the wire after this request while the registry believes the round is live.
        if (auto sent = send(encode_req_positions()); !sent) return unexpected<Error>(sent.error());
        positions_.in_flight = true;
        positions_.subscribed = true;
      }
      positions_.waiters.push_back(ch);
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    return Stream<PositionData>(ch, [weak, ch] {
      if (auto c = weak.lock()) c->release_positions(ch);
    });
  }

  Expected<Stream<OrderUpdate>> all_open_orders() {
    auto ch = std::make_shared<Channel<OrderUpdate>>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      if (open_orders_.in_flight) {
        for (const auto& item : open_orders_.items) ch->push(item);
      } else {
        if (auto sent = send(encode_req_all_open_orders()); !sent) {
          return unexpected<Error>(sent.error());
        }
        open_orders_.in_flight = true;
      }
      open_orders_.waiters.push_back(ch);
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    return Stream<OrderUpdate>(ch, [weak, ch] {
      if (auto c = weak.lock()) {
        std::lock_guard lock(c->mu_);
        c->open_orders_.remove(ch);
      }
    });
  }

  Expected<Stream<OrderUpdate>> order_updates() {
    auto ch = std::make_shared<Channel<OrderUpdate>>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      order_subscribers_.push_back(ch);
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    return Stream<OrderUpdate>(ch, [weak, ch] {
      if (auto c = weak.lock()) {
        std::lock_guard lock(c->mu_);
        std::erase(c->order_subscribers_, ch);
      }
    });
  }

  Expected<Stream<OrderUpdate>> cancel_order(int order_id) {
    auto ch = std::make_shared<Channel<OrderUpdate>>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      cancel_watchers_.emplace(order_id, ch);
    }
    if (auto sent = send(encode_cancel_order(order_id)); !sent) {
      remove_cancel_watcher(order_id, ch);
      return unexpected<Error>(sent.error());
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    return Stream<OrderUpdate>(ch, [weak, order_id, ch] {
      if (auto c = weak.lock()) c->remove_cancel_watcher(order_id, ch);
    });
  }

  Expected<void> submit_order(int order_id, const Contract& contract, const Order& order) {
    auto payload = encode_place_order(order_id, contract, order);
    if (!payload) return unexpected<Error>(payload.error());
    return send(*payload);
  }

  Expected<void> request_ids() { return send(encode_req_ids(1)); }

 private:
  Error not_connected() const {
    std::lock_guard lock(mu_);
    if (close_error_) return *close_error_;
    return Error(ErrorKind::Disconnected, "connection closed");
  }

  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  // Registers a keyed request whose answers `handle` moves into a new channel (returning true
  // when the answer is complete), then sends it. A non-warning ERR_MSG for the request ends the
  // channel with the gateway's error, except `empty_result_code`, which ends it normally.
  template <class T, class Handler>
  Expected<std::shared_ptr<Channel<T>>> start_request(int id, const Expected<std::string>& payload,
                                                      Handler handle, int empty_result_code = -1) {
    if (!payload) return unexpected<Error>(payload.error());
    auto ch = std::make_shared<Channel<T>>();
    Pending p;
    p.on_message = [ch, handle](IncomingMessage& m) { return handle(*ch, m); };
    p.on_error = [ch, empty_result_code](const ErrorMessage& e) {
      if (e.code == empty_result_code) {
        ch->close();
      } else {
        ch->close(gateway_error(e));
      }
    };
    p.on_close = [ch](const Error& e) { ch->close(e); };
    {
      std::lock_guard lock(mu_);
      if (closed_) return unexpected<Error>(*close_error_);
      pending_.emplace(id, std::move(p));
    }
    if (auto sent = send(*payload); !sent) {
      std::lock_guard lock(mu_);
      pending_.erase(id);
      return unexpected<Error>(sent.error());
    }
    return ch;
  }

  // The caller's end of a keyed subscription; cancelling it sends `cancel`.
  template <class T>
  Stream<T> cancellable_stream(int id, std::shared_ptr<Channel<T>> ch, std::string cancel) {
    std::weak_ptr<Connection> weak = weak_from_this();
    return Stream<T>(
        ch,
        [weak, id, ch, cancel = std::move(cancel)] {
          if (auto c = weak.lock()) c->cancel_keyed(id, ch->error(), cancel);
        },
        id);
  }

  // Drops a keyed request and sends its cancel message unless the gateway already failed it
  // or the connection is gone.
  void cancel_keyed(int id, const std::optional<Error>& ended_with, const std::string& cancel) {
    {
      std::lock_guard lock(mu_);
      pending_.erase(id);
      if (closed_) return;
    }
    if (ended_with && ended_with->kind() == ErrorKind::Gateway) return;
    (void)send(cancel);
  }

  void release_positions(const std::shared_ptr<Channel<PositionData>>& ch) {
    std::lock_guard lock(mu_);
    positions_.remove(ch);
    if (!positions_.waiters.empty() || !positions_.subscribed || closed_) return;
    if (positions_.in_flight) {
      // Cancelling now would let the rest of this round (up to its POSITION_END, already on
      // its way) be taken for the next round's answer: cancel once the round has ended.
      positions_.cancel_at_end = true;
      return;
    }
    cancel_positions_locked();
  }

  void cancel_positions_locked() {
    positions_.subscribed = false;
    positions_.cancel_at_end = false;
    (void)send(encode_cancel_positions());
  }

  void remove_cancel_watcher(int order_id, const std::shared_ptr<Channel<OrderUpdate>>& ch) {
    std::lock_guard lock(mu_);
    auto [lo, hi] = cancel_watchers_.equal_range(order_id);
    for (auto it = lo; it != hi; ++it) {
      if (it->second == ch) {
        cancel_watchers_.erase(it);
        break;
      }
    }
  }

  // Returns false to stop reading (the connection must close); `reason` then says why.
  bool handle_frame(std::string_view payload, std::string& reason) {
    if (!hello_received_) {
      auto hello = decode_server_hello(payload);
      if (!hello) {
        reason = hello.error().message();
        fail_handshake(hello.error());
        return false;
      }
      if (hello->server_version != kServerVersion) {
        Error e(ErrorKind::Handshake,
                "unsupported TWS server version " + std::to_string(hello->server_version) +
                    " (this client speaks " + std::to_string(kServerVersion) + " only)");
        reason = e.message();
        fail_handshake(e);
        return false;
      }
      {
        std::lock_guard lock(state_mu_);
        hello_ = std::move(*hello);
      }
      hello_received_ = true;
      if (auto sent = send(encode_start_api(client_id_, options_.optional_capabilities)); !sent) {
        // The gateway dropped the socket under us: say so in the words callers look for.
        reason = "START_API: " + sent.error().message();
        fail_handshake(
            Error(ErrorKind::Handshake,
                  "handshake: connection reset by the gateway while sending START_API (" +
                      sent.error().message() + ")"));
        return false;
      }
      return true;
    }
    auto decoded = decode_message(payload);
    if (!decoded) {
      log("[tws] dropped malformed message: " + decoded.error().message());
      return true;
    }
    if (!*decoded) return true;  // an id this client does not handle: skipped whole
    dispatch(std::move(**decoded));
    return true;
  }

  void fail_handshake(const Error& e) {
    std::lock_guard lock(state_mu_);
    if (!ready_ && !failure_) failure_ = e;
    state_cv_.notify_all();
  }

  void dispatch(IncomingMessage&& message) {
    std::visit([this](auto& m) { on(m); }, message);
  }

  void on(NextValidId& m) {
    int cur = next_order_id_.load();
    while (m.order_id > cur && !next_order_id_.compare_exchange_weak(cur, m.order_id)) {
    }
    std::lock_guard lock(state_mu_);
    if (!ready_ && !failure_) {
      ready_ = true;
      state_cv_.notify_all();
    }
  }

  void on(ManagedAccounts& m) {
    std::lock_guard lock(mu_);
    accounts_ = m.accounts;
    accounts_known_ = true;
    for (auto& w : account_waiters_) {
      w->push(m.accounts);
      w->close();
    }
    account_waiters_.clear();
  }

  void on(ErrorMessage& m) {
    if (m.id < 0) {
      if (m.code == kCodeClientIdInUse) {
        std::lock_guard lock(state_mu_);
        client_id_in_use_text_ = std::to_string(m.code) + ": " + m.message;
      }
      log("[tws] notice " + std::to_string(m.code) + ": " + m.message);
      return;
    }
    const bool warning = is_warning_code(m.code);
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(m.id); it != pending_.end()) {
      if (warning) {
        log("[tws] warning for request " + std::to_string(m.id) + ": " + std::to_string(m.code) +
            ": " + m.message);
        return;
      }
      auto p = std::move(it->second);
      pending_.erase(it);
      p.on_error(m);
      return;
    }
    if (m.id >= kFirstRequestId) {
      log("[tws] error for a finished request " + std::to_string(m.id) + ": " +
          std::to_string(m.code) + ": " + m.message);
      return;
    }
    // An order id: order-update subscribers, the open-orders round, and cancel watchers.
    const OrderUpdate update{m};
    for (auto& s : order_subscribers_) s->push(update);
    open_orders_.deliver(update);
    auto [lo, hi] = cancel_watchers_.equal_range(m.id);
    for (auto it = lo; it != hi;) {
      it->second->push(update);
      if (!warning) {
        it->second->close();
        it = cancel_watchers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void on_order_message(int order_id, OrderUpdate update, bool ends_cancel) {
    std::lock_guard lock(mu_);
    for (auto& s : order_subscribers_) s->push(update);
    open_orders_.deliver(update);
    auto [lo, hi] = cancel_watchers_.equal_range(order_id);
    for (auto it = lo; it != hi;) {
      it->second->push(update);
      if (ends_cancel) {
        it->second->close();
        it = cancel_watchers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void on(OrderStatus& m) {
    const int id = m.order_id;
    const bool ends = is_cancelled_status(m.status);
    on_order_message(id, OrderUpdate{std::move(m)}, ends);
  }

  void on(OpenOrder& m) {
    const int id = m.order_id;
    on_order_message(id, OrderUpdate{std::move(m)}, false);
  }

  void on(ExecutionData& m) {
    std::lock_guard lock(mu_);
    const OrderUpdate update{std::move(m)};
    for (auto& s : order_subscribers_) s->push(update);
    open_orders_.deliver(update);
  }

  void on(CommissionReport& m) {
    std::lock_guard lock(mu_);
    const OrderUpdate update{std::move(m)};
    for (auto& s : order_subscribers_) s->push(update);
    open_orders_.deliver(update);
  }

  void on(OpenOrderEnd&) {
    std::lock_guard lock(mu_);
    open_orders_.end(std::nullopt);
  }

  void on(PositionData& m) {
    std::lock_guard lock(mu_);
    positions_.deliver(m);
  }

  void on(PositionEnd&) {
    std::lock_guard lock(mu_);
    // The round ends; the subscription stays open (updates keep coming until
    // CANCEL_POSITIONS, which the last stream's release sends).
    positions_.end(std::nullopt);
    if (positions_.cancel_at_end && !closed_) cancel_positions_locked();
  }

  template <class M>
  void route_keyed(int req_id, M& m) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(req_id);
    if (it == pending_.end()) return;  // e.g. summary updates after END, before the cancel
    IncomingMessage msg{std::move(m)};
    if (it->second.on_message(msg)) pending_.erase(it);
  }

  void on(AccountSummary& m) { route_keyed(m.req_id, m); }
  void on(AccountSummaryEnd& m) { route_keyed(m.req_id, m); }
  void on(Pnl& m) { route_keyed(m.req_id, m); }
  void on(SymbolSamples& m) { route_keyed(m.req_id, m); }
  void on(ContractData& m) { route_keyed(m.req_id, m); }
  void on(ContractDataEnd& m) { route_keyed(m.req_id, m); }
  void on(ExecutionDataEnd&) {}
  void on(CurrentTime&) {}

  // The read loop ended: fail the handshake if it was still running, then end every stream.
  void finish(bool eof, int read_errno, const std::string& reason) {
    std::optional<std::string> local;
    {
      std::lock_guard lock(state_mu_);
      local = local_reason_;
      if (!ready_ && !failure_) {
        if (eof) {
          std::string text =
              "handshake: failed to fill whole buffer: the gateway closed the "
              "connection before ";
          text += hello_received_ ? "NEXT_VALID_ID" : "sending its server version";
          if (client_id_in_use_text_) text += " (" + *client_id_in_use_text_ + ")";
          failure_ = Error(ErrorKind::Handshake, text);
        } else if (read_errno == ECONNRESET) {
          failure_ = Error(ErrorKind::Handshake, "handshake: connection reset by the gateway (" +
                                                     os_error_text(read_errno) + ")");
        } else if (read_errno != 0) {
          failure_ = Error(ErrorKind::Handshake, "handshake: read: " + os_error_text(read_errno));
        } else {
          failure_ = Error(ErrorKind::Protocol, "handshake: " + reason);
        }
      }
      state_cv_.notify_all();
    }
    std::string text;
    if (local) {
      text = *local;
    } else if (eof) {
      text = "the gateway closed the connection";
    } else if (read_errno != 0) {
      text = "read: " + os_error_text(read_errno);
    } else {
      text = reason;
    }
    closing_.store(true);
    if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    close_all(Error(ErrorKind::Disconnected, "connection closed: " + text));
  }

  void close_all(const Error& e) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    close_error_ = e;
    for (auto& [id, p] : pending_) p.on_close(e);
    pending_.clear();
    for (auto& s : order_subscribers_) s->close(e);
    order_subscribers_.clear();
    positions_.end(e);
    positions_.subscribed = false;
    positions_.cancel_at_end = false;
    open_orders_.end(e);
    for (auto& [id, w] : cancel_watchers_) w->close(e);
    cancel_watchers_.clear();
    for (auto& w : account_waiters_) w->close(e);
    account_waiters_.clear();
  }

  std::atomic<int> fd_;
  const int client_id_;
  const ConnectOptions options_;
  std::atomic<bool> closing_{false};
  std::atomic<int> next_request_id_{kFirstRequestId};
  std::atomic<int> next_order_id_{0};

  // Handshake state (state_mu_). hello_received_ is only touched by the reader thread.
  mutable std::mutex state_mu_;
  std::condition_variable state_cv_;
  bool hello_received_ = false;
  ServerHello hello_;
  bool ready_ = false;
  std::optional<Error> failure_;
  std::optional<std::string> local_reason_;
  std::optional<std::string> client_id_in_use_text_;

  std::mutex write_mu_;

  // Registry (mu_).
  mutable std::mutex mu_;
  bool closed_ = false;
  std::optional<Error> close_error_;
  std::unordered_map<int, Pending> pending_;
  std::vector<std::shared_ptr<Channel<OrderUpdate>>> order_subscribers_;
  SharedRound<PositionData> positions_;
  SharedRound<OrderUpdate> open_orders_;
  std::multimap<int, std::shared_ptr<Channel<OrderUpdate>>> cancel_watchers_;
  std::vector<std::shared_ptr<Channel<std::vector<std::string>>>> account_waiters_;
  std::vector<std::string> accounts_;
  bool accounts_known_ = false;

  friend class tws::Client;
};

}  // namespace detail

Expected<std::shared_ptr<Client>> Client::connect(std::string_view host, int port, int client_id,
                                                  ConnectOptions options) {
  const auto handshake_timeout = options.handshake_timeout;
  auto fd = tcp_connect(host, port, options.connect_timeout);
  if (!fd) return unexpected<Error>(fd.error());
  auto conn = std::make_shared<detail::Connection>(*fd, client_id, std::move(options));
  const auto deadline = std::chrono::steady_clock::now() + handshake_timeout;
  if (auto sent = conn->send_raw(encode_handshake()); !sent) {
    return fail(ErrorKind::Handshake,
                "handshake: connection reset by the gateway while sending the handshake (" +
                    sent.error().message() + ")");
  }
  std::thread reader([conn] { conn->run(); });
  if (auto ready = conn->wait_ready(deadline, handshake_timeout); !ready) {
    conn->begin_close("handshake failed");
    reader.join();
    return unexpected<Error>(ready.error());
  }
  return std::shared_ptr<Client>(new Client(std::move(conn), std::move(reader)));
}

Client::Client(std::shared_ptr<detail::Connection> connection, std::thread reader)
    : conn_(std::move(connection)), reader_(std::move(reader)) {}

Client::~Client() {
  conn_->begin_close("client released");
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // cannot happen (the reader holds no Client), but never self-join
    } else {
      reader_.join();
    }
  }
  conn_->close_fd();
}

int Client::server_version() const noexcept { return conn_->hello().server_version; }
const std::string& Client::connection_time() const noexcept {
  return conn_->hello().connection_time;
}
int Client::client_id() const noexcept { return conn_->client_id(); }
bool Client::is_connected() const { return conn_->is_connected(); }
void Client::disconnect() { conn_->begin_close("disconnected by the client"); }

Expected<std::vector<std::string>> Client::managed_accounts() { return conn_->managed_accounts(); }
Expected<std::vector<std::string>> Client::request_managed_accounts() {
  return conn_->request_managed_accounts();
}
Expected<Stream<AccountSummary>> Client::account_summary(std::string_view group,
                                                         std::string_view tags) {
  return conn_->account_summary(group, tags);
}
Expected<Stream<PositionData>> Client::positions() { return conn_->positions(); }
Expected<Stream<OrderUpdate>> Client::all_open_orders() { return conn_->all_open_orders(); }
Expected<Stream<OrderUpdate>> Client::order_updates() { return conn_->order_updates(); }
Expected<Stream<Pnl>> Client::pnl(std::string_view account, std::string_view model_code) {
  return conn_->pnl(account, model_code);
}
int Client::next_order_id() noexcept { return conn_->next_order_id(); }
Expected<void> Client::request_ids() { return conn_->request_ids(); }
Expected<void> Client::submit_order(int order_id, const Contract& contract, const Order& order) {
  return conn_->submit_order(order_id, contract, order);
}
Expected<Stream<OrderUpdate>> Client::cancel_order(int order_id) {
  return conn_->cancel_order(order_id);
}
Expected<std::vector<ContractDescription>> Client::matching_symbols(std::string_view pattern) {
  return conn_->matching_symbols(pattern);
}
Expected<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
  return conn_->contract_details(contract);
}

}  // namespace tws
