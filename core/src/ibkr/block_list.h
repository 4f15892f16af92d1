#pragma once
/// A list that grows in blocks of about 256 KiB and is handed over as one vector of exactly
/// its size. A snapshot of thousands of orders gathered in a plain vector holds, while it
/// grows, the old and the doubled buffer at once and keeps up to half again as spare
/// capacity: at 10 000 orders that is 19 MB at the peak and 12.8 MB kept for 7.8 MB of
/// orders. Here each item is moved twice at most and the blocks go as the vector fills.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace velmo::ibkr {

template <class T>
class BlockList {
 public:
  void push_back(T item) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      auto& block = blocks_.emplace_back();
      block.reserve(kBlockItems);
      // From the second block on the list is large, and its blocks will most likely fill.
      if (blocks_.size() > 1) prefault(block.data(), kBlockItems);
    }
    blocks_.back().push_back(std::move(item));
    ++size_;
  }

  /// The items in order; the list is empty afterwards.
  std::vector<T> take() {
    std::vector<T> items;
    items.reserve(size_);
    for (auto& block : blocks_) {
      // Block by block, so that the vector's pages come as the blocks' go.
      if (blocks_.size() > 1) prefault(items.data() + items.size(), block.size());
      std::move(block.begin(), block.end(), std::back_inserter(items));
      std::vector<T>().swap(block);  // give the block back before the next one moves
    }
    blocks_.clear();
    size_ = 0;
    return items;
  }

 private:
  /// Maps the fresh memory for `count` items, about to be written, in one system call rather
  /// than with a page fault for every 4 KiB as the items are moved in: on a virtual machine a
  /// fault can cost 10 us, and a list of 10 000 orders fills 2 000 pages twice (its blocks, then
  /// the vector). Only a hint: where the kernel lacks it, the pages fault in as before.
  static void prefault(T* items, std::size_t count) {
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(items) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(items + count) + page - 1) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)items;
    (void)count;
#endif
  }

  static constexpr std::size_t kBlockItems = std::max<std::size_t>(1, (256 * 1024) / sizeof(T));

  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace velmo::ibkr
