#include "velmo/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "velmo/broker.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

// recv() blocks; here it is bounded, so a receiver that is never woken fails the run with what
// it waited for instead of hanging it.
template <class Receiver>
auto recv_within(Receiver& rx, std::string_view what) {
  return test::call_within([&rx] { return rx.recv(); }, what);
}

// A stream's end is told by whichever producer saw it first; what the others saw later (often
// a consequence of the first) must not replace it.
TEST(StreamEndReason, KeepsTheFirstReasonGiven) {
  StreamEndReason reason;
  EXPECT_EQ(reason.get(), std::nullopt);
  reason.set("the connection closed");
  reason.set("the order stream ended");
  EXPECT_EQ(reason.get(), "the connection closed");
}

TEST(Channel, QueuedValuesArriveBeforeDisconnection) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  {
    auto dropped = std::move(tx);
  }  // the last sender goes away
  EXPECT_EQ(recv_within(rx, "the first value"), 1);
  EXPECT_EQ(rx.try_recv().first, 2);
  EXPECT_EQ(recv_within(rx, "the channel's end"), std::nullopt);
  EXPECT_EQ(rx.try_recv().second, RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  auto clone = tx;
  EXPECT_TRUE(clone.receiver_alive());
  {
    auto dropped = std::move(rx);
  }
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(clone.send(2));
  EXPECT_FALSE(clone.receiver_alive());
}

TEST(Channel, ClonesKeepChannelOpen) {
  auto [tx, rx] = make_channel<int>();
  auto clone = tx;
  {
    auto dropped = std::move(tx);
  }
  EXPECT_EQ(rx.try_recv().second, RecvError::Empty);
  clone.send(7);
  EXPECT_EQ(recv_within(rx, "the value sent through the clone"), 7);
}

TEST(Channel, RecvUntilTellsTimeoutFromDisconnection) {
  auto [tx, rx] = make_channel<int>();
  auto [v, why] = rx.recv_until(std::chrono::steady_clock::now() + 10ms);
  EXPECT_FALSE(v);
  EXPECT_EQ(why, RecvError::Timeout);
  tx.send(3);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10ms).first, 3);
  {
    auto dropped = std::move(tx);
  }
  // The deadline is 10 s away, so Disconnected must come from the missing sender and not from time
  // running out.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10s).second, RecvError::Disconnected);
}

TEST(Channel, ManyProducersKeepPerProducerOrderAndLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx]() mutable {
      for (int i = 0; i < kEach; ++i) sender.send({p, i});
    });
  }
  {
    auto dropped = std::move(tx);
  }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto v = recv_within(rx, "the producers' values or their end")) {
    ASSERT_EQ(v->second, next[v->first]) << "producer " << v->first;
    ++next[v->first];
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  for (auto& t : producers) test::join_within(t, "a producer to finish");
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([sender = std::move(tx)]() mutable {
    sender.send(1);
    // the sender is destroyed when the thread ends
  });
  EXPECT_EQ(recv_within(rx, "the first value"), 1);
  EXPECT_EQ(recv_within(rx, "the channel's end"), std::nullopt);
  test::join_within(producer, "the producer to end with its sender");
}

TEST(Channel, ProducerStopsAfterReceiverDrops) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> sent{0};
  std::thread producer([&sent, sender = std::move(tx)]() mutable {
    while (sender.send(sent.load())) sent.fetch_add(1);
  });
  while (sent.load() < 10) {
    ASSERT_TRUE(recv_within(rx, "a value from the producer").has_value());
  }
  {
    auto dropped = std::move(rx);
  }
  // It ends because send failed.
  test::join_within(producer, "the producer to end once its send failed");
  SUCCEED();
}

}  // namespace
}  // namespace velmo
