/*
 * Answers questions about one recorded request and keeps the recording that the server thread
 * writes and tests read. Writers go through change(), which edits under the mutex and notifies
 * after releasing it, so each addition wakes the waiters in wait_until.
 */
#include "recorder.h"

#include <boost/beast/core/string.hpp>

namespace velmo::sim::dxtrade {

// Without a '?' find gives npos, and substr then returns the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  return names;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, value] : headers) {
    if (boost::beast::iequals(n, name)) return value;
  }
  return std::nullopt;
}

void Recorder::add(RecordedRequest request) {
  change([&](Recording& r) { r.requests.push_back(std::move(request)); });
}

void Recorder::add(PushRecord push) {
  change([&](Recording& r) { r.pushes.push_back(std::move(push)); });
}

void Recorder::push_channel_opened() {
  change([](Recording& r) { ++r.open_push_channels; });
}

void Recorder::push_channel_closed() {
  change([](Recording& r) { --r.open_push_channels; });
}

Recording Recorder::snapshot() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

void Recorder::read(const std::function<void(const Recording&)>& f) const {
  std::lock_guard lock(mutex_);
  f(recording_);
}

bool Recorder::wait_until(const std::function<bool(const Recording&)>& condition,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait and again after each wake-up, with mutex_ held;
  // calling back into this Recorder from it would deadlock.
  return changed_.wait_for(lock, timeout, [&] { return condition(recording_); });
}

}  // namespace velmo::sim::dxtrade
