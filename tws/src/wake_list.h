// Wake list: items queued on channels during one batch, their readers woken once at its end.
//
// Boundary owned: handing decoded items to channels without waking each reader per item. The
// reader thread queues everything one read from the socket brought, then wakes each channel that
// got something once. Not thread-safe: the registry uses it under its lock, on the reader
// thread only.
#pragma once

#include <tws/stream.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tws::detail {

/// The channels the reader has queued items on without waking their readers: it wakes each
/// once its batch (everything one read from the socket brought) is routed.
class WakeList {
 public:
  /// Queues `item` on `ch` without waking its reader; `ch` is remembered for take() when the
  /// push needs a wake.
  template <class T>
  void push(const std::shared_ptr<Channel<T>>& ch, T&& item) {
    if (ch->push_without_wake(std::move(item))) due_.push_back(ch);
  }
  /// Builds an item in place in `ch`'s batch (from `args`) and fills it with `fill`, which
  /// returns false to take it back; `ch` is remembered for take() when that needs a wake.
  /// Whether `fill` kept the item.
  template <class T, class Fill, class... Args>
  bool emplace(const std::shared_ptr<Channel<T>>& ch, Fill& fill, Args&&... args) {
    if (!fill(ch->stage(std::forward<Args>(args)...))) {
      ch->unstage();
      return false;
    }
    if (ch->staged() == 1) due_.push_back(ch);
    return true;
  }
  /// The channels to wake since the last call; the list is empty afterwards.
  std::vector<std::shared_ptr<Wakeable>> take() { return std::exchange(due_, {}); }

 private:
  std::vector<std::shared_ptr<Wakeable>> due_;
};

/// Queues `item` on every channel of the `lists`: a copy for each but the last channel, which
/// gets it moved. The item is taken by reference and moved at most once, into the last channel;
/// with no channel at all it is left untouched.
template <class T, class... Lists>
  requires(!std::is_lvalue_reference_v<T>)
void hand_out(T&& item, WakeList& wakes, const Lists&... lists) {
  std::size_t left = (lists.size() + ...);
  const auto give = [&](const auto& list) {
    for (const auto& ch : list) {
      if (--left == 0) {
        // Moved once: only the last channel (left == 0) takes it, after every copy.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        wakes.push(ch, std::move(item));
      } else {
        wakes.push(ch, T(item));
      }
    }
  };
  (give(lists), ...);
}

}  // namespace tws::detail
