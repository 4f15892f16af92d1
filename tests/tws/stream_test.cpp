// The stream's channel read in batches: items handed in place and in order, an item whose
// handler throws is not handed twice and the rest are not lost, the wait is bounded, and a
// producer paced by the room it waits for loses nothing to a batch reader on another thread.
#include <gtest/gtest.h>
#include <tws/stream.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"

namespace tws {
namespace {

using namespace std::chrono_literals;
using Channel = detail::Channel<std::string>;

std::shared_ptr<Channel> channel_with(std::initializer_list<const char*> items) {
  auto ch = std::make_shared<Channel>();
  for (const char* item : items) ch->push(item);
  return ch;
}

TEST(StreamBatch, HandsQueuedItemsInOrderMixedWithSingleReadsThenEnds) {
  Stream<std::string> stream(channel_with({"a", "b", "c"}), nullptr);
  EXPECT_EQ(stream.try_next(), "a");  // one read first: the batch hands the rest

  std::vector<std::string> seen;
  const auto keep = [&](std::string&& item) { seen.push_back(std::move(item)); };
  EXPECT_EQ(stream.next_batch_for(1s, keep), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));

  stream.cancel();  // ends the stream; nothing is left to hand
  EXPECT_EQ(stream.next_batch(keep), 0u);
  EXPECT_TRUE(stream.ended());
}

TEST(StreamBatch, ItemsQueuedBeforeTheEndAreStillHanded) {
  auto ch = channel_with({"a", "b"});
  ch->close(Error(ErrorKind::Disconnected, "gone"));
  Stream<std::string> stream(ch, nullptr);
  std::vector<std::string> seen;
  EXPECT_EQ(stream.next_batch([&](std::string&& item) { seen.push_back(item); }), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(stream.ended());
  ASSERT_TRUE(stream.error());
}

// The producer's batch reaches the consumer only at wake(), whole and in order, also when
// several batches wait unread; an item taken back never shows; the producer's own close hands
// its batch over first, and a batch woken after the consumer closed is dropped.
TEST(StreamBatch, ProducerBatchesArriveWholeAtTheirWake) {
  auto ch = std::make_shared<Channel>();
  const auto stage = [&](const char* item) { ch->stage() = item; };
  Stream<std::string> stream(ch, nullptr);
  std::vector<std::string> seen;
  const auto keep = [&](std::string&& item) { seen.push_back(std::move(item)); };

  EXPECT_TRUE(ch->push_without_wake("a"));  // the batch's first item: a wake is due
  stage("b");
  stage("taken back");
  ch->unstage();
  EXPECT_EQ(ch->staged(), 2u);
  EXPECT_FALSE(stream.try_next()) << "nothing reaches the consumer before the wake";
  ch->wake();
  EXPECT_EQ(ch->staged(), 0u);
  EXPECT_TRUE(ch->push_without_wake("c"));
  ch->wake();
  ch->push("d");  // an item pushed on its own keeps its place after the batches
  EXPECT_EQ(stream.try_next(), "a");
  EXPECT_EQ(stream.next_batch_for(1s, keep), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "d"}));

  // Buffers given back are reused: a second round of batches reads the same.
  seen.clear();
  for (const char* item : {"e", "f", "g"}) {
    stage(item);
    ch->wake();
  }
  EXPECT_EQ(stream.next_batch_for(1s, keep), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"e", "f", "g"}));

  stage("h");
  ch->close_from_producer(Error(ErrorKind::Disconnected, "gone"));
  EXPECT_EQ(stream.next(), "h");
  EXPECT_FALSE(stream.next());
  EXPECT_TRUE(stream.ended());
  ASSERT_TRUE(stream.error());

  auto cancelled = std::make_shared<Channel>();
  Stream<std::string> gone(cancelled, nullptr);
  cancelled->stage() = "late";
  gone.cancel();
  cancelled->wake();
  EXPECT_FALSE(gone.try_next());
  EXPECT_TRUE(gone.ended());
}

TEST(StreamBatch, WaitForTheFirstItemIsBounded) {
  Stream<std::string> stream(std::make_shared<Channel>(), nullptr);
  EXPECT_EQ(stream.next_batch_for(20ms, [](std::string&&) { FAIL(); }), 0u);
  EXPECT_FALSE(stream.ended());  // still open: the caller tells a timeout from the end
}

TEST(StreamBatch, AThrowingHandlerLosesNothingAndRepeatsNothing) {
  Stream<std::string> stream(channel_with({"a", "bad", "c", "d"}), nullptr);
  std::vector<std::string> seen;
  const auto keep = [&](std::string&& item) {
    if (item == "bad") throw std::runtime_error("handler failed");
    seen.push_back(item);
  };
  EXPECT_THROW(stream.next_batch(keep), std::runtime_error);
  EXPECT_EQ(stream.next_batch(keep), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(StreamBatch, AStreamGoesOnAfterABurstFarPastTheUnreadBound) {
  // A burst grows the queue far past the bound (its buffer is given back once read); the
  // items after it come through the same way, whether read in batches or one by one.
  auto ch = std::make_shared<Channel>();
  Stream<std::string> stream(ch, nullptr);
  const int burst = 20 * static_cast<int>(detail::kUnreadHighWater);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < burst; ++i) ch->push(std::to_string(i));
    int next = 0;
    bool in_order = true;
    const auto check = [&](std::string&& item) {
      in_order = in_order && item == std::to_string(next);
      ++next;
    };
    if (round == 0) {
      while (next < burst && stream.next_batch_for(1s, check)) {
      }
    } else {
      while (next < burst) {
        auto item = stream.next_for(1s);
        if (!item) break;
        check(std::move(*item));
      }
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, burst);
  }
  EXPECT_FALSE(stream.try_next());
}

TEST(StreamBatch, APacedProducerLosesNothingToABatchReaderOnAnotherThread) {
  constexpr int kItems = 20'000;
  auto ch = std::make_shared<Channel>();
  std::thread producer([&] {
    // As the client's reader does: queue a batch, wake the reader once, wait for room.
    for (int i = 0; i < kItems;) {
      bool wake = false;
      for (const int end = std::min(kItems, i + 300); i < end; ++i) {
        wake |= ch->push_without_wake(std::to_string(i));
      }
      if (wake) ch->wake();
      ch->wait_for_room(5s);
    }
    ch->close();
  });

  Stream<std::string> stream(ch, nullptr);
  int next = 0;
  bool in_order = true;
  while (stream.next_batch_for(5s, [&](std::string&& item) {
    in_order = in_order && item == std::to_string(next);
    ++next;
  })) {
  }
  velmo::test::join_within(producer, "the producer to finish");
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, kItems);
  EXPECT_TRUE(stream.ended());
}

// The bell shared by several channels moves with whatever any of them gets (a single push, the
// producer's batch at its wake, the end) and not with what only staging or a read does; a
// reader asleep on it, with its count read before it found the channels empty, wakes at the
// next of them.
TEST(StreamBell, RingsForEveryPublicationOnAnyOfItsChannels) {
  struct Case {
    const char* what;
    std::function<void(Channel&)> publish;
  };
  const std::vector<Case> cases = {
      {"a push", [](Channel& ch) { ch.push("a"); }},
      {"a batch at its wake",
       [](Channel& ch) {
         ch.stage() = "a";
         ch.stage() = "b";
         ch.wake();
       }},
      {"the end", [](Channel& ch) { ch.close(Error(ErrorKind::Disconnected, "gone")); }},
      {"the producer's end", [](Channel& ch) { ch.close_from_producer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bell = std::make_shared<Bell>();
    Channel quiet(bell);
    auto busy = std::make_shared<Channel>(bell);
    quiet.stage() = "staged, not published";
    const std::uint64_t seen = bell->rings();
    EXPECT_EQ(bell->wait_past(seen, 1ms), seen) << "rung with nothing published";

    auto woken = std::async(std::launch::async, [&] { return bell->wait_past(seen, 20s); });
    c.publish(*busy);
    const std::uint64_t after = velmo::test::get_within(
        woken, "the sleeping reader to be woken by what was published", 20s);
    EXPECT_NE(after, seen);
    // Reading what came moves nothing.
    Stream<std::string> stream(busy, nullptr);
    while (stream.try_next()) {
    }
    EXPECT_EQ(bell->rings(), after);
  }
}

}  // namespace
}  // namespace tws
