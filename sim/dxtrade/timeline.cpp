/*
 * Reads a JSON script of push messages and plays it to a running server at a fixed pace.
 * parse_timeline() checks the whole script first, so the player meets only envelopes that are
 * objects with a text type. TimelinePlayer then pushes one step per interval from its own thread
 * until the steps run out or its destructor stops it.
 */
#include <velmo/sim/dxtrade/timeline.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace velmo::sim::dxtrade {

namespace {

std::unexpected<std::string> failure(const std::string& where, const std::string& what) {
  return std::unexpected(where + ": " + what);
}

}  // namespace

std::expected<PushTimeline, std::string> parse_timeline(std::string_view json_text) {
  const Json json = Json::parse(json_text, nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (!json.is_object()) return failure("timeline", "expected an object");
  PushTimeline timeline;
  // A missing member keeps the default of PushTimeline, so an empty object is accepted.
  for (const auto& [name, value] : json.items()) {
    if (name == "interval_ms") {
      // A number with a fraction part, even 100.0, isn't an integer here.
      if (!value.is_number_integer() || value.get<long long>() <= 0) {
        return failure(name, "expected a positive integer");
      }
      timeline.interval_ms = value.get<int>();
    } else if (name == "repeat") {
      if (!value.is_boolean()) return failure(name, "expected true or false");
      timeline.repeat = value.get<bool>();
    } else if (name == "steps") {
      if (!value.is_array()) return failure(name, "expected an array of steps");
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string where = "steps[" + std::to_string(i) + "]";
        if (!value[i].is_array()) return failure(where, "expected an array of envelopes");
        for (std::size_t j = 0; j < value[i].size(); ++j) {
          const Json& envelope = value[i][j];
          if (!envelope.is_object() || !envelope.contains("type") ||
              !envelope["type"].is_string()) {
            // The first envelope of the second step is reported as steps[1][0].
            return failure(where + "[" + std::to_string(j) + "]",
                           "expected an envelope with a \"type\"");
          }
        }
        timeline.steps.push_back(value[i].get<std::vector<Json>>());
      }
    } else {
      return failure(name, "unknown member");
    }
  }
  return timeline;
}

std::expected<PushTimeline, std::string> load_timeline(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open timeline " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto timeline = parse_timeline(text.str());
  if (!timeline) return std::unexpected(path.string() + ": " + timeline.error());
  return timeline;
}

// The thread starts while the object is being built, so every member that run() uses must be
// declared before thread_.
TimelinePlayer::TimelinePlayer(SimDxtrade& server, PushTimeline timeline)
    : server_(server), timeline_(std::move(timeline)), thread_([this] { run(); }) {}

TimelinePlayer::~TimelinePlayer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the player can't miss the signal between testing stopping_ and going
    // to sleep.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  thread_.join();
}

void TimelinePlayer::run() {
  if (timeline_.steps.empty()) return;
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0;;) {
    const auto due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeline_.interval_ms);
    // The wait comes before the push: with 100 ms and two steps, they go out after about 100 and
    // 200 ms, and with repeat the first returns at about 300. An empty step is a pause of one
    // interval.
    if (stop_signal_.wait_until(lock, due, [this] { return stopping_; })) return;
    for (const Json& envelope : timeline_.steps[i]) server_.push(envelope.dump());
    if (++i == timeline_.steps.size()) {
      if (!timeline_.repeat) return;
      i = 0;
    }
  }
}

}  // namespace velmo::sim::dxtrade
