#pragma once
/// Joins TWS's open-order data with the latest status of the same order, for the open-order
/// snapshot and the order stream alike. TWS sends the two as separate messages, in either
/// order, and repeats both as the order changes.

#include <tws/client.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmo/types.h"

namespace velmo::ibkr {

/// What tells one order from another in TWS's messages. The order id alone does not: every
/// order placed in TWS itself carries order id 0 (and ids repeat across API clients). The
/// permanent id does, once TWS has given one.
struct OrderKey {
  int order_id = 0;
  std::int64_t perm_id = 0;
  friend bool operator==(const OrderKey&, const OrderKey&) = default;
};

OrderKey order_key(const tws::OpenOrder& data);
OrderKey order_key(const tws::OrderStatus& status);
OrderKey order_key(const tws::ExecutionData& execution);

/// Whether two keys name the same order: by permanent id when both have one, else by a
/// non-zero order id (a message sent before TWS gave the order its permanent id).
bool same_order(const OrderKey& a, const OrderKey& b);

/// Slots by order key (the snapshot's list, the join's memory).
class OrderIndex {
 public:
  /// The slot of the order `key` names, if it has one.
  std::optional<std::size_t> find(const OrderKey& key) const;
  /// Gives `key` the `slot`; a key that gained its permanent id since is found by it too.
  void add(const OrderKey& key, std::size_t slot);
  /// Takes out what `key` finds, when it finds `slot`.
  void remove(const OrderKey& key, std::size_t slot);

 private:
  std::unordered_map<std::int64_t, std::size_t> by_perm_id_;
  /// Non-zero order ids, with the permanent id their slot had when it was added.
  std::unordered_map<int, std::pair<std::int64_t, std::size_t>> by_order_id_;
};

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
  /// Applies an execution to the order's fill figures at once (TWS's ORDER_STATUS with the
  /// same figures may come before or after it): the filled quantity is the execution's
  /// cumulative one (never less than known already), the remaining the rest of the order's
  /// total, and an order with nothing remaining is "Filled". Returns the joined order when the
  /// order's data has come already.
  std::optional<Order> on_execution(const tws::ExecutionData& execution);
  /// Either of the two by message kind; nothing for executions, commission reports and notices.
  std::optional<Order> on_update(const tws::OrderUpdate& update);
  /// The data of the order `key` names, once it came; null before.
  const tws::OpenOrder* data_of(const OrderKey& key) const;
  /// Lets go of all the join knows of the order `key` names (one that is finished: what TWS
  /// still sends about it changes no open order), so that a long session keeps only the
  /// orders that may still change.
  void forget(const OrderKey& key);
  /// How many orders the join knows of.
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  /// What the join takes from an order's latest ORDER_STATUS, and nothing more: TWS sends each
  /// order's status after its data, so a snapshot keeps one of these per order.
  struct LatestStatus {
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
  };
  struct Entry {
    /// What the messages of the order told of its key so far (a permanent id learnt late).
    OrderKey key;
    /// Held apart: most entries of a snapshot hold only a status, and an entry with the 1.4 KB
    /// record in place would take fresh memory for every order.
    std::unique_ptr<tws::OpenOrder> data;
    std::optional<LatestStatus> status;
  };
  static Order join(const tws::OpenOrder& data, const LatestStatus* status);
  Entry& entry(const OrderKey& key);

  OrderIndex index_;
  std::unordered_map<std::size_t, Entry> entries_;
  std::size_t next_slot_ = 0;
};

}  // namespace velmo::ibkr
