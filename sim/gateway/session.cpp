/*
 * Runs one client connection of the simulated gateway. read_loop cuts the incoming bytes into
 * frames, logs them and passes the first to the handshake and later ones through on_message's
 * table to a handler. Handlers draw on the shared core_, and their answers are queued in outbox_,
 * which write_loop writes to the socket. Tickers and delayed fills are further coroutines that
 * hold the session by shared_ptr, so start() needs a session already owned by one. Changes to
 * positions reach other sessions through tell_everyone and deliver. fault_ makes chosen steps
 * misbehave on purpose.
 */
#include "session.h"

#include <tws/answers.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>
#include <tws/message_ids.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <variant>

#include "records.h"
#include "timeline.h"

namespace velmo::sim {
namespace asio = boost::asio;
namespace {

// Makes awaited socket and timer operations return their error code as a value. Cancelling a timer
// is an ordinary signal here, so it must not arrive as an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Goes out as the id of errors that belong to no request, and is also what to_int gives for a text
// that is no number.
constexpr int kNoId = -1;

/// How each request is read: the field count a 176 client sends and where its request or
/// order id sits (0 when it has none), so a malformed request is answered with error 320.
struct RequestShape {
  // The exact count, message id included. Handlers index their fields without checks because
  // on_message has compared this count first.
  std::size_t fields;
  // A zero-based index. 0 is free to mean "none" because field 0 holds the message id.
  std::size_t id_position;
};

// Needs an entry for every id in on_message's handler table, since the shape is fetched with at(),
// which throws on a missing key. {5, 2} for the account summary means five fields with the request
// id in r[2].
const std::map<int, RequestShape>& request_shapes() {
  static const std::map<int, RequestShape> shapes{
      {tws::out::kStartApi, {4, 0}},          {tws::out::kReqManagedAccts, {2, 0}},
      {tws::out::kReqAccountSummary, {5, 2}}, {tws::out::kCancelAccountSummary, {3, 2}},
      {tws::out::kReqPositions, {2, 0}},      {tws::out::kCancelPositions, {2, 0}},
      {tws::out::kReqAllOpenOrders, {2, 0}},  {tws::out::kReqPnl, {4, 1}},
      {tws::out::kCancelPnl, {2, 1}},         {tws::out::kReqIds, {3, 0}},
      {tws::out::kReqCurrentTime, {2, 0}},    {tws::out::kPlaceOrder, {115, 1}},
      {tws::out::kCancelOrder, {4, 2}},       {tws::out::kReqMatchingSymbols, {3, 1}},
      {tws::out::kReqContractData, {19, 2}},  {tws::out::kReqExecutions, {10, 2}},
      {tws::out::kReqMktData, {20, 2}},       {tws::out::kCancelMktData, {3, 2}},
      {tws::out::kReqMarketDataType, {3, 0}},
  };
  return shapes;
}

// A NUL ends a field and does not separate two, so "62\0" "1\0" gives two fields without an empty
// third. Two NULs in a row give an empty field, which keeps the positions of later fields right.
std::vector<std::string> split_fields(std::string_view payload) {
  std::vector<std::string> fields;
  while (!payload.empty()) {
    const auto nul = payload.find('\0');
    // A last field without its closing NUL is kept, so it still counts towards the request's field
    // total.
    if (nul == std::string_view::npos) {
      fields.emplace_back(payload);
      break;
    }
    fields.emplace_back(payload.substr(0, nul));
    payload.remove_prefix(nul + 1);
  }
  return fields;
}

int to_int(const std::string& text) {
  return static_cast<int>(tws::parse_int64(text).value_or(kNoId));
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The character goes through unsigned char because std::tolower is undefined for negative
  // values, which bytes above 127 can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// Symbol search: a symbol that starts with the pattern, or a description word that does.
bool matches(const SymbolSample& sample, std::string_view pattern) {
  const std::string p = lower(pattern);
  // Every text starts with an empty pattern, so without this test an empty search would match all
  // symbols.
  if (p.empty()) return false;
  if (lower(sample.contract.symbol).starts_with(p)) return true;
  const std::string description = lower(sample.description);
  // Walks the description word by word: for "acme steel corp" and the pattern "st", "acme" fails
  // and "steel" matches. Double spaces give empty words, which cannot match a non-empty pattern.
  for (std::size_t pos = 0; pos < description.size();) {
    const auto end = description.find(' ', pos);
    const auto word = description.substr(pos, end == std::string::npos ? end : end - pos);
    if (word.starts_with(p)) return true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

/// A message of the same id as `payload` whose second field is a text where a number must be,
/// and whose other fields are missing.
std::string malformed_like(std::string_view payload) {
  tws::FieldWriter w;
  // Keeps the message id so that the client picks the right decoder and then fails on the second
  // field. A payload without a NUL is taken whole as the id.
  w.add(payload.substr(0, payload.find('\0'))).add("not-a-number");
  return std::move(w).payload();
}

std::set<std::string> split_tags(const std::string& tags) {
  std::set<std::string> out;
  std::size_t pos = 0;
  // The bound includes the end, so text after the last comma is handled even when it is empty.
  // "A,,B," gives A and B: empty tags are skipped and the set merges duplicates.
  while (pos <= tags.size()) {
    const auto comma = tags.find(',', pos);
    const auto tag = tags.substr(pos, comma == std::string::npos ? comma : comma - pos);
    if (!tag.empty()) out.insert(tag);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

/// Whether a "$LEDGER..." tag asks for a ledger block in `currency`.
bool ledger_wanted(const std::set<std::string>& tags, const std::string& currency) {
  // "$LEDGER" alone selects just the BASE block, "$LEDGER:EUR" the EUR block and "$LEDGER:ALL"
  // each block.
  return tags.contains("$LEDGER:ALL") || (currency == "BASE" && tags.contains("$LEDGER")) ||
         tags.contains("$LEDGER:" + currency);
}

}  // namespace

// Starts no coroutine, because shared_from_this() does not work before a shared_ptr owns the
// session; that is left to start(). The log entry made here is paired with the one in the
// destructor.
Session::Session(asio::ip::tcp::socket socket, GatewayCore& core, std::uint64_t connection,
                 Fault fault)
    : socket_(std::move(socket)),
      write_signal_(socket_.get_executor()),
      core_(core),
      connection_(connection),
      fault_(fault) {
  core_.log.connection_opened();
}

// Runs when the last coroutine has let go of the session, so a client id stays taken until then
// and not merely until close().
Session::~Session() {
  if (client_id_) {
    const auto it = core_.client_ids.find(*client_id_);
    // The entry is removed only if it still names this session, so another holder of the same id
    // keeps its claim.
    if (it != core_.client_ids.end() && it->second == this) core_.client_ids.erase(it);
  }
  core_.log.connection_closed();
}

void Session::start() {
  // The connection has been accepted by now, so a refusal shows to the client as a hang-up before
  // any byte is read.
  if (fault_ == Fault::refuse) {
    close();
    return;
  }
  auto self = shared_from_this();
  // The reader and the writer are separate so that a slow write does not hold up reading. Each
  // lambda carries a shared_ptr that keeps the session alive until its loop has begun.
  asio::co_spawn(socket_.get_executor(), [self]() { return self->read_loop(); }, asio::detached);
  asio::co_spawn(socket_.get_executor(), [self]() { return self->write_loop(); }, asio::detached);
}

// May be called repeatedly: socket errors are ignored and the maps are empty the second time.
// Closing ends a pending read, and the cancelled timers wake the writer and the tickers, which
// then see the closed state and return.
void Session::close() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  write_signal_.cancel();
  for (auto& [req_id, timer] : pnl_timers_) timer->cancel();
  pnl_timers_.clear();
  for (auto& [req_id, timer] : quote_streams_) {
    // A stream without an interval has a null timer, since no ticker runs for it.
    if (timer) timer->cancel();
  }
  quote_streams_.clear();
  streamed_symbols_.clear();
}

asio::awaitable<void> Session::read_loop() {
  auto self = shared_from_this();  // the frame outlives any caller
  tws::FrameReader reader = tws::FrameReader::for_server();
  std::array<char, 16 * 1024> buffer{};
  while (socket_.is_open()) {
    const auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
    if (ec) break;
    // Taken before parsing, so handling time does not count; frames that arrive in the same read
    // share this time.
    const auto received_at = std::chrono::steady_clock::now();
    reader.feed(std::string_view(buffer.data(), n));
    // One read can bring several frames or part of one, so complete frames are drained before
    // reading again.
    for (;;) {
      auto frame = reader.next();
      if (!frame) {  // not a TWS API client, or an oversize frame: a gateway hangs up
        close();
        co_return;
      }
      // An empty inner value means that the frame is incomplete and more bytes are needed.
      if (!*frame) break;
      const std::string_view payload = **frame;
      // Silence is latched per session: once it has been seen, the session stays silent even if
      // the core's fault changes later.
      if (core_.fault.load() == Fault::go_silent) silenced_ = true;
      if (!handshake_done_) {
        handshake_done_ = true;
        // The payload comes without the API prefix, so the prefix is put back to log the handshake
        // as the client sent it. Logging precedes handling, so a request that ends the connection
        // is still recorded.
        record(std::string(tws::kApiPrefix) + tws::frame_message(payload), {std::string(payload)},
               true, received_at);
        on_handshake(payload);
      } else {
        auto fields = split_fields(payload);
        record(tws::frame_message(payload), fields, false, received_at);
        on_message(fields);
      }
      // A handler may have closed the session; frames left in the reader are then dropped.
      if (!socket_.is_open()) co_return;
    }
  }
  // Reached when the client hangs up or a read fails. Without it the writer would go on waiting
  // for its signal and hold the session.
  close();
}

asio::awaitable<void> Session::write_loop() {
  auto self = shared_from_this();
  std::vector<Chunk> writing;  // kept alive until the write ends
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    while (!outbox_.empty() && socket_.is_open()) {
      // Everything queued so far goes out in one write: an answer of thousands of messages
      // costs a few system calls, not one each.
      writing.assign(std::make_move_iterator(outbox_.begin()),
                     std::make_move_iterator(outbox_.end()));
      // Emptied before the await, because handlers can queue new chunks while the write is
      // suspended. Those go out in the next pass.
      outbox_.clear();
      buffers.clear();
      // The buffers only point at the strings, so writing must hold its chunks until async_write
      // has finished.
      for (const Chunk& chunk : writing) buffers.push_back(asio::buffer(*chunk));
      const auto [ec, n] = co_await asio::async_write(socket_, buffers, kNoThrow);
      writing.clear();
      if (ec) {
        close();
        co_return;
      }
    }
    if (!socket_.is_open()) co_return;
    // Reached with an empty outbox. The same shared chunk is queued again on each pass, so the
    // endless stream takes no further memory and answers queued meanwhile still get their turn.
    if (flood_) {
      outbox_.push_back(flood_);
      continue;
    }
    // Tested after the outbox has drained, so a last error message leaves before the connection
    // closes.
    if (close_after_flush_) {
      close();
      co_return;
    }
    // The timer is set never to expire and serves as a wake-up signal. Nothing suspends between
    // finding the outbox empty and starting the wait.
    write_signal_.expires_at(asio::steady_timer::time_point::max());
    co_await write_signal_.async_wait(kNoThrow);  // cancelled when a frame is queued
  }
}

asio::awaitable<void> Session::pnl_ticker(int req_id, const PnlSpec* spec) {
  auto self = shared_from_this();
  const auto it = pnl_timers_.find(req_id);
  if (it == pnl_timers_.end()) co_return;
  // This copy keeps the timer alive when a cancel erases the map entry while the coroutine is
  // still waiting on it.
  const auto timer = it->second;
  // on_req_pnl has already sent the whole list once, so the cycle begins at 0 again: three ticks
  // go 0, 1, 2, 0. It also refuses an empty list, which the modulo could not take.
  for (std::size_t i = 0;; i = (i + 1) % spec->ticks.size()) {
    timer->expires_after(std::chrono::milliseconds(spec->interval_ms));
    const auto [ec] = co_await timer->async_wait(kNoThrow);
    // The map is checked as well as ec, because a wait that had already completed is no longer
    // stopped by cancelling the timer.
    if (ec || !socket_.is_open() || !pnl_timers_.contains(req_id)) co_return;
    send_message(records::pnl(req_id, spec->ticks[i]));
  }
}

asio::awaitable<void> Session::quote_ticker(int req_id, const QuoteSpec* spec, bool delayed) {
  auto self = shared_from_this();
  const auto it = quote_streams_.find(req_id);
  if (it == quote_streams_.end() || !it->second) co_return;
  const auto timer = it->second;
  const Quotes& quotes = core_.scenario.quotes;
  // Due times from the start, not from each send: a late quote does not slow the ones after.
  auto due = std::chrono::steady_clock::now();
  // The request itself was answered with tick 0, so the ticker starts with tick 1. With a single
  // tick, 1 % 1 is 0 and the same quote repeats.
  for (std::size_t i = 1 % spec->ticks.size();; i = (i + 1) % spec->ticks.size()) {
    due += std::chrono::milliseconds(quotes.interval_ms);
    timer->expires_at(due);
    const auto [ec] = co_await timer->async_wait(kNoThrow);
    if (ec || !socket_.is_open()) co_return;
    const auto open = quote_streams_.find(req_id);
    // Comparing timers and not just ids covers an id that was cancelled and requested again: the
    // entry then holds a new timer, and this older ticker must end.
    if (open == quote_streams_.end() || open->second != timer) co_return;  // cancelled
    // The order book learns of the quote before the client does, so an order sent in reaction to
    // it meets the new price.
    core_.orders.note_quote(spec->symbol, spec->ticks[i]);
    if (!quotes.stamp_sizes) {
      answer(records::quote_ticks(req_id, spec->ticks[i], delayed));
      continue;
    }
    // Stamping works on a copy, so the scenario's tick keeps its own sizes for the next round and
    // for other clients.
    QuoteTick stamped = spec->ticks[i];
    const auto now = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    // All present sizes of a quote get the same steady-clock reading in nanoseconds. An unset size
    // stays unset, so stamping adds no ticks.
    for (std::optional<double>* size : {&stamped.bid_size, &stamped.ask_size, &stamped.last_size}) {
      if (*size) *size = now;
    }
    answer(records::quote_ticks(req_id, stamped, delayed));
  }
}

void Session::record(std::string frame, std::vector<std::string> fields, bool handshake,
                     std::chrono::steady_clock::time_point received_at) {
  // client_id_ is still empty for the handshake and for the first START_API, which are logged
  // before an id is claimed.
  core_.log.add(ReceivedMessage{connection_, client_id_, handshake, std::move(fields),
                                std::move(frame), received_at});
}

// Sends a quote from outside the ticker to every stream of the symbol, including those without a
// timer. Two request ids for one symbol each get a copy; false means that this client has no
// stream of it.
bool Session::send_quote(const std::string& symbol, const QuoteTick& tick) {
  bool sent = false;
  for (const auto& [req_id, streamed] : streamed_symbols_) {
    if (streamed.symbol != symbol) continue;
    answer(records::quote_ticks(req_id, tick, streamed.delayed));
    sent = true;
  }
  return sent;
}

void Session::on_handshake(std::string_view version_text) {
  if (fault_ == Fault::close_in_handshake) {
    close();
    return;
  }
  const auto range = tws::parse_version_range(version_text);
  const int version = core_.scenario.server_version;
  // The gateway answers the highest version it supports inside the client's range.
  if (!range || range->min_version > version || range->max_version < tws::kMinClientVersion) {
    // An unreadable range, a lowest version above the scenario's, or a highest version under the
    // library's minimum ends the connection without an answer.
    close();
    return;
  }
  // With a scenario version of 176, a client that goes up to 187 gets 176; one that stops earlier
  // gets its own highest version.
  send(tws::encode_server_hello(
      {std::min(version, range->max_version), core_.scenario.connection_time}));
}

void Session::on_message(const Request& request) {
  const auto id = tws::parse_int64(request.empty() ? std::string() : request.front());
  if (!id) return;  // not a request; a gateway ignores it
  // Member pointers indexed by message id. A new request needs an entry here and a shape in
  // request_shapes.
  static const std::map<int, Handler> handlers{
      {tws::out::kStartApi, &Session::on_start_api},
      {tws::out::kReqManagedAccts, &Session::on_req_managed_accts},
      {tws::out::kReqAccountSummary, &Session::on_req_account_summary},
      {tws::out::kCancelAccountSummary, &Session::on_cancel_account_summary},
      {tws::out::kReqPositions, &Session::on_req_positions},
      {tws::out::kCancelPositions, &Session::on_cancel_positions},
      {tws::out::kReqAllOpenOrders, &Session::on_req_all_open_orders},
      {tws::out::kReqPnl, &Session::on_req_pnl},
      {tws::out::kCancelPnl, &Session::on_cancel_pnl},
      {tws::out::kReqIds, &Session::on_req_ids},
      {tws::out::kReqCurrentTime, &Session::on_req_current_time},
      {tws::out::kPlaceOrder, &Session::on_place_order},
      {tws::out::kCancelOrder, &Session::on_cancel_order},
      {tws::out::kReqMatchingSymbols, &Session::on_req_matching_symbols},
      {tws::out::kReqContractData, &Session::on_req_contract_data},
      {tws::out::kReqExecutions, &Session::on_req_executions},
      {tws::out::kReqMktData, &Session::on_req_mkt_data},
      {tws::out::kCancelMktData, &Session::on_cancel_mkt_data},
      {tws::out::kReqMarketDataType, &Session::on_req_market_data_type},
  };
  const int message_id = static_cast<int>(*id);
  // Requests before START_API are dropped, as a gateway does.
  if (!client_id_ && message_id != tws::out::kStartApi) return;
  const auto handler = handlers.find(message_id);
  // Known numbers without a handler are dropped silently, so the client sees no error for them.
  if (handler == handlers.end()) return;
  const RequestShape shape = request_shapes().at(message_id);
  // The count must match exactly; extra fields are refused like missing ones.
  if (request.size() != shape.fields) {
    // A CANCEL_ORDER needs four fields with its id in field 2. Sent with three, the error carries
    // that id; sent with two, field 2 does not exist and the error goes to -1.
    const int target = shape.id_position > 0 && shape.id_position < request.size()
                           ? to_int(request[shape.id_position])
                           : kNoId;
    send_message(records::error(target, 320,
                                "Error reading request. Message " + std::to_string(message_id) +
                                    " has " + std::to_string(request.size()) +
                                    " fields, expected " + std::to_string(shape.fields) + "."));
    return;
  }
  (this->*(handler->second))(request);
}

void Session::on_start_api(const Request& r) {
  if (client_id_) return;  // a second START_API changes nothing
  const int client_id = to_int(r[2]);
  const auto holder = core_.client_ids.find(client_id);
  // A refused client leaves client_id_ unset, so its destructor does not touch the holder's entry
  // and its further requests are dropped.
  if (fault_ == Fault::duplicate_client_id || holder != core_.client_ids.end()) {
    send_message(records::error(
        kNoId, 326,
        "Unable to connect as the client id is already in use. Retry with a unique client id."));
    // A direct close() would discard the error that has just been queued.
    close_after_flush();
    return;
  }
  client_id_ = client_id;
  // A plain pointer, so the destructor has to remove it before the session is gone.
  core_.client_ids[client_id] = this;
  std::vector<std::string> startup{
      managed_accounts(), tws::encode_message(tws::NextValidId{core_.orders.next_valid_id()})};
  // Relies on the account list being the first entry; what follows it is still sent.
  if (fault_ == Fault::no_managed_accounts) startup.erase(startup.begin());
  for (const Notice& notice : core_.scenario.notices) {
    startup.push_back(tws::encode_message(records::error(kNoId, notice.code, notice.text)));
  }
  if (fault_ == Fault::malformed_message) send(malformed_like(startup.front()));
  // Goes through send() and not answer_payloads(), so startup does not count as the first answer
  // and the one-time faults wait for a later request.
  for (const auto& payload : startup) send(payload);
}

void Session::on_req_managed_accts(const Request&) {
  if (fault_ == Fault::no_managed_accounts) return;
  answer_payloads({managed_accounts()});
}

void Session::deliver(const std::vector<tws::IncomingMessage>& messages) {
  if (!client_id_) return;  // only connections that started the API hear of changes
  // The messages are joined into one chunk, so a change with several parts is queued as a whole.
  std::string bytes;
  for (const auto& message : messages) {
    if (fault_ == Fault::status_only_changes && std::holds_alternative<tws::OpenOrder>(message)) {
      continue;
    }
    // Position changes reach only the connections whose REQ_POSITIONS is still open.
    if (!positions_subscribed_ && std::holds_alternative<tws::PositionData>(message)) continue;
    if (alters_answers()) {
      // Of the answer faults, just the one that encode() applies takes effect here; those in
      // answer_payloads do not touch pushed changes.
      bytes += tws::frame_message(encode(message));
    } else {
      tws::append_message_frame(bytes, message);
    }
  }
  // Everything may have been filtered out, for example position changes for a client that did not
  // ask for them.
  if (!bytes.empty()) send_raw(std::move(bytes));
}

void Session::on_req_account_summary(const Request& r) {
  const int req_id = to_int(r[2]);
  // A gateway serves at most two account-summary subscriptions at once.
  if (summary_subscriptions_.size() >= 2 && !summary_subscriptions_.contains(req_id)) {
    answer({records::error(req_id, 322,
                           "Error processing request:-'bW' : cause - Maximum number of "
                           "account summary requests exceeded")});
    return;
  }
  summary_subscriptions_.insert(req_id);
  const auto tags = split_tags(r[4]);
  std::vector<tws::IncomingMessage> out;
  // Rows follow the scenario's order and not that of the requested tags; a tag found in no block
  // gives no row and no error.
  for (const SummaryBlock& block : core_.scenario.account_summary) {
    for (const auto& [tag, value] : block.values) {
      if (tags.contains(tag)) {
        out.push_back(tws::AccountSummary{req_id, block.account, tag, value, block.currency});
      }
    }
  }
  for (const SummaryBlock& block : core_.scenario.ledger) {
    if (!ledger_wanted(tags, block.currency)) continue;
    // A wanted ledger block is sent whole; its tags are not compared with the request's.
    for (const auto& [tag, value] : block.values) {
      out.push_back(tws::AccountSummary{req_id, block.account, tag, value, block.currency});
    }
  }
  // Without the end message the client has its rows but cannot tell that the list is complete.
  if (fault_ != Fault::stall_mid_summary) out.push_back(tws::AccountSummaryEnd{req_id});
  answer(out);
}

void Session::on_cancel_account_summary(const Request& r) {
  summary_subscriptions_.erase(to_int(r[2]));
}

void Session::on_req_positions(const Request&) {
  positions_subscribed_ = true;
  // The count rises even when this request is stalled, so "later" means any request after the
  // first of this connection.
  const bool later = positions_requests_++ > 0;
  if (fault_ == Fault::stall_positions) return;
  if (fault_ == Fault::stall_later_positions && later) return;
  if (fault_ == Fault::endless_positions) {
    // The client's own account, so that every item is one the client keeps.
    PositionSpec spec{"DU0000000", {}, "100", 150.25};
    if (!core_.scenario.positions.empty()) spec = core_.scenario.positions.front();
    if (!core_.scenario.managed_accounts.empty()) spec.account = core_.scenario.managed_accounts[0];
    // Whole frames are repeated until the batch holds at least 64 KiB, so going from one batch to
    // the next does not split a message.
    const std::string frame = tws::frame_message(tws::encode_message(records::position(spec)));
    auto batch = std::make_shared<std::string>();
    while (batch->size() < 64 * 1024) *batch += frame;
    flood_ = std::move(batch);
    // Wakes the writer, which may be waiting with an empty outbox and would not notice flood_
    // otherwise.
    write_signal_.cancel();
    return;
  }
  if (!alters_answers()) {
    // Uses frames the core provides, without encoding the positions here. Faults that change
    // messages need them one by one and take the longer way below.
    send_chunk(core_.position_frames());
    // The end goes out even when there are no positions, since an empty chunk is simply dropped by
    // send_chunk.
    send_message(tws::PositionEnd{});
    return;
  }
  std::vector<tws::IncomingMessage> out;
  for (const PositionSpec& position : core_.positions) {
    out.push_back(records::position(position));
  }
  out.push_back(tws::PositionEnd{});
  answer(out);
}

// Stops position changes in deliver(); order changes still reach this client.
void Session::on_cancel_positions(const Request&) { positions_subscribed_ = false; }

void Session::on_req_all_open_orders(const Request&) {
  const bool later = open_orders_requests_++ > 0;
  if (fault_ == Fault::stall_later_open_orders && later) return;
  if (fault_ == Fault::repeat_new_order_in_open_orders) {
    auto out = core_.orders.open_orders();
    // With no such order the result is empty, and the plain list goes out.
    if (const auto newest = core_.orders.open_order("newest")) {
      const auto again = core_.orders.state_of(*newest);
      // Puts the copy into the middle: with six messages it starts at index 3, so the client meets
      // the order amid the others and again in its usual place.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2), again.begin(),
                 again.end());
    }
    out.push_back(tws::OpenOrderEnd{});
    answer(out);
    return;
  }
  if (!alters_answers()) {
    send_chunk(core_.orders.open_order_frames());
    // The orders have been queued already; leaving out the end keeps the client waiting for the
    // rest.
    if (fault_ != Fault::stall_mid_open_orders) send_message(tws::OpenOrderEnd{});
    return;
  }
  auto out = core_.orders.open_orders();
  if (fault_ != Fault::stall_mid_open_orders) out.push_back(tws::OpenOrderEnd{});
  answer(out);
}

void Session::on_req_pnl(const Request& r) {
  const int req_id = to_int(r[1]);
  const auto spec = std::find_if(core_.scenario.pnl.begin(), core_.scenario.pnl.end(),
                                 [&](const PnlSpec& p) { return p.account == r[2]; });
  // An account without P&L data gets no answer at all, as from a gateway without the
  // "prepare portfolio PnL data" setting.
  if (spec == core_.scenario.pnl.end() || spec->ticks.empty()) return;
  std::vector<tws::IncomingMessage> out;
  for (const PnlTick& tick : spec->ticks) out.push_back(records::pnl(req_id, tick));
  answer(out);
  // An interval of 0 means the ticks are sent once. A repeated request with a running id gets the
  // ticks again but no second ticker.
  if (spec->interval_ms > 0 && socket_.is_open() && !pnl_timers_.contains(req_id)) {
    // Has to be in the map before the coroutine starts, since pnl_ticker looks it up there and
    // returns if it is absent.
    pnl_timers_[req_id] = std::make_shared<asio::steady_timer>(socket_.get_executor());
    auto self = shared_from_this();
    // Points into the scenario's list, so that list must stay unchanged while a ticker runs.
    const PnlSpec* p = &*spec;
    asio::co_spawn(
        socket_.get_executor(), [self, req_id, p]() { return self->pnl_ticker(req_id, p); },
        asio::detached);
  }
}

void Session::on_cancel_pnl(const Request& r) {
  const auto it = pnl_timers_.find(to_int(r[1]));
  if (it == pnl_timers_.end()) return;
  // Wakes the waiting ticker with an error; it holds its own reference to the timer, so the entry
  // can go at once.
  it->second->cancel();
  pnl_timers_.erase(it);
}

void Session::on_req_ids(const Request&) {
  answer({tws::NextValidId{core_.orders.next_valid_id()}});
}

void Session::on_req_current_time(const Request&) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  answer({tws::CurrentTime{std::chrono::duration_cast<std::chrono::seconds>(now).count()}});
}

void Session::on_place_order(const Request& r) {
  if (fault_ == Fault::ignore_orders) return;
  // client_id_ is set here, because on_message drops requests that come before START_API. The
  // messages are kept, as the fills among them still have to be booked.
  const auto out = core_.orders.place(r, *client_id_, core_.positions);
  answer(out);
  // A marketable order that filled at once moves a position, as a timeline fill does.
  tell_everyone(book_fills(core_, out));
  const int order_id = to_int(r[1]);
  const int rest_after = core_.scenario.order_handling.rest_fills_after_ms;
  // A delay of 0 turns the later fill off. An order that is untouched or already complete
  // schedules nothing.
  if (rest_after > 0 && core_.orders.partly_filled(order_id)) {
    auto self = shared_from_this();
    asio::co_spawn(
        socket_.get_executor(),
        [self, order_id, rest_after]() { return self->fill_rest_later(order_id, rest_after); },
        asio::detached);
  }
}

asio::awaitable<void> Session::fill_rest_later(int order_id, int delay_ms) {
  auto self = shared_from_this();
  // The timer is local, so neither close() nor a cancelled order ends the wait; the order's state
  // decides afterwards. If the client has left meanwhile, the rest is still filled and other
  // clients hear of the position, while answer() queues nothing.
  asio::steady_timer timer(socket_.get_executor());
  timer.expires_after(std::chrono::milliseconds(delay_ms));
  const auto [ec] = co_await timer.async_wait(kNoThrow);
  if (ec) co_return;
  // Cancelled or filled meanwhile: nothing is left to fill.
  const auto out = core_.orders.fill_rest(order_id);
  if (out.empty()) co_return;
  answer(out);
  tell_everyone(book_fills(core_, out));
}

void Session::tell_everyone(const std::vector<tws::IncomingMessage>& messages) {
  if (messages.empty()) return;
  // The core holds weak references, so a session that has ended is skipped. deliver() just queues
  // bytes and does not suspend during the walk.
  for (const auto& weak : core_.sessions) {
    if (auto session = weak.lock()) session->deliver(messages);
  }
}

void Session::on_cancel_order(const Request& r) {
  if (fault_ == Fault::ignore_cancel) return;
  // The answer goes to this connection alone, unlike the position changes that follow a fill.
  answer(core_.orders.cancel(to_int(r[2])));
}

void Session::on_req_matching_symbols(const Request& r) {
  const int req_id = to_int(r[1]);
  std::vector<const SymbolSample*> found;
  for (const SymbolSample& sample : core_.scenario.symbols) {
    if (found.size() == 16) break;  // a gateway answers at most 16 matches
    if (matches(sample, r[2])) found.push_back(&sample);
  }
  // A search without matches is answered too, with an empty list, so the client does not wait.
  answer({records::symbol_samples(req_id, found)});
}

void Session::on_req_contract_data(const Request& r) {
  const int req_id = to_int(r[2]);
  // An empty or unreadable contract id becomes 0, which means "search by symbol" below.
  const std::int64_t con_id = tws::parse_int64(r[3]).value_or(0);
  const std::string& symbol = r[4];
  const std::string& sec_type = r[5];
  const std::string& currency = r[12];
  std::vector<tws::IncomingMessage> out;
  for (const ContractDetailsSpec& details : core_.scenario.contracts) {
    const ContractSpec& c = details.contract;
    // A contract id overrides the symbol, while security type and currency narrow the result if
    // given. Symbol "XYZ" with both left empty returns each listing of XYZ, whatever its currency.
    const bool match = (con_id != 0 ? c.con_id == con_id : c.symbol == symbol) &&
                       (sec_type.empty() || c.sec_type == sec_type) &&
                       (currency.empty() || c.currency == currency);
    if (match) out.push_back(records::contract_data(req_id, details));
  }
  // The error stands in for the end message, so the client gets one or the other.
  if (out.empty()) {
    answer({records::error(req_id, 200, "No security definition has been found for the request")});
    return;
  }
  out.push_back(tws::ContractDataEnd{req_id});
  answer(out);
}

void Session::on_req_executions(const Request& r) {
  answer(core_.orders.executions(to_int(r[2]), r[4]));
}

void Session::on_req_mkt_data(const Request& r) {
  const int req_id = to_int(r[2]);
  const std::string& symbol = r[4];
  const Quotes& quotes = core_.scenario.quotes;
  // Checked first, so a repeated id leaves the running stream as it was, whatever symbol the new
  // request names.
  if (quote_streams_.contains(req_id)) {
    answer({records::error(req_id, 102, "Duplicate ticker ID.")});
    return;
  }
  const auto spec = std::find_if(quotes.symbols.begin(), quotes.symbols.end(),
                                 [&](const QuoteSpec& q) { return q.symbol == symbol; });
  const bool refused = std::find(quotes.not_subscribed.begin(), quotes.not_subscribed.end(),
                                 symbol) != quotes.not_subscribed.end();
  // Tested before the lookup result, so a listed symbol is refused with 354 even if the scenario
  // has no quotes for it.
  if (refused) {
    answer({records::error(req_id, 354, "Requested market data is not subscribed.")});
    return;
  }
  if (spec == quotes.symbols.end() || spec->ticks.empty()) {
    answer({records::error(req_id, 200, "No security definition has been found for the request")});
    return;
  }
  const bool delayed = quotes.delayed || spec->delayed;
  // While the client's type is 1 (live), delayed data is withheld; it has to ask for another type
  // first. The types 2, 3 and 4 are treated alike.
  if (delayed && market_data_type_ == 1) {
    answer({records::error(
        req_id, 354,
        "Requested market data is not subscribed. Delayed market data is available.")});
    return;
  }
  std::vector<tws::IncomingMessage> out;
  if (delayed) {
    // Goes out as an error message but works as a notice: the stream opens and the ticks follow.
    out.push_back(records::error(req_id, 10167,
                                 "Requested market data is not subscribed. Displaying delayed "
                                 "market data."));
    out.push_back(tws::MarketDataType{req_id, 3});
  } else {
    out.push_back(tws::TickReqParams{req_id, spec->min_tick, "9c0001", 3});
    out.push_back(tws::MarketDataType{req_id, 1});
  }
  core_.orders.note_quote(symbol, spec->ticks.front());
  for (auto& tick : records::quote_ticks(req_id, spec->ticks.front(), delayed)) {
    out.push_back(std::move(tick));
  }
  // Type 88 is the delayed counterpart of 45; both carry the time of the last trade as text.
  out.push_back(tws::TickString{req_id, delayed ? 88 : 45, std::to_string(spec->last_time)});
  answer(out);
  std::shared_ptr<asio::steady_timer> timer;
  // Without an interval the stream stays open with a null timer: no ticker runs, but send_quote
  // still reaches it.
  if (quotes.interval_ms > 0 && socket_.is_open()) {
    timer = std::make_shared<asio::steady_timer>(socket_.get_executor());
  }
  // Stored before the ticker starts, since it looks itself up here. The entry also marks the id as
  // taken, even with a null timer.
  quote_streams_[req_id] = timer;
  streamed_symbols_[req_id] = {symbol, delayed};
  if (timer) {
    auto self = shared_from_this();
    const QuoteSpec* q = &*spec;
    asio::co_spawn(
        socket_.get_executor(),
        [self, req_id, q, delayed]() { return self->quote_ticker(req_id, q, delayed); },
        asio::detached);
  }
}

void Session::on_cancel_mkt_data(const Request& r) {
  const int req_id = to_int(r[2]);
  const auto it = quote_streams_.find(req_id);
  if (it == quote_streams_.end()) {
    answer({records::error(req_id, 300, "Can't find EId with ticker Id:" + r[2])});
    return;
  }
  if (it->second) it->second->cancel();
  quote_streams_.erase(it);
  // Both maps must lose the id together; an entry left here would make send_quote go on serving a
  // cancelled stream.
  streamed_symbols_.erase(req_id);
}

void Session::on_req_market_data_type(const Request& r) {
  const int type = to_int(r[2]);
  // Other values, and the -1 of an unreadable text, leave the setting alone. It applies to later
  // requests, as an open stream keeps the delayed flag it began with.
  if (type >= 1 && type <= 4) market_data_type_ = type;
}

// Lists the faults that encode() or answer_payloads() act on. A new one of that kind belongs here,
// or the faster path in answer() would pass it by.
bool Session::alters_answers() const noexcept {
  return fault_ == Fault::malformed_message || fault_ == Fault::oversize_frame ||
         fault_ == Fault::short_frame || fault_ == Fault::drop_mid_answer ||
         fault_ == Fault::empty_delta_neutral_type;
}

std::string Session::encode(const tws::IncomingMessage& message) const {
  // Null for other message types, which then take the standard encoding.
  const auto* order = std::get_if<tws::OpenOrder>(&message);
  if (order == nullptr || fault_ != Fault::empty_delta_neutral_type) {
    return tws::encode_message(message);
  }
  tws::OpenOrderBlocks form;
  form.delta_neutral_order_type.clear();
  return tws::encode_open_order(*order, form);
}

void Session::answer(const std::vector<tws::IncomingMessage>& messages) {
  if (!alters_answers()) {
    // The normal path joins the answer into one chunk, so a long list costs one queue entry and
    // not one per message.
    std::string bytes;
    for (const auto& message : messages) tws::append_message_frame(bytes, message);
    if (!bytes.empty()) send_raw(std::move(bytes));
    return;
  }
  std::vector<std::string> payloads;
  payloads.reserve(messages.size());
  for (const auto& message : messages) payloads.push_back(encode(message));
  answer_payloads(payloads);
}

void Session::answer_payloads(const std::vector<std::string>& payloads) {
  // An empty answer does not use up the one-time faults.
  if (payloads.empty()) return;
  // The malformed message precedes every answer and the right one follows, so a client that skips
  // the bad one can go on.
  if (fault_ == Fault::malformed_message) send(malformed_like(payloads.front()));
  const bool first = !answered_once_;
  // Set whatever the fault is; the three faults below strike once per connection, and later
  // answers are normal if the connection lives.
  answered_once_ = true;
  if (first && fault_ == Fault::oversize_frame) {
    // A length of 16 MiB: one more than the protocol allows.
    send_raw(std::string("\x01\x00\x00\x00", 4) + "garbage");
    return;
  }
  if (first && fault_ == Fault::short_frame) {
    // The length says 1000; 3 bytes follow, and then nothing.
    send_raw(std::string("\x00\x00\x03\xe8", 4) + "abc");
    return;
  }
  if (first && fault_ == Fault::drop_mid_answer) {
    std::string bytes;
    // With two or more messages the first goes out whole and the second is cut; a single message
    // is cut itself. A frame of 40 bytes ends after 20.
    if (payloads.size() > 1) bytes = tws::frame_message(payloads[0]);
    const std::string cut = tws::frame_message(payloads[payloads.size() > 1 ? 1 : 0]);
    bytes += cut.substr(0, cut.size() / 2);
    send_raw(std::move(bytes));
    // The half frame has to leave first, so the close waits for the writer.
    close_after_flush();
    return;
  }
  for (const auto& payload : payloads) send(payload);
}

// Adds the length prefix. Bytes that are already framed, or framed wrongly on purpose, go to
// send_raw instead.
void Session::send(std::string_view payload) { send_raw(tws::frame_message(payload)); }

void Session::send_message(const tws::IncomingMessage& message) { send(encode(message)); }

void Session::send_raw(std::string bytes) {
  send_chunk(std::make_shared<const std::string>(std::move(bytes)));
}

void Session::send_chunk(Chunk bytes) {
  if (core_.fault.load() == Fault::go_silent) silenced_ = true;
  // The silent faults act here, at the queue: requests are still logged and carried out and orders
  // still change, but the client gets nothing.
  if (fault_ == Fault::stall || silenced_ || !socket_.is_open() || bytes->empty()) return;
  outbox_.push_back(std::move(bytes));
  // Wakes a waiting writer. During a write there is no wait to cancel, and the writer finds the
  // chunk when it checks the outbox again.
  write_signal_.cancel();
}

std::string Session::managed_accounts() const {
  return tws::encode_managed_accounts({core_.scenario.managed_accounts},
                                      core_.scenario.managed_accounts_trailing_comma);
}

// Just asks for the close: the writer carries it out once the outbox is empty. The cancel covers a
// writer that is already idle.
void Session::close_after_flush() {
  close_after_flush_ = true;
  write_signal_.cancel();
}

}  // namespace velmo::sim
