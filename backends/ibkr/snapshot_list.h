#pragma once
/// A list for a snapshot of unknown size (the gateway does not say how many positions or open
/// orders will come), written once into the vector it hands over. The vector reserves address
/// space for kReservedBytes up front: the kernel gives a page memory only when an item is first
/// written to it, so the unwritten rest of the reserve costs none, and the list never moves its
/// items after the first chunk (a vector grown by doubling holds the old and the new buffer at
/// once and moves every item again at each step). Past the reserve, or where the system refuses
/// it, the vector grows as usual. One thread at a time.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace velmo::ibkr {

template <class T, std::size_t ReservedBytes = std::size_t{64} << 20>
class SnapshotList {
 public:
  void push_back(T&& item) {
    if (items_.size() == ready_) make_ready();
    items_.push_back(std::move(item));
  }

  /// A new item at the end, built empty, for the caller to fill where it stays.
  T& emplace_back() {
    if (items_.size() == ready_) make_ready();
    return items_.emplace_back();
  }

  /// The item at `index` (below the number pushed).
  T& operator[](std::size_t index) { return items_[index]; }

  /// The items in order; the list is empty afterwards.
  std::vector<T> take() {
    ready_ = 0;
    reserved_ = false;
    return std::exchange(items_, {});
  }

 private:
  /// Makes the next chunk of the vector ready for writing.
  void make_ready() {
    const auto size = items_.size();
    // Only a list that grows past its first chunk reserves: a small one (a few positions,
    // polled again and again by a watch) costs no mapping of its own.
    if (!reserved_ && size >= kChunkItems) reserve();
    if (size == items_.capacity()) {
      ready_ = size + 1;  // push_back grows the vector; look again after it
      return;
    }
    const auto limit = reserved_ ? items_.capacity() : std::min(items_.capacity(), kChunkItems);
    ready_ = std::min(limit, size + kChunkItems);
    if (reserved_) prefault(items_.data() + size, ready_ - size);
  }

  void reserve() {
    reserved_ = true;
    try {
      items_.reserve(kReservedItems);  // moves the first chunk once
    } catch (const std::bad_alloc&) {
      // No address space to spare (a strict overcommit policy, a ulimit): grow as usual.
    }
  }

  /// Maps the memory for `count` items, about to be written, in one system call rather than
  /// with a page fault for every page as they are written. Only a hint, which never touches the
  /// items: where the kernel lacks it or refuses, the pages fault in as they are written.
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

  /// The items made ready at a time: a 64 KiB chunk, small enough that the memory the kernel
  /// has just mapped (and cleared) is still in the cache while the chunk is written.
  static constexpr std::size_t kChunkItems = std::max<std::size_t>(1, (64 * 1024) / sizeof(T));
  static constexpr std::size_t kReservedItems = std::max<std::size_t>(1, ReservedBytes / sizeof(T));

  std::vector<T> items_;
  std::size_t ready_ = 0;  // items_ may grow to this size before the next make_ready()
  bool reserved_ = false;  // the reserve was asked for (once the list outgrew its first chunk)
};

}  // namespace velmo::ibkr
