#pragma once
/// Joins TWS's open-order data with the latest status of the same order, for the open-order
/// snapshot and the order stream alike. TWS sends the two as separate messages, in either
/// order, and repeats both as the order changes.

#include <tws/client.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "velmo/types.h"

namespace velmo::ibkr {

class OrderJoin {
 public:
  /// Keeps the order's data and returns it joined with the latest status seen so far (the
  /// order state's own status word when none came yet).
  Order on_open_order(const tws::OpenOrder& data);
  /// The same join without keeping the data: for a list that a later status does not change
  /// (the snapshot), which so holds each order once, not twice.
  Order joined(const tws::OpenOrder& data) const;
  /// Keeps the status as the order's latest and returns the joined order when the order's
  /// data has come already; a status without data is kept for later.
  std::optional<Order> on_status(const tws::OrderStatus& status);
  /// Either of the two by message kind; nothing for executions, commission reports and notices.
  std::optional<Order> on_update(const tws::OrderUpdate& update);

 private:
  /// What the join takes from an order's latest ORDER_STATUS, and nothing more: TWS sends each
  /// order's status after its data, so a snapshot keeps one of these per order.
  struct LatestStatus {
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
  };
  static Order join(const tws::OpenOrder& data, const LatestStatus* status);

  std::unordered_map<int, tws::OpenOrder> open_orders_;
  std::unordered_map<int, LatestStatus> statuses_;
};

}  // namespace velmo::ibkr
