// The snapshot lists' block list: every item comes out once, in order, across block ends.
#include "ibkr/block_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmo::ibkr {
namespace {

// 100 KiB an item: two fit in a block, so small counts cross block ends.
struct Bulky {
  std::string name;
  std::array<char, 100 * 1024> padding{};
};

TEST(BlockList, HandsOverEveryItemInOrderAcrossBlockEnds) {
  for (const int count : {0, 1, 2, 3, 5, 100}) {
    SCOPED_TRACE(count);
    BlockList<Bulky> list;
    for (int i = 0; i < count; ++i) list.push_back(Bulky{std::to_string(i)});

    const auto items = list.take();
    ASSERT_EQ(items.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(items.capacity(), items.size());
    for (int i = 0; i < count; ++i) EXPECT_EQ(items[i].name, std::to_string(i));
    EXPECT_TRUE(list.take().empty());
  }
}

TEST(BlockList, CanBeFilledAgainAfterTake) {
  BlockList<std::string> list;
  list.push_back("first");
  (void)list.take();
  list.push_back("second");
  EXPECT_EQ(list.take(), std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace velmo::ibkr
