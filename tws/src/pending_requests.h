// Pending requests: the keyed requests of one connection that wait for answers, by request id.
//
// Boundary owned: what to do with a keyed request's answers, its ERR_MSG and the connection's
// end, and the byte count it holds against the answer budget. Not thread-safe: the registry
// holds it under its lock.
#pragma once

#include <tws/error.h>
#include <tws/messages.h>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

namespace tws::detail {

/// A keyed request waiting for its answers: what to do with them, with its ERR_MSG and with
/// the connection's end.
struct PendingRequest {
  std::function<bool(IncomingMessage&)> on_message;   // true: the request is finished
  std::function<void(const ErrorMessage&)> on_error;  // non-warning ERR_MSG; always finishes
  std::function<void(const Error&)> on_close;
  std::function<void(const ErrorMessage&)> on_warning;  // optional: a warning for the request
  /// The answer's name in the over-budget error; nullptr for a subscription (no budget).
  const char* answer_name = nullptr;
  std::size_t item_size = 0;  // sizeof the answer's item type
  std::size_t bytes = 0;      // held so far
};

/// The keyed requests by request id.
class PendingRequests {
 public:
  void add(int id, PendingRequest p) { by_id_.emplace(id, std::move(p)); }
  void remove(int id) { by_id_.erase(id); }
  /// The request waiting under `id`, nullptr when none; valid until the next add or remove.
  PendingRequest* find(int id) {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second;
  }
  /// Ends every request with `e` and forgets them all.
  void close(const Error& e) {
    for (auto& [id, p] : by_id_) p.on_close(e);
    by_id_.clear();
  }

 private:
  std::unordered_map<int, PendingRequest> by_id_;
};

}  // namespace tws::detail
