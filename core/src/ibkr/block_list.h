#pragma once
/// A list that grows in blocks of about 256 KiB and is handed over as one vector of exactly
/// its size. A snapshot of thousands of orders gathered in a plain vector holds, while it
/// grows, the old and the doubled buffer at once and keeps up to half again as spare
/// capacity: at 10 000 orders that is 19 MB at the peak and 12.8 MB kept for 7.8 MB of
/// orders. Here each item is moved twice at most and the blocks go as the vector fills.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace velmo::ibkr {

template <class T>
class BlockList {
 public:
  void push_back(T item) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(kBlockItems);
    }
    blocks_.back().push_back(std::move(item));
    ++size_;
  }

  /// The items in order; the list is empty afterwards.
  std::vector<T> take() {
    std::vector<T> items;
    items.reserve(size_);
    for (auto& block : blocks_) {
      std::move(block.begin(), block.end(), std::back_inserter(items));
      std::vector<T>().swap(block);  // give the block back before the next one moves
    }
    blocks_.clear();
    size_ = 0;
    return items;
  }

 private:
  static constexpr std::size_t kBlockItems = std::max<std::size_t>(1, (256 * 1024) / sizeof(T));

  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace velmo::ibkr
