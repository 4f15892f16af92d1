// The cancel_order streams by order id (see cancel_watchers.h).
#include "cancel_watchers.h"

namespace tws::detail {

void CancelWatchers::remove(int order_id, const std::shared_ptr<Channel<OrderUpdate>>& ch) {
  auto [lo, hi] = by_order_.equal_range(order_id);
  for (auto it = lo; it != hi; ++it) {
    // Compares channel identity, as several streams may share one order id.
    if (it->second == ch) {
      by_order_.erase(it);
      return;
    }
  }
}

void CancelWatchers::deliver(int order_id, const OrderUpdate& update, bool ends) {
  auto [lo, hi] = by_order_.equal_range(order_id);
  for (auto it = lo; it != hi;) {
    // Pushed before any close, so the settling update precedes the stream's end.
    it->second->push(update);
    if (ends) {
      it->second->close();
      // Erasing invalidates the iterator, so the loop continues from the returned next entry.
      it = by_order_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tws::detail
