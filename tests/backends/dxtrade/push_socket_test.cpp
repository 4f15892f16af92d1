// The push channel against an in-process platform: the upgrade request on the wire, bounded
// reads, the handshake's windows, and the stream thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <variant>

#include "bounded_wait.h"
#include "dxtrade/push/channel.h"
#include "dxtrade_test_server.h"
#include "push_test_support.h"

namespace velmo::dxtrade::ws {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using velmo::testing::DxTradeTestServer;
using velmo::testing::PushEnd;
using velmo::testing::PushPeer;
using namespace velmo::dxtrade::testing;

constexpr const char* kQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// ---- the request --------------------------------------------------------------------------

TEST(UpgradeTarget, UrlHostAndOriginFromTheBaseUrl) {
  struct Case {
    std::string base;
    bool tls;
    std::string host, port, target, host_header;
  };
  const Case cases[] = {
      {"https://dx.example.com:8443", true, "dx.example.com", "8443", kQuery,
       "dx.example.com:8443"},
      {"http://127.0.0.1:9000", false, "127.0.0.1", "9000", kQuery, "127.0.0.1:9000"},
      {"https://dx.example.com", true, "dx.example.com", "443", kQuery, "dx.example.com"},
      {"http://dx.example.com/platform", false, "dx.example.com", "80",
       std::string("/platform") + kQuery, "dx.example.com"},
      {"https://[::1]:8443", true, "::1", "8443", kQuery, "[::1]:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto t = upgrade_target(c.base, "a=1; b=2");
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->target, c.target);
    EXPECT_EQ(t->host_header, c.host_header);
    EXPECT_EQ(t->origin, c.base);
    EXPECT_EQ(t->cookie, "a=1; b=2");
  }
  EXPECT_EQ(connector_url("https://h:1"), std::string("wss://h:1") + kQuery);
  EXPECT_EQ(connector_url("http://h"), std::string("ws://h") + kQuery);
}

// A request that cannot be built names why, and never shows a header's value.
TEST(UpgradeTarget, RefusesWhatCannotBeSent) {
  struct Case {
    std::string base, cookie, why;
  };
  const Case cases[] = {
      {"ftp://dx.example.com", "c=1", "scheme"},
      {"dx.example.com", "c=1", "scheme"},
      {"https://:443", "c=1", "empty host"},
      {"https://dx.example.com:99999", "c=1", "invalid port"},
      {"https://dx.example.com:x", "c=1", "invalid port"},
      {"https://dx.example.com/a b", "c=1", "invalid character in the URL"},
      {"https://dx.example.com", "session=secret\r\nX-Evil: 1", "invalid Cookie header value"},
      {"https://dx.example.com", std::string("session=sec\0ret", 15), "invalid Cookie header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto t = upgrade_target(c.base, c.cookie);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().is<Error::WebSocket>());
    EXPECT_THAT(t.error().message(), StartsWith("Failed to build WS request: "));
    EXPECT_THAT(t.error().message(), HasSubstr(c.why));
    EXPECT_THAT(t.error().to_string(), Not(HasSubstr("secret")));
  }
}

// Exactly the seven headers: no User-Agent, no extension offer, the cookies and the origin as
// given, a fresh 16-byte key.
TEST(PushSocket, UpgradeRequestOnTheWire) {
  DxTradeTestServer server;
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    auto target = upgrade_target(server.base_url(), "JSESSIONID=abc; DXTFID=xyz");
    ASSERT_TRUE(target);
    auto socket = PushSocket::open(*target, {});
    ASSERT_TRUE(socket) << socket.error().to_string();
  }
  const auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 2u);
  for (const auto& up : upgrades) {
    EXPECT_EQ(up.method, "GET");
    EXPECT_EQ(up.target, kQuery);
    EXPECT_THAT(up.header_names(),
                UnorderedElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                                     "Sec-WebSocket-Version", "Sec-WebSocket-Key"))
        << ::testing::PrintToString(up.header_names());
    EXPECT_THAT(up.values("Host"), ElementsAre(fmt::format("127.0.0.1:{}", server.port())));
    EXPECT_THAT(up.values("Cookie"), ElementsAre("JSESSIONID=abc; DXTFID=xyz"));
    EXPECT_THAT(up.values("Origin"), ElementsAre(server.base_url()));
    EXPECT_THAT(up.values("Connection"), ElementsAre("Upgrade"));
    EXPECT_THAT(up.values("Upgrade"), ElementsAre("websocket"));
    EXPECT_THAT(up.values("Sec-WebSocket-Version"), ElementsAre("13"));
    ASSERT_EQ(up.values("Sec-WebSocket-Key").size(), 1u);
    const auto key = up.values("Sec-WebSocket-Key")[0];
    EXPECT_EQ(key.size(), 24u);  // Base64 of 16 bytes, with padding
    EXPECT_TRUE(key.ends_with("==")) << key;
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(PushSocket, ConnectionFailuresAreWebSocketErrors) {
  DxTradeTestServer server;
  server.refuse_upgrades(403);
  struct Case {
    std::string base;
    std::string text;
  };
  const Case cases[] = {
      {server.base_url(), "upgrade: "},
      {fmt::format("http://127.0.0.1:{}", velmo::testing::closed_port()), "connect: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto result = handshake(c.base, "c=1", short_timings());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::WebSocket>());
    EXPECT_THAT(result.error().message(), StartsWith(c.text));
  }
  auto refused = handshake(server.base_url(), "c=1", short_timings());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("403"));
}

// ---- reads ------------------------------------------------------------------------------

PushSocket open_socket(const DxTradeTestServer& server) {
  auto target = upgrade_target(server.base_url(), "c=1");
  if (!target) throw std::runtime_error(target.error().to_string());
  auto socket = PushSocket::open(*target, {});
  if (!socket) throw std::runtime_error(socket.error().to_string());
  return std::move(*socket);
}

// A read that reaches its bound loses nothing: the message that comes later is read whole,
// writes still work, and binary messages and pings do not disturb the reader.
TEST(PushSocket, TimedOutReadKeepsTheSocketUsable) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    ASSERT_TRUE(peer.wait_gate(1, 10s));
    peer.send("first");
    ASSERT_TRUE(peer.wait_gate(2, 10s));
    peer.send_binary("\x01\x02");
    peer.ping();
    peer.send(std::string(100'000, 'x'));
  });
  PushSocket socket = open_socket(server);
  socket.set_read_timeout(20ms);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(socket.read().kind, Received::Kind::TimedOut);

  server.open_gate();
  socket.set_read_timeout(10s);
  auto first = socket.read();
  ASSERT_EQ(first.kind, Received::Kind::Text) << first.error;
  EXPECT_EQ(first.text, "first");

  socket.set_read_timeout(20ms);
  EXPECT_EQ(socket.read().kind, Received::Kind::TimedOut);
  ASSERT_TRUE(socket.write_text(R"({"type":"PING_ME"})"));

  server.open_gate();
  socket.set_read_timeout(10s);
  EXPECT_EQ(socket.read().kind, Received::Kind::Other);
  // The ping shows as a read of its own unless the message behind it was read in the same go.
  auto big = socket.read();
  if (big.kind == Received::Kind::Control) big = socket.read();
  ASSERT_EQ(big.kind, Received::Kind::Text) << big.error;
  EXPECT_EQ(big.text, std::string(100'000, 'x'));
  // The server reads what we wrote once its script is done.
  ASSERT_TRUE(server.wait_for_pushes(1, 10s));
  EXPECT_THAT(server.pushes(), ElementsAre(R"({"type":"PING_ME"})"));
  socket.close();
  EXPECT_EQ(server.wait_for_push_end(0, 10s), PushEnd::ClientClosed);
  EXPECT_EQ(socket.read().kind, Received::Kind::Failed);
}

// The dead-peer detection's probe: a ping that the server answers comes back as a read of its
// own (the pong is a frame); one that a server busy elsewhere never answers reads as nothing.
TEST(PushSocket, APingsPongReadsAsAControlFrame) {
  {
    DxTradeTestServer server;  // reads (and answers pings) from the start
    PushSocket socket = open_socket(server);
    socket.set_read_timeout(10s);
    ASSERT_TRUE(socket.ping());
    EXPECT_EQ(socket.read().kind, Received::Kind::Control);
    socket.close();
  }
  {
    DxTradeTestServer server;
    server.set_push_script([](PushPeer& peer) { ASSERT_TRUE(peer.wait_gate(1, 10s)); });
    PushSocket socket = open_socket(server);
    socket.set_read_timeout(100ms);
    ASSERT_TRUE(socket.ping());
    EXPECT_EQ(socket.read().kind, Received::Kind::TimedOut);
    server.open_gate();
    socket.close();
  }
}

// Messages up to the bound are read whole, one after another (the orders message of a
// 30,000-order account is about 18 MB); one byte more ends the channel, saying why.
TEST(PushSocket, MessagesUpToTheBound) {
  constexpr std::size_t kBound = std::size_t{32} << 20;
  const std::string orders(18'000'000, 'o');
  DxTradeTestServer server;
  server.set_push_script([&](PushPeer& peer) {
    peer.send(orders);
    peer.send(std::string(kBound, 'b'));
    peer.send("small");
    peer.send(std::string(kBound + 1, 'x'));
  });
  auto target = upgrade_target(server.base_url(), "c=1");
  ASSERT_TRUE(target) << target.error().to_string();
  SocketBounds bounds;
  bounds.max_message_bytes = kBound;
  auto socket = PushSocket::open(*target, bounds);
  ASSERT_TRUE(socket) << socket.error().to_string();
  socket->set_read_timeout(20s);
  for (std::size_t expected : {orders.size(), kBound, std::size_t{5}}) {
    auto read = socket->read();
    ASSERT_EQ(read.kind, Received::Kind::Text) << read.error;
    EXPECT_EQ(read.text.size(), expected);
  }
  const auto past = socket->read();
  EXPECT_EQ(past.kind, Received::Kind::Failed);
  EXPECT_EQ(past.error, "a push message was larger than the 32 MiB limit");
  socket->close();
}

// A read never waits past the caller's deadline, whatever the read time-out.
TEST(PushSocket, ReadsEndAtTheDeadline) {
  DxTradeTestServer server;
  PushSocket socket = open_socket(server);
  socket.set_read_timeout(1h);
  auto received = within(
      "a read with a deadline", 20s, [&] { return socket.read(Clock::now() + 50ms); },
      [&] { socket.close(); });
  EXPECT_EQ(received.kind, Received::Kind::TimedOut);
}

TEST(PushSocket, CloseAndLossAreReported) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    if (peer.index() == 0) {
      peer.close();
    } else {
      peer.drop();
    }
  });
  PushSocket closed = open_socket(server);
  closed.set_read_timeout(10s);
  const auto close = closed.read();
  EXPECT_EQ(close.kind, Received::Kind::Close);
  EXPECT_EQ(close.close_code, 1000);
  auto late = closed.write_text("late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(),
            "WebSocket error: write: the platform closed the push channel (code 1000)");

  PushSocket lost = open_socket(server);
  lost.set_read_timeout(10s);
  auto received = lost.read();
  EXPECT_EQ(received.kind, Received::Kind::Failed);
  EXPECT_FALSE(received.error.empty());
}

// A write on a channel whose read in flight has already seen the end is refused with that end,
// and the next read returns it.
TEST(PushSocket, WriteAfterTheEndIsRefused) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    ASSERT_TRUE(peer.wait_gate(1, 20s));
    peer.drop();
  });
  PushSocket socket = open_socket(server);
  socket.set_read_timeout(1ms);
  ASSERT_EQ(socket.read().kind, Received::Kind::TimedOut);  // a read stays in flight
  server.open_gate();
  ASSERT_EQ(server.wait_for_push_end(0, 10s), PushEnd::Lost);
  auto written = socket.write_text(R"({"type":"LATE"})");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().to_string(),
              StartsWith("WebSocket error: write: the push channel failed: "));
  EXPECT_EQ(socket.read().kind, Received::Kind::Failed);
  EXPECT_THAT(server.pushes(), ::testing::IsEmpty());
}

// ---- handshake --------------------------------------------------------------------------

// The frame with ACCOUNTS ends the collection (the window is an hour long here) and is applied
// whole; what follows within the settle window is applied too. The id of a later frame
// replaces the current one during the collection, and counts in the settle window only while
// none is known.
TEST(Handshake, AccountsEndCollectionThenTheSettleWindowListens) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    peer.send(std::string(kTrackingId) + "|0|");
    peer.send(frame({envelope("ORDERS", json::array(), "A")}));
    peer.send(std::string(kSecondTrackingId) + "|" +
              frame({accounts_message(account("A"), {account("A"), account("B")}),
                     metrics_message("A", 1000)}));
    peer.send(std::string(kTrackingId) + "|" + frame({metrics_message("A", 2000)}));
    ASSERT_TRUE(peer.wait_gate(1, 20s));
    peer.send(frame({metrics_message("A", 3000)}));
  });
  auto timings = short_timings();
  timings.collection_window = 1h;
  timings.settle_window = 1s;
  auto result = within(
      "the handshake", 20s, [&] { return handshake(server.base_url(), "c=1", timings); },
      [&] { server.drop_connections(); });
  server.open_gate();
  ASSERT_TRUE(result) << result.error().to_string();
  const AppState& state = result->state;
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.status, "Connected");
  EXPECT_EQ(result->tracking_id, kSecondTrackingId);
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "A");
  EXPECT_EQ(state.accounts.size(), 2u);
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 2000);
}

// Whatever ends the collection, the state comes back connected with what was applied so far;
// and no window runs past its deadline even with an hour-long read time-out.
// A collection or settle window that passes in silence ends the handshake: what came is the
// state.
TEST(Handshake, EndsAtTheDeadline) {
  struct Case {
    const char* name;
    std::function<void(PushPeer&)> script;
    std::function<void(Timings&)> adjust;
    std::optional<double> equity;
  };
  const Case cases[] = {
      {"silence: the collection window ends",
       [](PushPeer& peer) { peer.send(frame({metrics_message("", 12)})); },
       [](Timings& t) {
         t.collection_window = 1s;
         t.handshake_read_timeout = 1h;
       },
       12},
      {"silence after ACCOUNTS: the settle window ends",
       [](PushPeer& peer) {
         peer.send(
             frame({accounts_message(account("A"), {account("A")}), metrics_message("A", 13)}));
       },
       [](Timings& t) {
         t.settle_window = 200ms;
         t.handshake_read_timeout = 1h;
       },
       13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DxTradeTestServer server;
    server.set_push_script(c.script);
    auto timings = short_timings();
    c.adjust(timings);
    std::optional<std::expected<Handshake, Error>> result;
    result.emplace(within(
        "the handshake", 20s, [&] { return handshake(server.base_url(), "c=1", timings); },
        [&] { server.drop_connections(); }));
    ASSERT_TRUE(*result) << (*result).error().to_string();
    const AppState& state = (**result).state;
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.status, "Connected");
    EXPECT_EQ(state.metrics ? state.metrics->equity : std::nullopt, c.equity);
    EXPECT_EQ((**result).tracking_id, "");
  }
}

// A channel that ends before the accounts, or while the account's first snapshot is still
// coming, fails the handshake: its state would be part of the account's. The error says how
// it ended, the server's own reason made printable.
TEST(Handshake, ChannelThatEndsEarlyFailsIt) {
  struct Case {
    const char* name;
    std::function<void(PushPeer&)> script;
    std::string text;  // the start of the error's text
    std::size_t message_bound = std::size_t{256} << 20;
  };
  const std::string before =
      "WebSocket error: the push channel closed before the platform sent "
      "the accounts";
  const std::string settling =
      "WebSocket error: the push channel closed while the platform was "
      "sending the account's first snapshot";
  const Case cases[] = {
      {"close before ACCOUNTS",
       [](PushPeer& peer) {
         peer.send(frame({metrics_message("", 10)}));
         peer.close();
       },
       before + " (code 1000)"},
      {"close frame with a code and reason",
       [](PushPeer& peer) { peer.close_with(1008, "session taken over"); },
       before + " (code 1008: session taken over)"},
      {"a reason that would steer the terminal",
       [](PushPeer& peer) { peer.close_with(4001, "bye\x1b[2J\n"); },
       before + " (code 4001: bye\uFFFD[2J\uFFFD)"},
      {"connection lost", [](PushPeer& peer) { peer.drop(); }, before + " ("},
      {"close in the settle window",
       [](PushPeer& peer) {
         peer.send(frame({accounts_message(account("A"), {account("A")})}));
         peer.close_with(1001, "going away");
       },
       settling + " (code 1001: going away)"},
      // An account too large for the bound fails the connect rather than showing no orders.
      {"a message past the bound",
       [](PushPeer& peer) {
         peer.send(frame({accounts_message(account("A"), {account("A")})}));
         peer.send(std::string((1 << 20) + 1, 'x'));
       },
       settling + " (a push message was larger than the 1 MiB limit)", std::size_t{1} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DxTradeTestServer server;
    server.set_push_script(c.script);
    auto timings = short_timings();
    timings.collection_window = 1h;
    timings.settle_window = 1h;
    timings.max_push_message_bytes = c.message_bound;
    auto result = within(
        "the handshake", 20s, [&] { return handshake(server.base_url(), "c=1", timings); },
        [&] { server.drop_connections(); });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::WebSocket>());
    EXPECT_THAT(result.error().to_string(), StartsWith(c.text));
  }
}

// ---- stream thread ----------------------------------------------------------------------

std::unique_ptr<DxTradeStreamer> streamer_for(const DxTradeTestServer& server) {
  auto timings = short_timings();
  timings.collection_window = 200ms;
  timings.settle_window = 50ms;
  auto hs = handshake(server.base_url(), "c=1", timings);
  if (!hs) throw std::runtime_error(hs.error().to_string());
  return std::make_unique<DxTradeStreamer>(std::move(hs->channel), 50ms);
}

// Waits for the next event that is not a Heartbeat.
std::optional<BrokerEvent> next_event(EventReceiver& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto [event, status] = receiver.recv_until(deadline);
    if (!event) return std::nullopt;
    if (!std::holds_alternative<Heartbeat>(*event)) return event;
  }
}

// True once the channel reports that its producer has ended (Heartbeats skipped).
bool disconnected(EventReceiver& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto [event, status] = receiver.recv_until(deadline);
    if (!event) return status == RecvError::Disconnected;
  }
}

// Pushes become events in frame order; silence gives Heartbeats; a close from the server ends
// the thread, and the receiver sees the channel disconnect after the queued events.
TEST(StreamThread, EventsHeartbeatsAndTheEnd) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    peer.send(frame({accounts_message(account("A"), {account("A")})}));
    ASSERT_TRUE(peer.wait_gate(1, 20s));
    peer.send(frame({switched_message("B"), metrics_message("B", 5)}));
    peer.send(R"(|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"C|)");
    peer.send(R"(D"}}|0)");
    ASSERT_TRUE(peer.wait_gate(2, 20s));
    peer.close_with(1008, "session taken over");
  });
  auto started = std::move(*streamer_for(server)).start();
  ASSERT_TRUE(started);
  auto& receiver = started->receiver;

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto [beat, status] = receiver.recv_until(deadline);
  ASSERT_TRUE(beat);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(*beat));

  server.open_gate();
  auto first = next_event(receiver);
  ASSERT_TRUE(first && std::holds_alternative<AccountSwitched>(*first));
  EXPECT_EQ(std::get<AccountSwitched>(*first).account_id, "B");
  auto second = next_event(receiver);
  ASSERT_TRUE(second && std::holds_alternative<MetricsUpdated>(*second));
  EXPECT_EQ(std::get<MetricsUpdated>(*second).metrics.equity, 5);
  auto third = next_event(receiver);
  ASSERT_TRUE(third && std::holds_alternative<AccountSwitched>(*third));
  EXPECT_EQ(std::get<AccountSwitched>(*third).account_id, "C|D");

  server.open_gate();
  ASSERT_TRUE(disconnected(receiver));
  velmo::test::join_within(started->thread, "the stream thread to end after the server closed");
  EXPECT_EQ(server.wait_for_push_end(0, 10s), PushEnd::ServerClosed);
  ASSERT_NE(started->end_reason, nullptr);
  EXPECT_EQ(started->end_reason->get(),
            "the platform closed the push channel (code 1008: session taken over)");
}

// Once the receiver is gone, the thread's next send fails; it closes the socket and ends.
TEST(StreamThread, DroppedReceiverEndsTheThread) {
  DxTradeTestServer server;
  auto started = std::move(*streamer_for(server)).start();
  ASSERT_TRUE(started);
  auto [beat, status] = started->receiver.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(beat);
  {
    auto gone = std::move(started->receiver);
  }
  ASSERT_EQ(server.wait_for_push_end(0, 10s), PushEnd::ClientClosed);
  velmo::test::join_within(started->thread, "the stream thread to end once its receiver went");
}

// A front end that has what it wanted drops the receiver and joins the thread: a silent
// channel with a read bound of an hour still lets it end at once, not at the next heartbeat.
TEST(StreamThread, DroppedReceiverEndsASilentStreamAtOnce) {
  DxTradeTestServer server;
  auto timings = short_timings();
  timings.collection_window = 200ms;
  timings.settle_window = 50ms;
  auto hs = handshake(server.base_url(), "c=1", timings);
  ASSERT_TRUE(hs) << hs.error().to_string();
  auto started = DxTradeStreamer(std::move(hs->channel), 1h).start();
  ASSERT_TRUE(started) << started.error().to_string();
  velmo::test::call_within([&] { end_stream(std::move(*started)); }, "ending the stream", 10s);
  EXPECT_EQ(server.wait_for_push_end(0, 10s), PushEnd::ClientClosed);
}

TEST(StreamThread, LostConnectionEndsTheThread) {
  DxTradeTestServer server;
  server.set_push_script([](PushPeer& peer) {
    ASSERT_TRUE(peer.wait_gate(1, 20s));
    peer.drop();
  });
  auto started = std::move(*streamer_for(server)).start();
  ASSERT_TRUE(started);
  server.open_gate();
  ASSERT_TRUE(disconnected(started->receiver));
  velmo::test::join_within(started->thread, "the stream thread to end after the lost connection");
  ASSERT_NE(started->end_reason, nullptr);
  ASSERT_TRUE(started->end_reason->get());
  EXPECT_THAT(*started->end_reason->get(), StartsWith("push channel: "));
}

// ---- TLS --------------------------------------------------------------------------------

// wss:// verifies the certificate against the system's CAs plus SSL_CERT_FILE, and checks the
// host name; verification is never switched off.
TEST(PushSocketTls, VerifiesTheServer) {
  auto ca = velmo::testing::TestCa::make();
  if (!ca) GTEST_SKIP() << "openssl could not make a test CA";
  DxTradeTestServer server(ca->server());
  server.set_push_script(
      [](PushPeer& peer) { peer.send(frame({accounts_message(account("A"), {account("A")})})); });

  auto untrusted = handshake(server.base_url(), "c=1", short_timings());
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().message(), StartsWith("TLS handshake: "));

  ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
  auto trusted = handshake(server.base_url(), "c=1", short_timings());
  auto wrong_name =
      handshake(fmt::format("https://localhost:{}", server.port()), "c=1", short_timings());
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(trusted) << trusted.error().to_string();
  ASSERT_TRUE(trusted->state.current_account);
  EXPECT_EQ(trusted->state.current_account->id, "A");
  ASSERT_FALSE(wrong_name);
  EXPECT_THAT(wrong_name.error().message(), StartsWith("TLS handshake: "));
}

}  // namespace
}  // namespace velmo::dxtrade::ws
