#pragma once
// Atmosphere frames of the DXtrade push channel: one received WebSocket text message -> its
// parts -> the tracking id and the decoded push messages.
//
// A frame is any number of parts separated by "|". Each part is classified in this order: an
// empty part is skipped; a part of digits only is a length marker and skipped; the first part
// of exactly 36 hexadecimal digits and "-" is the server-assigned tracking id; anything else
// must be one JSON envelope (white space around it allowed) and is dropped when it is not.
//
// A "|" inside a JSON string does not end the part, and a JSON object or array that is still
// open at the end of a message is held and continued by the next message, so an order text
// holding "|" or a message the server split over two WebSocket messages is not lost. What is
// held is bounded (kMaxHeldBytes); past it the held text is dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/decode/types.h"

namespace velmo::dxtrade::types {

/// What one received message yields.
struct AtmosphereFrame {
  /// The first id-shaped part of the message (always 36 characters), if any.
  std::optional<std::string> tracking_id;
  /// The decoded envelopes, in frame order.
  std::vector<DxTradeMessage> messages;
};

/// Follows the bracket structure of one JSON object or array over several pieces of text:
/// strings and their escapes, nesting, and the characters that may stand outside strings.
/// It does not validate the value (the JSON reader does that once it is complete); it only
/// tells where it ends, or that it cannot be JSON (a "|" outside a string, a stray letter, a
/// closing bracket of the wrong kind).
class JsonExtent {
 public:
  enum class State { Open, Complete, Broken };

  /// Scans `text`, continuing where the previous call stopped. For Complete, the offset in
  /// `text` just past the closing bracket; otherwise text.size() (Open) or the offset of the
  /// offending character (Broken).
  std::pair<State, std::size_t> scan(std::string_view text);

 private:
  std::string open_;  // the unclosed '{' and '[' , innermost last
  bool started_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
};

/// Cuts the messages of one push channel into frames and keeps what one message leaves open
/// for the next. One reader per socket; not shared between threads.
class AtmosphereReader {
 public:
  /// Largest JSON text held while waiting for the rest of it.
  static constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;

  /// Reads one received text message. `readable_after`: how many bytes after the end of
  /// `text` may be read (spare room the JSON reader uses instead of a copy of the part).
  AtmosphereFrame read(std::string_view text, std::size_t readable_after = 0);

  /// Reads a received message held in `text`, first giving the text the spare capacity the
  /// JSON reader reads past its end (a reallocation only when it has too little).
  AtmosphereFrame read_received(std::string& text);

  /// Bytes held from earlier messages, waiting for the rest of their JSON value.
  std::size_t held() const { return held_.size(); }

  /// Gives up on the held text (reported like any part that does not decode).
  void drop_held();

 private:
  void read_parts(std::string_view text, std::size_t readable_after, std::size_t pos,
                  AtmosphereFrame& frame);
  void hold(std::string_view text, JsonExtent extent);

  std::string held_;
  JsonExtent held_extent_;
};

/// One received message on its own: a JSON value left open at its end is dropped.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

/// True for a part of exactly 36 characters, each a hexadecimal digit (either case) or "-".
bool is_tracking_id(std::string_view part);

}  // namespace velmo::dxtrade::types
