// The snapshot lists: every item comes out once, in order, across chunk ends and past the
// reserve; a list past its first chunk is written into room reserved for it.
#include "ibkr/snapshot_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmo::ibkr {
namespace {

// 30 KiB an item: two fit in a 64 KiB chunk, so small counts cross chunk ends.
struct Bulky {
  std::string name;
  std::array<char, 30 * 1024> padding{};
};

template <class List>
void expect_in_order(List& list, int count) {
  // Pushed and built in place in turn: both ways pass the chunks and the reserve alike.
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      list.push_back(Bulky{std::to_string(i)});
    } else {
      list.emplace_back().name = std::to_string(i);
    }
  }
  const auto items = list.take();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(items[i].name, std::to_string(i));
  EXPECT_TRUE(list.take().empty());
}

TEST(SnapshotList, HandsOverEveryItemInOrder) {
  for (const int count : {0, 1, 2, 3, 5, 100}) {
    SCOPED_TRACE(count);
    SnapshotList<Bulky> list;
    expect_in_order(list, count);
  }
}

TEST(SnapshotList, GrowsPastItsReserve) {
  for (const int count : {2, 3, 4, 7, 50}) {
    SCOPED_TRACE(count);
    SnapshotList<Bulky, 2 * sizeof(Bulky)> list;  // a reserve of two items
    expect_in_order(list, count);
  }
}

TEST(SnapshotList, OnlyALargeListReservesRoom) {
  // Past its first chunk (two items here) a list is written where it stays: the vector handed
  // over is the one reserved then, not a buffer grown (and its items moved) by doubling. A
  // small list reserves nothing: a watch polls a few positions again and again.
  const std::size_t reserve = (std::size_t{64} << 20) / sizeof(Bulky);
  for (const auto& [count, reserved] : {std::pair{1, false}, {2, false}, {3, true}, {65, true}}) {
    SCOPED_TRACE(count);
    SnapshotList<Bulky> list;
    for (int i = 0; i < count; ++i) list.push_back(Bulky{"item"});
    const auto items = list.take();
    EXPECT_EQ(items.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(items.capacity() == reserve, reserved);
  }
}

TEST(SnapshotList, CanBeFilledAgainAfterTake) {
  SnapshotList<std::string> list;
  list.push_back("first");
  (void)list.take();
  list.push_back("second");
  EXPECT_EQ(list.take(), std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace velmo::ibkr
