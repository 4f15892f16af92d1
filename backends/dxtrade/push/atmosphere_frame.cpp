// Atmosphere frames of the push channel (see dxtrade/atmosphere_frame.h).
#include "dxtrade/push/atmosphere_frame.h"

#include <algorithm>
#include <array>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/direct.h"
#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::types {

namespace {

constexpr std::size_t kTrackingIdLength = 36;

bool only_digits(std::string_view part) {
  return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Outside strings a JSON text holds only structure, numbers and the three literals.
constexpr std::array<bool, 256> kOutsideString = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view(" \t\r\n0123456789:,-+.eEtrufalsn"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool may_stand_outside_string(char c) { return kOutsideString[static_cast<unsigned char>(c)]; }

// One part that is neither empty, a length marker nor the tracking id: one envelope, or
// dropped with its debug line.
// `readable_after`: bytes after the part that may be read.
void decode_part(std::string_view part, AtmosphereFrame& frame, std::size_t readable_after = 0) {
  if (auto message = decode_direct(part, readable_after)) {
    frame.messages.push_back(std::move(*message));
    return;
  }
  auto envelope = WsEnvelope::parse(part);
  if (envelope) {
    if (debug_enabled()) {
      diag("[ws] Got message type={} accountId={}", printable(envelope->type, Unsafe::kEscape),
           printable(compact_json(envelope->account_id), Unsafe::kEscape));
    }
    frame.messages.push_back(std::move(*envelope).into_message());
    return;
  }
  if (!debug_enabled()) return;
  if (part.starts_with('{')) {
    diag("[ws] Failed to parse envelope: {} | raw: {}",
         printable(envelope.error().message(), Unsafe::kEscape),
         printable_prefix(part, 300, Unsafe::kEscape));
  } else {
    diag("[ws] Non-JSON frame part ({} chars): {}", part.size(),
         printable_prefix(part, 200, Unsafe::kEscape));
  }
}

void report_oversize(std::size_t bytes) {
  if (debug_enabled()) {
    diag("[ws] Dropped an incomplete message of {} bytes: no end within {} bytes", bytes,
         AtmosphereReader::kMaxHeldBytes);
  }
}

}  // namespace

bool is_tracking_id(std::string_view part) {
  return part.size() == kTrackingIdLength && std::ranges::all_of(part, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '-';
         });
}

std::pair<JsonExtent::State, std::size_t> JsonExtent::scan(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        continue;
      }
      // Straight to the quote that ends the string: one not escaped, that is preceded by an
      // even number of backslashes since `i`.
      std::size_t from = i;
      for (;;) {
        const auto quote = text.find('"', from);
        const std::size_t stop = quote == std::string_view::npos ? text.size() : quote;
        std::size_t backslashes = 0;
        while (stop - backslashes > i && text[stop - backslashes - 1] == '\\') ++backslashes;
        if (quote == std::string_view::npos) {
          escaped_ = backslashes % 2 == 1;  // the next text begins with an escaped character
          return {State::Open, text.size()};
        }
        if (backslashes % 2 == 0) {
          in_string_ = false;
          i = quote;
          break;
        }
        from = quote + 1;
      }
      continue;
    }
    if (!started_) {
      if (is_space(c)) continue;
      if (c != '{' && c != '[') return {State::Broken, i};
      started_ = true;
      open_.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        open_.push_back(c);
        break;
      case '}':
      case ']':
        if (open_.back() != (c == '}' ? '{' : '[')) return {State::Broken, i};
        open_.pop_back();
        if (open_.empty()) return {State::Complete, i + 1};
        break;
      default:
        if (!may_stand_outside_string(c)) return {State::Broken, i};
    }
  }
  return {State::Open, text.size()};
}

AtmosphereFrame AtmosphereReader::read_received(std::string& text) {
  if (text.capacity() - text.size() < kDirectLookahead)
    text.reserve(text.size() + kDirectLookahead);
  return read(text, text.capacity() - text.size());
}

AtmosphereFrame AtmosphereReader::read(std::string_view text, std::size_t readable_after) {
  AtmosphereFrame frame;
  std::size_t pos = 0;
  if (!held_.empty()) {
    const auto [state, offset] = held_extent_.scan(text);
    switch (state) {
      case JsonExtent::State::Open:
        if (held_.size() + text.size() > kMaxHeldBytes) {
          report_oversize(held_.size() + text.size());
          held_.clear();
          held_extent_ = {};
        } else {
          held_.append(text);
        }
        return frame;
      case JsonExtent::State::Complete: {
        // The held value ends in this message; its part runs to the next "|".
        const auto bar = text.find('|', offset);
        const auto end = bar == std::string_view::npos ? text.size() : bar;
        std::string part = std::move(held_);
        part.append(text.substr(0, end));
        held_.clear();
        held_extent_ = {};
        decode_part(part, frame, part.capacity() - part.size());
        if (bar == std::string_view::npos) return frame;
        pos = bar + 1;
        break;
      }
      case JsonExtent::State::Broken:
        // This message does not continue the held text (the server gave up on it, or it was
        // never JSON): drop it, and read this message from its start.
        drop_held();
        break;
    }
  }
  read_parts(text, readable_after, pos, frame);
  return frame;
}

void AtmosphereReader::read_parts(std::string_view text, std::size_t readable_after,
                                  std::size_t pos, AtmosphereFrame& frame) {
  for (;;) {
    const auto bar = text.find('|', pos);
    std::size_t end = bar == std::string_view::npos ? text.size() : bar;
    const auto part = text.substr(pos, end - pos);
    if (part.empty() || only_digits(part)) {
      // Nothing, or a length marker.
    } else if (!frame.tracking_id && is_tracking_id(part)) {
      frame.tracking_id = std::string(part);
    } else {
      const auto start = part.find_first_not_of(" \t\r\n");
      if (start != std::string_view::npos && (part[start] == '{' || part[start] == '[')) {
        if (bar == std::string_view::npos) {
          // The part runs to the end of the message: one the direct reader takes is a whole
          // value with nothing but white space after it, so no scan is needed to find its end.
          if (auto message = decode_direct(part, readable_after)) {
            frame.messages.push_back(std::move(*message));
            return;
          }
        }
        JsonExtent extent;
        const auto [state, offset] = extent.scan(text.substr(pos + start));
        if (state == JsonExtent::State::Open) {
          hold(text.substr(pos), extent);
          return;
        }
        if (state == JsonExtent::State::Complete && pos + start + offset > end) {
          // A "|" inside a string: the part reaches to the first "|" after the value.
          const auto next = text.find('|', pos + start + offset);
          end = next == std::string_view::npos ? text.size() : next;
        }
        // Broken: the part as it stands, which does not decode.
      }
      decode_part(text.substr(pos, end - pos), frame, text.size() - end + readable_after);
    }
    if (end == text.size()) return;
    pos = end + 1;
  }
}

void AtmosphereReader::hold(std::string_view text, JsonExtent extent) {
  if (text.size() > kMaxHeldBytes) {
    report_oversize(text.size());
    return;
  }
  held_ = std::string(text);
  held_extent_ = std::move(extent);
}

void AtmosphereReader::drop_held() {
  if (held_.empty()) return;
  AtmosphereFrame ignored;
  decode_part(held_, ignored);  // cannot decode: it is incomplete; gives its debug line
  held_.clear();
  held_extent_ = {};
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  AtmosphereReader reader;
  auto frame = reader.read(text);
  reader.drop_held();
  return frame;
}

}  // namespace velmo::dxtrade::types
