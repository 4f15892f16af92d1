// Socket and thread tests of tws::Client against the in-test fake gateway (fake_gateway.h).
#include <gtest/gtest.h>
#include <tws/client.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bounded_wait.h"
#include "fake_gateway.h"

namespace tws {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeGateway;
using testing::FakeSession;
using testing::Fields;

// A stream's next item (nothing at its end) and all its items up to its end: both block until
// the stream ends, so both are bounded here.
template <class S>
auto next_within(S& stream, std::string_view what) {
  // The stream is captured by reference, so it has to outlive the wait.
  return velmo::test::call_within([&stream] { return stream.next(); }, what);
}
template <class S>
auto collect_within(S& stream, std::string_view what) {
  return velmo::test::call_within([&stream] { return stream.collect(); }, what);
}

/// The client's log lines, kept from its reader thread.
class LogLines {
 public:
  // The returned function keeps a pointer to this object, so the LogLines must outlive the client
  // that logs through it. The tests declare it before the client for that reason.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      // The line is copied, since a view need not stay valid after the call.
      lines_.emplace_back(line);
    };
  }
  /// How many lines hold both texts.
  long count_with(std::string_view a, std::string_view b) const {
    std::lock_guard lock(mu_);
    // Both texts have to be in the same line, so a drop of one message and the name of another do
    // not add up to a match.
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Five seconds is a bound for a gateway that answers at once, not a time the tests expect to
// spend. The time-out tests set 300ms themselves.
ConnectOptions fast_options() {
  ConnectOptions o;
  o.handshake_timeout = 5000ms;
  return o;
}

// Returns null when the connection fails, after recording the error text, so callers assert the
// pointer before using it. The caller holds the only reference: resetting it releases the client,
// which many tests use to let the gateway's session finish.
std::shared_ptr<Client> connect_to(const FakeGateway& gw, ConnectOptions o = fast_options()) {
  auto c = Client::connect("127.0.0.1", gw.port(), 2001, std::move(o));
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return c ? *c : nullptr;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Client, ConnectsWithHandshakeAndKnowsAccountsAndOrderIds) {
  // These are written on the gateway's thread and read here only after gw.join(), which is what
  // makes plain variables enough.
  std::optional<std::string> range;
  std::optional<Fields> start;
  std::atomic<int> managed_requests{0};
  FakeGateway gw([&](FakeSession& s) {
    range = s.read_handshake();
    s.send(encode_server_hello({176, "20250102 09:30:00 EST"}));
    start = s.read_message();
    s.send(NextValidId{101});  // before MANAGED_ACCTS: the order is not fixed
    s.send(encode_managed_accounts(ManagedAccounts{{"DU1234567", "DU7654321"}}, true));
    // Runs until the client closes the socket, so the count covers every request of the session.
    while (auto m = s.read_message()) {
      if ((*m)[0] == "17") {
        ++managed_requests;
        s.send(encode_managed_accounts(ManagedAccounts{{"DU1234567", "DU7654321"}}, false));
      }
    }
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20250102 09:30:00 EST");
  EXPECT_EQ(client->client_id(), 2001);
  EXPECT_TRUE(client->is_connected());
  // NEXT_VALID_ID may precede MANAGED_ACCTS; the accounts arrive just after connect returns.
  auto accounts = client->request_managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message();
  // The first MANAGED_ACCTS after the request answers it (possibly the connect-time one).
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU1234567", "DU7654321"}));
  auto cached = client->managed_accounts();  // known now: no request
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u);
  // NEXT_VALID_ID gave 101. The client hands that number out first and then counts up by itself.
  EXPECT_EQ(client->next_order_id(), 101);
  EXPECT_EQ(client->next_order_id(), 102);
  // The release has to come before the join: the gateway's read loop ends only when the client's
  // side closes.
  client.reset();
  gw.join();
  EXPECT_EQ(range, "v100..176");
  ASSERT_TRUE(start);
  // Message id 71, version 2, the client id given to connect, and one empty field.
  EXPECT_EQ(*start, (Fields{"71", "2", "2001", ""}));
  // One request for two calls: managed_accounts() answered from what the client already knew.
  EXPECT_EQ(managed_requests.load(), 1);
}

TEST(Client, ConnectRefusedKeepsTheOperatingSystemText) {
  int port = 0;
  {
    // The probe only finds a port number. Its destructor at the end of the scope leaves that port
    // without a listener, so the second connect is refused by the operating system.
    FakeGateway probe([](FakeSession&) {});
    port = probe.port();
    // The result is ignored on purpose: this connection just gives the probe the session it waits
    // for.
    auto c = Client::connect("127.0.0.1", port, 1, fast_options());  // let the probe finish
  }
  auto c = Client::connect("127.0.0.1", port, 1, fast_options());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ErrorKind::Connect);
  EXPECT_TRUE(contains(c.error().message(), "Connection refused")) << c.error().message();
  EXPECT_EQ(c.error().link(), LinkEnd::Refused);
}

TEST(Client, HandshakeTimesOutAgainstASilentListener) {
  // The TCP connection succeeds, so only the missing handshake answer can end the wait.
  FakeGateway gw([](FakeSession& s) { s.wait_for_close(); });
  ConnectOptions o;
  o.handshake_timeout = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto c = Client::connect("127.0.0.1", gw.port(), 1, o);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ErrorKind::Timeout);
  EXPECT_TRUE(contains(c.error().message(), "timed out")) << c.error().message();
  // The lower bound shows that connect really waited. It sits a little under 300ms to allow for
  // timer rounding, and the upper one is wide for a busy machine.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 5s);
}

// A server hello alone does not complete connect: it also waits for the first order id, and the
// time-out text names the message that is missing.
TEST(Client, HandshakeTimesOutWhenNoNextValidIdComes) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    s.send(encode_server_hello({176, "t"}));
    s.wait_for_close();
  });
  ConnectOptions o;
  o.handshake_timeout = 300ms;
  auto c = Client::connect("127.0.0.1", gw.port(), 1, o);
  ASSERT_FALSE(c);
  EXPECT_TRUE(contains(c.error().message(), "NEXT_VALID_ID")) << c.error().message();
}

TEST(Client, SocketClosedDuringHandshakeSaysFillWholeBuffer) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    s.close();
  });
  auto c = Client::connect("127.0.0.1", gw.port(), 1, fast_options());
  ASSERT_FALSE(c);
  EXPECT_TRUE(contains(c.error().message(), "fill whole buffer")) << c.error().message();
  EXPECT_EQ(c.error().link(), LinkEnd::Closed);
  // Code 0 means the gateway gave no reason before closing. The next test has the same close with
  // a reason.
  EXPECT_EQ(c.error().code(), 0);
}

TEST(Client, ClientIdInUseThenCloseSaysFillWholeBufferWith326) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    s.send(encode_server_hello({176, "t"}));
    // START_API is read before the answer and the close. Closing a socket with unread input can
    // send a reset, and the client might then lose the error message.
    s.read_message();
    s.send(ErrorMessage{-1, 326,
                        "Unable to connect as the client id is already in use. Retry with a "
                        "unique client id.",
                        ""});
    s.close();
  });
  auto c = Client::connect("127.0.0.1", gw.port(), 1, fast_options());
  ASSERT_FALSE(c);
  EXPECT_TRUE(contains(c.error().message(), "fill whole buffer")) << c.error().message();
  EXPECT_TRUE(contains(c.error().message(), "326: Unable to connect")) << c.error().message();
  // The gateway's reason is the error's code, so callers need not read the text for it.
  EXPECT_EQ(c.error().link(), LinkEnd::Closed);
  EXPECT_EQ(c.error().code(), 326);
}

// The abrupt end can reach the client as a reset or as a short read, depending on timing, so
// either text passes.
TEST(Client, ResetDuringHandshakeSaysConnectionReset) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    s.abort_with_reset();
  });
  auto c = Client::connect("127.0.0.1", gw.port(), 1, fast_options());
  ASSERT_FALSE(c);
  EXPECT_TRUE(contains(c.error().message(), "connection reset") ||
              contains(c.error().message(), "fill whole buffer"))
      << c.error().message();
  // Whichever of the two the socket showed, the gateway ended the link.
  EXPECT_TRUE(c.error().link() == LinkEnd::Reset || c.error().link() == LinkEnd::Closed);
}

TEST(Client, OtherServerVersionIsRefused) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    // 163 lies inside the v100..176 range the client offers, so the refusal has to come from a
    // check of the version actually returned.
    s.send(encode_server_hello({163, "t"}));
    s.wait_for_close();
  });
  auto c = Client::connect("127.0.0.1", gw.port(), 1, fast_options());
  ASSERT_FALSE(c);
  EXPECT_TRUE(contains(c.error().message(), "unsupported TWS server version 163"))
      << c.error().message();
  // No link end is reported, because the client refused the version while the gateway kept the
  // connection open.
  EXPECT_EQ(c.error().link(), LinkEnd::None);
}

TEST(Client, MalformedMessageIsDroppedAndTheNextOneDecodes) {
  // Declared first, so it is destroyed last, after the client whose reader thread writes to it.
  LogLines log;
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    // order_updates() gives the gateway no request to wait for, so the test sends REQ_IDS once it
    // has subscribed. Without that marker the messages could arrive before the stream exists.
    s.expect(out::kReqIds);  // the test has subscribed
    // The s suffix keeps the embedded NULs: a plain C string would stop at the first one. The
    // order id is the field that does not parse.
    s.send("3\0not-a-number\0Submitted\0"s);
    // Each field is its own literal because a digit straight after \0 would be read as part of an
    // octal escape.
    s.send(
        "1\0"
        "2\0"
        "1\0"
        "4\0"
        "150.0\0"s);  // TICK_PRICE: skipped
    s.send(OrderStatus{5, "Submitted", 0, 10, 0, 1, 0, 0, 2001, "", 0});
    s.wait_for_close();
  });
  auto o = fast_options();
  o.log = log.sink();
  auto client = connect_to(gw, o);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  ASSERT_TRUE(client->request_ids());
  // The first update must be the good status: neither the malformed message nor the tick may show
  // up as an item before it.
  auto u = updates->next_for(5s);
  ASSERT_TRUE(u);
  ASSERT_TRUE(std::holds_alternative<OrderStatus>(*u));
  EXPECT_EQ(std::get<OrderStatus>(*u).order_id, 5);
  EXPECT_TRUE(client->is_connected());
  EXPECT_GE(log.count_with("dropped malformed message", "ORDER_STATUS"), 1);
}

TEST(Client, ErrMsgRoutingWarningsRequestErrorsAndOrderIds) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    auto req = s.expect(out::kReqAccountSummary);
    // An ASSERT in a session handler returns from the handler only. The test body carries on
    // against a session that has ended and fails on its own checks.
    ASSERT_TRUE(req) << "no REQ_ACCOUNT_SUMMARY";
    ASSERT_GT(req->size(), 2u);
    // The request id is the third field here, after the message id and a version. REQ_PNL has no
    // version, so there it is the second.
    const int id = std::stoi((*req)[2]);
    // Five messages sit between the request and its end marker, and just the two summaries may
    // become items of the stream: id -1 belongs to no request, 2109 is a warning for this one, and
    // id 5 is an order.
    s.send(ErrorMessage{-1, 2106, "HMDS data farm connection is OK:ushmds", ""});
    s.send(ErrorMessage{id, 2109, "Order Event Warning: outside RTH ignored", ""});
    s.send(AccountSummary{id, "DU1234567", "NetLiquidation", "125430.55", "USD"});
    s.send(ErrorMessage{5, 201, "Order rejected - reason: no funds", ""});
    s.send(AccountSummary{id, "DU1234567", "BuyingPower", "1.5E7", "USD"});
    s.send(AccountSummaryEnd{id});
    // The cancel is sent when the stream object goes away, even though its answer had already
    // ended.
    auto cancel = s.expect(out::kCancelAccountSummary);
    auto cd = s.expect(out::kReqContractData);
    ASSERT_TRUE(cd) << "no REQ_CONTRACT_DATA";
    ASSERT_GT(cd->size(), 2u);
    s.send(ErrorMessage{std::stoi((*cd)[2]), 321, "Error validating request", ""});
    cd = s.expect(out::kReqContractData);
    ASSERT_TRUE(cd) << "no second REQ_CONTRACT_DATA";
    ASSERT_GT(cd->size(), 2u);
    s.send(ErrorMessage{std::stoi((*cd)[2]), 200,
                        "No security definition has been found for the request", ""});
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  {
    auto summary = client->account_summary("All", "NetLiquidation,BuyingPower");
    ASSERT_TRUE(summary) << summary.error().message();
    // Request ids start no lower than kFirstRequestId, while the error for order 5 went to the
    // order updates.
    EXPECT_GE(summary->request_id(), kFirstRequestId);
    auto items = collect_within(*summary, "the account summary's end");
    ASSERT_EQ(items.size(), 2u);  // the warning did not end the request
    EXPECT_EQ(items[1].value, "1.5E7");
    EXPECT_FALSE(summary->error());
  }  // dropped: CANCEL_ACCOUNT_SUMMARY
  auto u = updates->next_for(5s);  // the order-id error went to the order updates
  ASSERT_TRUE(u);
  ASSERT_TRUE(std::holds_alternative<ErrorMessage>(*u));
  EXPECT_EQ(std::get<ErrorMessage>(*u).code, 201);
  EXPECT_EQ(std::get<ErrorMessage>(*u).id, 5);

  // An ordinary error for the request becomes the call's error, with the code and the text both
  // kept.
  auto failed = client->contract_details(Contract::stock("AAPL"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Gateway);
  EXPECT_EQ(failed.error().code(), 321);
  EXPECT_EQ(failed.error().message(), "321: Error validating request");
  // Code 200 says that nothing matched. That is an answer, so the call succeeds with an empty
  // list.
  auto none = client->contract_details(Contract::stock("NOPE"));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(client->is_connected());
}

TEST(Client, DisconnectEndsEveryPendingStream) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    std::set<std::string> seen;
    // Seven different message ids mean that all seven requests below have arrived. order_updates()
    // adds none, and a set is used because the two asynchronous calls may come in either order.
    while (seen.size() < 7) {
      auto m = s.read_message();
      if (!m) return;
      seen.insert((*m)[0]);
    }
    s.send(PositionData{"DU1234567", Contract::stock("AAPL"), 10, 150});
    s.close();  // in the middle of every answer
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto summary = client->account_summary("All", "NetLiquidation");
  auto pnl = client->pnl("DU1234567");
  auto positions = client->positions();
  auto open_orders = client->all_open_orders();
  auto updates = client->order_updates();
  auto cancel = client->cancel_order(5);
  ASSERT_TRUE(summary && pnl && positions && open_orders && updates && cancel);
  // These two calls block until they are answered, so each needs a thread of its own while the
  // gateway collects the requests.
  auto symbols = std::async(std::launch::async, [&] { return client->matching_symbols("AA"); });
  auto accounts =
      std::async(std::launch::async, [&] { return client->request_managed_accounts(); });

  // Whatever was collected, then the end.
  auto got = collect_within(*positions, "the positions' end on the drop");
  // The gateway sent one position and no end marker. The stream may deliver that row or not, but
  // no more than that.
  EXPECT_LE(got.size(), 1u);
  auto symbols_result = velmo::test::get_within(symbols, "matching_symbols to end on the drop");
  ASSERT_FALSE(symbols_result);
  EXPECT_EQ(symbols_result.error().kind(), ErrorKind::Disconnected);
  auto accounts_result =
      velmo::test::get_within(accounts, "the accounts request to end on the drop");
  ASSERT_FALSE(accounts_result);
  EXPECT_EQ(accounts_result.error().kind(), ErrorKind::Disconnected);
  EXPECT_FALSE(next_within(*summary, "the summary stream to end"));
  EXPECT_FALSE(next_within(*pnl, "the P&L stream to end"));
  EXPECT_FALSE(next_within(*open_orders, "the open-orders stream to end"));
  EXPECT_FALSE(next_within(*updates, "the order updates to end"));
  EXPECT_FALSE(next_within(*cancel, "the cancel answers to end"));
  // Having no next item does not say why a stream stopped. The reason is in error(), which must be
  // the same kind for each of them.
  for (auto e : {summary->error(), pnl->error(), positions->error(), open_orders->error(),
                 updates->error(), cancel->error()}) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::Disconnected);
    EXPECT_TRUE(contains(e->message(), "connection closed")) << e->message();
  }
  EXPECT_FALSE(client->is_connected());
  // After the drop a new request fails at once instead of waiting for an answer that cannot come.
  auto later = client->positions();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), ErrorKind::Disconnected);
  EXPECT_FALSE(client->submit_order(1, Contract::stock("A"), Order{}));
}

TEST(Client, ReleasingTheLastReferenceEndsStreams) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    auto req = s.expect(out::kReqPnl);
    ASSERT_TRUE(req) << "no REQ_PNL";
    ASSERT_GT(req->size(), 1u);
    s.send(Pnl{std::stoi((*req)[1]), 1.0, std::nullopt, std::nullopt});
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU1234567");
  ASSERT_TRUE(pnl);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  // Waiting for the first figure proves that the subscription is live before the client goes away.
  ASSERT_TRUE(pnl->next_for(5s));
  // This thread is meant to be waiting inside next() at the release. If it starts late, it finds
  // the stream already ended, and the result is the same.
  auto blocked = std::async(std::launch::async, [&] { return pnl->next(); });
  client.reset();  // the only reference: closes the socket, ends every stream
  EXPECT_FALSE(velmo::test::get_within(blocked, "the blocked next() to end on the release"));
  ASSERT_TRUE(pnl->error());
  EXPECT_TRUE(contains(pnl->error()->message(), "client released")) << pnl->error()->message();
  // try_next() also returns nothing on a live stream with an empty queue. ended() is what tells
  // the two apart.
  EXPECT_FALSE(updates->try_next());
  EXPECT_TRUE(updates->ended());
  pnl->cancel();  // the connection is gone: nothing to send, no crash
}

// Each answer repeats text from its own request, so an answer delivered to the wrong caller shows
// up as a wrong value and not just as a wrong count.
TEST(Client, ConcurrentRequestsFromSeveralThreads) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client(1000);
    while (auto m = s.read_message()) {
      const Fields& f = *m;
      if (f[0] == "62") {
        const int id = std::stoi(f[2]);
        // The value is the request id as text, which the caller compares with its own stream's id.
        s.send(AccountSummary{id, "DU1", "Tag", f[2], "USD"});
        s.send(AccountSummary{id, "DU1", "Tag2", f[2], "USD"});
        s.send(AccountSummaryEnd{id});
      } else if (f[0] == "81") {
        ContractDescription d;
        d.contract.symbol = f[2];
        d.contract.description = f[2];
        s.send(SymbolSamples{std::stoi(f[1]), {d}});
      } else if (f[0] == "9") {
        ContractData c;
        c.req_id = std::stoi(f[2]);
        c.details.contract.symbol = f[4];
        c.details.long_name = f[4] + " INC";
        s.send(c);
        s.send(ContractDataEnd{c.req_id});
      } else if (f[0] == "61") {
        s.send(PositionData{"DU1", Contract::stock("AAPL"), 1, 1});
        s.send(PositionEnd{});
      }
    }
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  // Failures are counted rather than asserted, since an ASSERT inside a thread's lambda would
  // leave just that lambda.
  std::atomic<int> failures{0};
  std::mutex ids_mu;
  std::vector<int> order_ids;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        {
          std::lock_guard lock(ids_mu);
          order_ids.push_back(client->next_order_id());
        }
        auto s = client->account_summary("All", "Tag");
        if (!s) {
          ++failures;
          continue;
        }
        const std::string mine = std::to_string(s->request_id());
        auto items = s->collect();
        if (items.size() != 2 || items[0].value != mine || items[1].value != mine) ++failures;
        std::string pattern = "P";  // appended: g++ 12 -O3 warns falsely on "P" + std::string
        // Unique across threads, since a round number stays below 100: thread 2 in round 7 asks
        // for P207.
        pattern += std::to_string(t * 100 + i);
        auto sym = client->matching_symbols(pattern);
        if (!sym || sym->size() != 1 || (*sym)[0].contract.description != pattern) ++failures;
        auto det = client->contract_details(Contract::stock(pattern));
        if (!det || det->size() != 1 || (*det)[0].long_name != pattern + " INC") ++failures;
        // Positions carry no request id, so the threads share the gateway's rounds. A caller that
        // arrives during another's round must still get exactly one row, not none and not two.
        auto pos = client->positions();
        if (!pos || pos->collect().size() != 1) ++failures;
      }
    });
  }
  for (auto& th : threads) velmo::test::join_within(th, "a thread's requests to finish");
  EXPECT_EQ(failures.load(), 0);
  std::sort(order_ids.begin(), order_ids.end());
  ASSERT_EQ(order_ids.size(), static_cast<std::size_t>(kThreads * kRounds));
  // With 4 threads of 15 rounds the sorted ids must be 1000 to 1059, which rules out gaps and
  // duplicates together.
  for (std::size_t i = 0; i < order_ids.size(); ++i) {
    EXPECT_EQ(order_ids[i], 1000 + static_cast<int>(i));
  }
}

TEST(Client, OversizeFrameClosesTheConnectionWithAnError) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    s.expect(out::kReqIds);
    // The four bytes are a big-endian length of 16,777,216. The explicit count of 4 is needed
    // because the NULs would end the string after one byte. No body follows, so the client has to
    // give up on the length alone.
    s.send_raw(std::string("\x01\x00\x00\x00", 4));
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  ASSERT_TRUE(client->request_ids());
  EXPECT_FALSE(next_within(*updates, "the order updates to end"));
  ASSERT_TRUE(updates->error());
  EXPECT_TRUE(contains(updates->error()->message(), "exceeds the maximum"))
      << updates->error()->message();
  EXPECT_FALSE(client->is_connected());
}

// One stream watches one order. It ends after a Cancelled status for its own id or an error that
// settles the cancel, and that last message is still delivered as an item.
TEST(Client, CancelOrderAnswersEndAtCancelledOrAnError) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    auto c = s.expect(out::kCancelOrder);
    ASSERT_TRUE(c) << "no CANCEL_ORDER";
    EXPECT_EQ(*c, (Fields{"4", "1", "5", ""}));
    s.send(OrderStatus{5, "PendingCancel", 0, 10, 0, 1, 0, 0, 2001, "", 0});
    // A different order's Cancelled neither ends the stream for order 5 nor appears in it.
    s.send(OrderStatus{6, "Cancelled", 0, 10, 0, 2, 0, 0, 2001, "", 0});
    // 399 is a warning, so the stream stays open and the real Cancelled can still follow.
    s.send(ErrorMessage{5, 399, "Order Message: warning", ""});
    s.send(OrderStatus{5, "Cancelled", 0, 10, 0, 1, 0, 0, 2001, "", 0});
    s.send(OrderStatus{5, "Cancelled", 0, 10, 0, 1, 0, 0, 2001, "", 0});  // duplicate
    s.expect(out::kCancelOrder);
    // With 10147 no status will ever come for order 77. The error is the final item, and without
    // that rule the stream would wait forever.
    s.send(ErrorMessage{77, 10147, "OrderId 77 that needs to be cancelled is not found.", ""});
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto first = client->cancel_order(5);
  ASSERT_TRUE(first);
  auto answers = collect_within(*first, "the first stream's end");
  ASSERT_EQ(answers.size(), 3u);  // PendingCancel, the 399 warning, Cancelled
  EXPECT_EQ(std::get<OrderStatus>(answers[0]).status, "PendingCancel");
  EXPECT_EQ(std::get<ErrorMessage>(answers[1]).code, 399);
  EXPECT_EQ(std::get<OrderStatus>(answers[2]).status, "Cancelled");
  EXPECT_FALSE(first->error());
  auto second = client->cancel_order(77);
  ASSERT_TRUE(second);
  answers = collect_within(*second, "the second stream's end");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<ErrorMessage>(answers[0]).code, 10147);
}

TEST(Client, PositionsJoinedMidRoundComeWholeInTheNextRoundAndOneCancelEndsBoth) {
  // Filled on the gateway's thread and read after the join. The order of these ids is the real
  // check of when the client requests and cancels.
  std::vector<std::string> after;  // message ids the gateway got after the first round
  FakeGateway gw([&](FakeSession& s) {
    s.accept_client();
    s.expect(out::kReqPositions);
    s.send(PositionData{"DU1", Contract::stock("AAPL"), 10, 150});
    s.send(PositionData{"DU1", Contract::stock("MSFT"), -5, 300});
    s.send(PositionEnd{});
    auto m = s.read_message();
    after.push_back(m ? (*m)[0] : "eof");  // CANCEL_POSITIONS
    m = s.read_message();
    after.push_back(m ? (*m)[0] : "eof");  // the next round's REQ_POSITIONS
    s.send(PositionData{"DU1", Contract::stock("IBM"), 1, 100});
    m = s.read_message();
    after.push_back(m ? (*m)[0] : "eof");  // REQ_IDS: the second stream has joined
    s.send(PositionData{"DU1", Contract::stock("SPY"), 2, 400});
    s.send(PositionEnd{});
    m = s.read_message();
    after.push_back(m ? (*m)[0] : "eof");  // the late stream's own round
    // The late stream missed IBM in the round it joined, so both rows are sent again in a round of
    // its own.
    s.send(PositionData{"DU1", Contract::stock("IBM"), 1, 100});
    s.send(PositionData{"DU1", Contract::stock("SPY"), 2, 400});
    s.send(PositionEnd{});
    m = s.read_message();
    after.push_back(m ? (*m)[0] : "eof");  // one CANCEL_POSITIONS for both
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  {
    auto a = client->positions();
    ASSERT_TRUE(a);
    auto items = collect_within(*a, "the first stream's end");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].position, -5);
  }
  {
    auto b = client->positions();
    ASSERT_TRUE(b);
    // Takes the IBM row, which leaves SPY as the only row for the collect further down.
    ASSERT_TRUE(b->next_for(5s));  // the round is in flight
    auto c = client->positions();  // joins mid-round: gets the next round, whole
    ASSERT_TRUE(c);
    // REQ_IDS tells the gateway that the second stream has joined. The gateway holds back
    // POSITION_END until it arrives, so the join is certain to fall inside the round.
    ASSERT_TRUE(client->request_ids());
    EXPECT_EQ(collect_within(*b, "the second stream's end").size(), 1u);  // SPY
    const auto late = collect_within(*c, "the late stream's end");
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].contract.symbol, "IBM");
    EXPECT_EQ(late[1].contract.symbol, "SPY");
  }
  client.reset();
  gw.join();
  // Cancel of the first stream, a new round, the REQ_IDS marker, the late stream's round, then a
  // single cancel. Nothing is cancelled between the last two rounds, since both streams are still
  // held.
  EXPECT_EQ(after, (std::vector<std::string>{"64", "61", "8", "61", "64"}));
}

TEST(Client, PositionsStreamDroppedMidRoundIsCancelledAfterTheRoundEnds) {
  std::vector<std::string> got;
  FakeGateway gw([&](FakeSession& s) {
    s.accept_client();
    s.expect(out::kReqPositions);
    s.send(PositionData{"DU1", Contract::stock("AAPL"), 10, 150});
    auto m = s.read_message();  // REQ_IDS, not a CANCEL_POSITIONS in the middle of the round
    got.push_back(m ? (*m)[0] : "eof");
    s.send(PositionData{"DU1", Contract::stock("MSFT"), 5, 300});
    s.send(PositionEnd{});
    m = s.read_message();  // now the cancel
    got.push_back(m ? (*m)[0] : "eof");
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  {
    auto a = client->positions();
    ASSERT_TRUE(a);
    // One row has arrived and the end has not, so the drop on leaving this scope falls inside the
    // round.
    ASSERT_TRUE(a->next_for(5s));
  }  // dropped before POSITION_END
  // Sent after the drop. If the client cancelled at once, the gateway would read 64 here before 8.
  ASSERT_TRUE(client->request_ids());
  client.reset();  // waits for the reader: the END and the cancel have been handled by then
  gw.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "8");
  // An end of input in place of the cancel is accepted as well, since the release closes the
  // connection. What is ruled out is some other message.
  EXPECT_TRUE(got[1] == "64" || got[1] == "eof") << got[1];
}

TEST(Client, PnlSubscriptionReadsUnsetFiguresAndCancelsOnDrop) {
  std::optional<Fields> req;
  std::optional<Fields> cancel;
  FakeGateway gw([&](FakeSession& s) {
    s.accept_client();
    req = s.expect(out::kReqPnl);
    ASSERT_TRUE(req) << "no REQ_PNL";
    ASSERT_GT(req->size(), 1u);
    const int id = std::stoi((*req)[1]);
    // The last figure is the largest double, which on the wire means unset. It must be read as no
    // value and not as a huge profit. The suffix on the last literal covers all the joined pieces,
    // so their NULs are kept.
    s.send("94\0"s + std::to_string(id) +
           "\0"
           "250.5\0"
           "1499.9\0"
           "1.7976931348623157E308\0"s);
    cancel = s.expect(out::kCancelPnl);
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  int id = 0;
  {
    auto pnl = client->pnl("DU7654321");
    ASSERT_TRUE(pnl);
    // Kept outside the scope because the stream is gone by the time the sent fields are compared.
    id = pnl->request_id();
    auto tick = pnl->next_for(5s);
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->daily_pnl, 250.5);
    EXPECT_EQ(tick->unrealized_pnl, 1499.9);
    EXPECT_EQ(tick->realized_pnl, std::nullopt);
  }
  client.reset();
  gw.join();
  ASSERT_TRUE(req);
  EXPECT_EQ(*req, (Fields{"92", std::to_string(id), "DU7654321", ""}));
  ASSERT_TRUE(cancel);
  // The cancel carries the subscription's own id and no version field.
  EXPECT_EQ(*cancel, (Fields{"93", std::to_string(id)}));
}

// Two market-data streams on one connection: one gets a 10167 warning as an item and then its
// ticks (a tick for an id nobody holds is dropped on the way); the other fails with 354, which
// ends it with the gateway's code and sends no cancel. Dropping the first sends
// CANCEL_MKT_DATA with its id.
TEST(Client, MarketDataStreamsWarningsErrorsAndCancel) {
  std::optional<Fields> type;
  std::optional<Fields> aapl;
  std::optional<Fields> xyz;
  std::vector<Fields> after;  // every request after the two subscriptions
  FakeGateway gw([&](FakeSession& s) {
    s.accept_client();
    type = s.expect(out::kReqMarketDataType);
    aapl = s.expect(out::kReqMktData);
    xyz = s.expect(out::kReqMktData);
    ASSERT_TRUE(aapl && xyz && aapl->size() > 2 && xyz->size() > 2) << "no REQ_MKT_DATA";
    const int a = std::stoi((*aapl)[2]);
    const int x = std::stoi((*xyz)[2]);
    s.send(ErrorMessage{
        a, 10167, "Requested market data is not subscribed. Displaying delayed market data.", ""});
    s.send(TickPrice{x + 1000, 1, 1.0, 1, 0});  // nobody's
    s.send(MarketDataType{a, 3});
    s.send(TickPrice{a, 66, 185.5, 300, 1});
    // The other stream's failure comes between two of the first stream's messages, so the first
    // one must carry on past it.
    s.send(ErrorMessage{x, 354, "Requested market data is not subscribed.", ""});
    s.send(TickSize{a, 8, 123456});
    // The last of the five items expected on the first stream. After it the gateway just records
    // requests until the client closes.
    s.send(TickReqParams{a, 0.01, "9c0001", 3});
    while (auto m = s.read_message()) after.push_back(*m);
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->request_market_data_type(3));
  int id = 0;
  {
    auto a = client->market_data(Contract::stock("AAPL"));
    ASSERT_TRUE(a) << a.error().message();
    auto x = client->market_data(Contract::stock("XYZ"));
    ASSERT_TRUE(x) << x.error().message();
    id = a->request_id();
    std::vector<MarketData> got;
    // The stream has no end of its own, so the test counts to five with a bounded wait for each
    // item rather than collecting.
    while (got.size() < 5) {
      auto item = a->next_for(5s);
      ASSERT_TRUE(item) << "AAPL: only " << got.size() << " items";
      got.push_back(std::move(*item));
    }
    ASSERT_TRUE(std::holds_alternative<ErrorMessage>(got[0]));
    EXPECT_EQ(std::get<ErrorMessage>(got[0]).code, 10167);
    // Comparing whole variants checks the kind of the item and every field of it at once.
    EXPECT_EQ(got[1], MarketData(MarketDataType{id, 3}));
    EXPECT_EQ(got[2], MarketData(TickPrice{id, 66, 185.5, 300, 1}));
    EXPECT_EQ(got[3], MarketData(TickSize{id, 8, 123456}));
    EXPECT_EQ(got[4], MarketData(TickReqParams{id, 0.01, "9c0001", 3}));
    // An error that ends the stream is reported by error() and is not an item, unlike the 10167
    // warning on the other stream.
    EXPECT_TRUE(collect_within(*x, "the failed XYZ stream").empty());
    ASSERT_TRUE(x->error());
    EXPECT_EQ(x->error()->code(), 354);
  }
  client.reset();
  gw.join();
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, (Fields{"59", "1", "3"}));
  ASSERT_TRUE(aapl);
  EXPECT_EQ(aapl->size(), 20u);
  EXPECT_EQ((*aapl)[4], "AAPL");
  // Only the live stream is cancelled, and once.
  std::vector<Fields> cancels;
  for (const auto& m : after) {
    if (m[0] == "2") cancels.push_back(m);
  }
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], (Fields{"2", "1", std::to_string(id)}));
}

TEST(Client, AllOpenOrdersAndOrderUpdatesSeeTheSameMessages) {
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    s.expect(out::kReqAllOpenOrders);
    // The status goes out before its order. The open-orders round takes both kinds and keeps them
    // in that order.
    s.send(OrderStatus{11, "PreSubmitted", 0, 10, 0, 1, 0, 0, 2001, "", 0});
    OpenOrder o;
    o.order_id = 11;
    o.contract = Contract::stock("AAPL");
    o.order.action = "BUY";
    o.order.total_quantity = 10;
    o.order.order_type = "LMT";
    o.order.lmt_price = 145.5;
    o.order.tif = "DAY";
    o.state.status = "PreSubmitted";
    s.send(o);
    s.send(OpenOrderEnd{});
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  auto open = client->all_open_orders();
  ASSERT_TRUE(open);
  auto items = collect_within(*open, "the open orders' end");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<OrderStatus>(items[0]).status, "PreSubmitted");
  EXPECT_EQ(std::get<OpenOrder>(items[1]).order.lmt_price, 145.5);
  EXPECT_FALSE(open->error());
  // No wait is needed: the end of the round came after both messages, so they are queued here by
  // now. The end marker itself is not an item.
  EXPECT_TRUE(updates->try_next());
  EXPECT_TRUE(updates->try_next());
  EXPECT_FALSE(updates->try_next());  // non-blocking: nothing more queued
  // An empty queue is not an end: the round is over, but order updates last as long as the
  // connection.
  EXPECT_FALSE(updates->ended());
}

// Every stream that takes order messages gets each of them, in the gateway's order, whether
// it is decoded in that stream's own queue or copied there: two order-update streams, the
// open-orders round and a cancel_order stream. An order error (which takes another path) keeps
// its place among them, and a malformed OPEN_ORDER in the middle reaches no one.
TEST(Client, OrderMessagesReachEveryStreamInTheGatewaysOrder) {
  LogLines log;
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    // Both requests are awaited before the burst. The two order-update streams are opened before
    // either is sent, so all four streams exist when the first message arrives.
    s.expect(out::kCancelOrder);
    s.expect(out::kReqAllOpenOrders);
    OpenOrder o;
    o.order_id = 11;
    o.contract = Contract::stock("AAPL");
    o.order.action = "BUY";
    o.order.total_quantity = 10;
    o.order.order_type = "LMT";
    o.order.lmt_price = 145.5;
    o.order.tif = "DAY";
    o.state.status = "PreSubmitted";
    const std::string data = encode_message(IncomingMessage{o});
    // The frames go out in one write, so the reader can find several messages in a single read and
    // must still keep their order.
    std::string burst = frame_message(encode_message(
        IncomingMessage{OrderStatus{11, "PreSubmitted", 0, 10, 0, 1, 0, 0, 2001, "", 0}}));
    burst += frame_message(data);
    // The frame's length matches the shortened payload, so framing stays in step. Decoding fails
    // for this one message, and the next frame starts where it should.
    burst += frame_message(data.substr(0, data.size() / 2));  // malformed
    burst += frame_message(encode_message(IncomingMessage{ErrorMessage{11, 399, "warning", ""}}));
    o.order_id = 12;
    burst += frame_message(encode_message(IncomingMessage{o}));
    burst += frame_message(encode_message(
        IncomingMessage{OrderStatus{11, "Cancelled", 0, 10, 0, 1, 0, 0, 2001, "", 0}}));
    burst += frame_message(encode_message(IncomingMessage{OpenOrderEnd{}}));
    s.send_raw(burst);
    s.wait_for_close();
  });
  auto opts = fast_options();
  opts.log = log.sink();
  auto client = connect_to(gw, opts);
  ASSERT_TRUE(client);
  auto first = client->order_updates();
  ASSERT_TRUE(first);
  auto second = client->order_updates();
  ASSERT_TRUE(second);
  auto cancel = client->cancel_order(11);
  ASSERT_TRUE(cancel);
  auto open = client->all_open_orders();
  ASSERT_TRUE(open);

  // What each stream must read: the kind and order id of each message, in order.
  using Seen = std::vector<std::pair<std::size_t, int>>;
  // Reduces each item to the variant's index and an id, which is enough to compare the order
  // across streams. ErrorMessage names its id differently, and a kind with neither member gives -1
  // so that each branch returns an int.
  const auto seen = [](const std::vector<OrderUpdate>& items) {
    Seen out;
    for (const auto& u : items) {
      out.emplace_back(u.index(), std::visit(
                                      [](const auto& m) {
                                        using M = std::decay_t<decltype(m)>;
                                        if constexpr (std::is_same_v<M, ErrorMessage>) {
                                          return m.id;
                                        } else if constexpr (requires { m.order_id; }) {
                                          return m.order_id;
                                        } else {
                                          return -1;
                                        }
                                      },
                                      u));
    }
    return out;
  };
  // These are positions in the OrderUpdate variant, so they have to follow any change in the order
  // of its alternatives.
  constexpr std::size_t kData = 0;    // OpenOrder
  constexpr std::size_t kStatus = 1;  // OrderStatus
  constexpr std::size_t kError = 4;   // ErrorMessage
  // Five entries from seven frames: the shortened order and the end marker are left out.
  const Seen everything = {{kStatus, 11}, {kData, 11}, {kError, 11}, {kData, 12}, {kStatus, 11}};
  auto round = collect_within(*open, "the open orders' end");
  EXPECT_FALSE(open->error());
  EXPECT_EQ(seen(round), everything);
  auto watched = collect_within(*cancel, "the cancel stream's end at Cancelled");
  // The same sequence without order 12, since this stream watches order 11. Its Cancelled status
  // ends the stream.
  EXPECT_EQ(seen(watched), (Seen{{kStatus, 11}, {kData, 11}, {kError, 11}, {kStatus, 11}}));
  for (auto* stream : {&*first, &*second}) {
    std::vector<OrderUpdate> items;
    // These streams do not end with the round, so the loop stops at the expected count and
    // try_next() then shows that nothing is left over.
    while (items.size() < everything.size()) {
      auto u = stream->next_for(5s);
      ASSERT_TRUE(u) << "an order-update stream got " << items.size() << " of " << everything.size()
                     << " messages";
      items.push_back(std::move(*u));
    }
    EXPECT_EQ(seen(items), everything);
    EXPECT_FALSE(stream->try_next());
  }
  ASSERT_EQ(round.size(), everything.size());
  ASSERT_TRUE(std::holds_alternative<OpenOrder>(round[1]));
  EXPECT_EQ(std::get<OpenOrder>(round[1]).order.lmt_price, 145.5);
  // One line for the message, even though four streams would have received it.
  EXPECT_EQ(log.count_with("dropped malformed message", "OPEN_ORDER"), 1);
}

// The reader waits for a caller slower than the socket rather than queue a whole snapshot for
// it, but only for a while: a stream nobody reads (the order updates here) loses nothing and
// never stops the connection.
TEST(Client, ASlowReaderGetsEverythingInOrderAndAnUnreadStreamNeverStopsTheConnection) {
  // Three times the high-water mark, so both the slow stream and the unread one are certain to go
  // past it.
  constexpr int kStatuses = 3 * static_cast<int>(detail::kUnreadHighWater);
  FakeGateway gw([](FakeSession& s) {
    s.accept_client();
    s.expect(out::kReqAllOpenOrders);
    for (int id = 1; id <= kStatuses; ++id) {
      s.send(OrderStatus{id, "Submitted", 0, 10, 0, 1, 0, 0, 2001, "", 0});
    }
    s.send(OpenOrderEnd{});
    s.expect(out::kReqManagedAccts);
    s.send(encode_managed_accounts(ManagedAccounts{{"DU9"}}, false));
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates);
  auto open = client->all_open_orders();
  ASSERT_TRUE(open);
  std::vector<int> ids;
  // The loop stops at the end of the stream or after 5s without an item. The ended() check after
  // it tells which one happened.
  while (auto item = open->next_for(5s)) {
    ids.push_back(std::get<OrderStatus>(*item).order_id);
    // A pause after every 500 items makes this caller slower than the socket, so unread items
    // build up and the reader has to wait.
    if (ids.size() % 500 == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(open->ended());
  EXPECT_FALSE(open->error());
  // Ids were sent in rising order from 1, so the full count together with sorted ids shows that
  // nothing was lost or moved.
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kStatuses));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // The order updates still hold all their statuses unread at this point, yet the reader must get
  // to this answer.
  auto accounts = client->request_managed_accounts(5s);
  ASSERT_TRUE(accounts) << accounts.error().message();
  EXPECT_EQ(*accounts, std::vector<std::string>{"DU9"});
  int unread = 0;
  while (updates->try_next()) ++unread;
  EXPECT_EQ(unread, kStatuses);
}

// A gateway that started without MANAGED_ACCTS and ignores the request: the bounded wait
// ends with a time-out, and a later request, once the gateway answers, still gets its list.
TEST(Client, ManagedAccountsWaitIsBoundedWhenAsked) {
  FakeGateway gw([](FakeSession& s) {
    s.read_handshake();
    s.send(encode_server_hello({176, "20250102 09:30:00 EST"}));
    s.read_message();                 // START_API
    s.send(NextValidId{1});           // ready, but no MANAGED_ACCTS
    s.expect(out::kReqManagedAccts);  // ignored
    // Passes only when a second request arrives, so a call that timed out must not keep the next
    // one from asking again.
    s.expect(out::kReqManagedAccts);
    s.send(encode_managed_accounts(ManagedAccounts{{"DU1"}}, false));
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  // No list is known yet, so this call has to ask the gateway. It gives up after 100ms while the
  // connection stays usable.
  auto first = client->managed_accounts(100ms);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Timeout);
  auto second = client->managed_accounts(5s);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, std::vector<std::string>{"DU1"});
  client.reset();
  gw.join();
}

// An answer whose end marker never comes may hold at most the byte budget: past it the stream
// ends with ErrorKind::TooLarge (not as a normal end), and the connection goes on serving.
TEST(Client, AnswerPastTheByteBudgetEndsWithTooLarge) {
  struct Case {
    const char* answer;
    int request_id;  // the message id of the request the gateway floods the answer of
    // The request is passed in so that an answer can repeat its id, as the account summary does.
    // The other two have no id to match.
    std::function<void(FakeSession&, const Fields& request)> send_item;
    std::function<std::optional<Error>(Client&)> read;  // the stream's error once it ended
  };
  // Collects until the stream ends and returns the reason. A request that failed outright returns
  // its own error, which the kind check then exposes.
  auto collect_error = [](auto stream) -> std::optional<Error> {
    if (!stream) return stream.error();
    collect_within(*stream, "the stream's end");
    return stream->error();
  };
  const std::vector<Case> cases = {
      {"positions", out::kReqPositions,
       [](FakeSession& s, const Fields&) {
         s.send(PositionData{"DU1", Contract::stock("AAPL"), 10, 150});
       },
       [&](Client& c) { return collect_error(c.positions()); }},
      {"open orders", out::kReqAllOpenOrders,
       [](FakeSession& s, const Fields&) {
         s.send(OrderStatus{11, "Submitted", 0, 10, 0, 1, 0, 0, 2001, "", 0});
       },
       [&](Client& c) { return collect_error(c.all_open_orders()); }},
      {"account summary", out::kReqAccountSummary,
       [](FakeSession& s, const Fields& request) {
         s.send(AccountSummary{std::stoi(request[2]), "DU1", "NetLiquidation", "1", "USD"});
       },
       [&](Client& c) { return collect_error(c.account_summary("All", "NetLiquidation")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Set on the gateway's thread. It proves that the whole flood was written.
    std::atomic<bool> sent_all{false};
    FakeGateway gw([&](FakeSession& s) {
      s.accept_client();
      auto request = s.expect(c.request_id);
      if (!request) return;
      // Far more than the budget; the client drops what comes past it.
      for (int i = 0; i < 2000; ++i) c.send_item(s, *request);
      sent_all = true;
      s.expect(out::kReqManagedAccts);
      s.send(encode_managed_accounts(ManagedAccounts{{"DU9"}}, false));
      s.wait_for_close();
    });
    ConnectOptions options = fast_options();
    // 8 * 1024 is the 8192 that the error text below quotes.
    options.answer_byte_budget = 8 * 1024;
    auto client = connect_to(gw, options);
    ASSERT_TRUE(client);
    const auto error = c.read(*client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::TooLarge);
    EXPECT_EQ(error->message(),
              "the "s + c.answer + " answer grew past 8192 bytes without its end marker");
    // The connection still serves: a request after the flood gets its answer.
    auto accounts = client->request_managed_accounts(5s);
    ASSERT_TRUE(accounts) << accounts.error().message();
    EXPECT_EQ(*accounts, std::vector<std::string>{"DU9"});
    EXPECT_TRUE(client->is_connected());
    // Released and joined inside the loop, so each case starts with a new gateway and a full
    // budget.
    client.reset();
    gw.join();
    EXPECT_TRUE(sent_all);
  }
}

TEST(Client, SubmitOrderWritesPlaceOrder) {
  std::optional<Fields> placed;
  FakeGateway gw([&](FakeSession& s) {
    // Makes 101 the first order id, which is the value checked in the sent fields.
    s.accept_client(101);
    placed = s.expect(out::kPlaceOrder);
    s.wait_for_close();
  });
  auto client = connect_to(gw);
  ASSERT_TRUE(client);
  Order o;
  o.action = "BUY";
  o.total_quantity = 10;
  o.order_type = "LMT";
  o.lmt_price = 100.5;
  o.tif = "DAY";
  o.account = "DU7654321";
  const int id = client->next_order_id();
  ASSERT_TRUE(client->submit_order(id, Contract::stock("AAPL"), o));
  // The order has been written by the time submit_order() returns, so the gateway can still read
  // it although the client closes right after.
  client.reset();
  gw.join();
  ASSERT_TRUE(placed);
  // The exact count matters because PLACE_ORDER is read by position: one field too many or too few
  // would shift all that follow. The order id comes right after the message id, with no version
  // between them, and the limit price is at index 19.
  ASSERT_EQ(placed->size(), 115u);
  EXPECT_EQ((*placed)[1], "101");
  EXPECT_EQ((*placed)[19], "100.5");
}

}  // namespace
}  // namespace tws
