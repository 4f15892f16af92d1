// FieldWriter: builds one message payload field by field, and frames it.
//
// Boundary owned: typed values -> wire text. Each field is
// written followed by one NUL byte; a frame is the 4-byte big-endian payload length followed by
// the payload. Also the handshake prefix "API\0" + length + "v100..176". Usable by the client
// (requests) and by a server (answers: add_java_double writes doubles the way the Java gateway
// does, e.g. "0.0", "1.5E7").
#pragma once

#include <tws/error.h>
#include <tws/message_ids.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tws {

class FieldWriter {
 public:
  FieldWriter() = default;
  /// Starts the payload with a message id field.
  explicit FieldWriter(int message_id) { add_int(message_id); }

  /// A text field. NUL bytes cannot be represented on the wire and are dropped.
  FieldWriter& add(std::string_view text);
  FieldWriter& add_int(std::int64_t value);
  /// A double as plain decimal text: shortest text that reads back to the same value, no
  /// exponent ("100.5", "0", "-3.25"). Infinities are written "Infinity" / "-Infinity".
  FieldWriter& add_double(double value);
  /// A double in Java's Double.toString form ("0.0", "150.25", "1.5E7", "1.0E-4"), as the
  /// gateway writes it.
  FieldWriter& add_java_double(double value);
  FieldWriter& add_bool(bool value);
  /// An empty field (the client's way of writing "unset").
  FieldWriter& add_unset();
  /// The Double.MAX_VALUE text "1.7976931348623157E308".
  FieldWriter& add_max_double();
  /// Empty when absent.
  FieldWriter& add_optional_int(std::optional<std::int64_t> value);
  /// Empty when absent (plain form).
  FieldWriter& add_optional_double(std::optional<double> value);

  /// Empties the payload, keeping its storage for the next message.
  void clear() noexcept {
    payload_.clear();
    fields_ = 0;
  }

  std::size_t field_count() const noexcept { return fields_; }
  const std::string& payload() const& noexcept { return payload_; }
  std::string payload() && noexcept { return std::move(payload_); }
  /// Length prefix + payload.
  std::string frame() const;

 private:
  std::string payload_;
  std::size_t fields_ = 0;
};

/// Appends the 4-byte big-endian length of `payload` and the payload to `out`.
void append_frame(std::string& out, std::string_view payload);
/// Length prefix + payload.
std::string frame_message(std::string_view payload);

/// The 4 bytes every client sends first.
inline constexpr std::string_view kApiPrefix{"API\0", 4};

/// The complete handshake: "API\0", the 4-byte length, then "v<min>..<max>" (no NUL),
/// followed by " <options>" when options are given (e.g. "+PACEAPI").
std::string encode_handshake(int min_version = kMinClientVersion,
                             int max_version = kMaxClientVersion, std::string_view options = {});

/// The version range a client announced (server side of the handshake).
struct VersionRange {
  int min_version = 0;
  int max_version = 0;
  std::string options;  ///< text after the first space, possibly empty
};
/// Parses "v100..176" or "v100..176 +PACEAPI" (the payload of the handshake frame).
Expected<VersionRange> parse_version_range(std::string_view text);

/// Plain decimal text of a double (see FieldWriter::add_double).
std::string format_double(double value);
/// Java Double.toString text of a double (see FieldWriter::add_java_double).
std::string format_java_double(double value);

}  // namespace tws
