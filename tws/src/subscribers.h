// Subscribers: the streams that all get the same items.
//
// Boundary owned: a list of channels fed alike (the order-update streams, the callers waiting
// for MANAGED_ACCTS), answered once or ended together. Not thread-safe: the registry holds it
// under its lock.
#pragma once

#include <tws/error.h>
#include <tws/stream.h>

#include <memory>
#include <utility>
#include <vector>

namespace tws::detail {

/// Streams that all get the same items (the order-update streams, the accounts waiters).
template <class T>
class Subscribers {
 public:
  void add(std::shared_ptr<Channel<T>> ch) { channels_.push_back(std::move(ch)); }
  void remove(const std::shared_ptr<Channel<T>>& ch) { std::erase(channels_, ch); }
  const std::vector<std::shared_ptr<Channel<T>>>& channels() const { return channels_; }
  /// Each gets `item` as its one and only answer.
  void answer(const T& item) {
    for (auto& ch : channels_) {
      ch->push(item);
      ch->close();
    }
    channels_.clear();
  }
  void close(const Error& e) {
    for (auto& ch : channels_) ch->close_from_producer(e);
    channels_.clear();
  }

 private:
  std::vector<std::shared_ptr<Channel<T>>> channels_;
};

}  // namespace tws::detail
