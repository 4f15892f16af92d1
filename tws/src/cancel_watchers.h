// Cancel watchers: the cancel_order streams of one connection, by order id.
//
// Boundary owned: which streams wait for the answers about an order id after a cancel, and
// their end when one of those answers settles the order. Not thread-safe: the registry holds it
// under its lock.
#pragma once

#include <tws/client.h>
#include <tws/error.h>
#include <tws/stream.h>

#include <map>
#include <memory>
#include <utility>

namespace tws::detail {

/// The cancel_order streams by order id.
class CancelWatchers {
 public:
  void add(int order_id, std::shared_ptr<Channel<OrderUpdate>> ch) {
    by_order_.emplace(order_id, std::move(ch));
  }
  /// Forgets `ch` among the streams of `order_id` (one entry; none when it is not there).
  void remove(int order_id, const std::shared_ptr<Channel<OrderUpdate>>& ch);
  /// True when some stream waits for the answers about an order.
  bool any() const { return !by_order_.empty(); }
  /// Gives `update` to the streams of `order_id`; when it `ends` them, they end with it.
  void deliver(int order_id, const OrderUpdate& update, bool ends);
  void close(const Error& e) {
    for (auto& [id, ch] : by_order_) ch->close(e);
    by_order_.clear();
  }

 private:
  std::multimap<int, std::shared_ptr<Channel<OrderUpdate>>> by_order_;
};

}  // namespace tws::detail
