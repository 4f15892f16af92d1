// libFuzzer target: arbitrary bytes through the TWS frame reader and every message decoder.
//
// The first input byte chooses how the rest is fed to the FrameReader (chunk size), so frame
// cutting across split points is fuzzed too. Every complete frame then goes through
// decode_message (lenient and strict), decode_server_hello, and every decoder of the table
// (whatever its message id says), and a decoded message is re-encoded and decoded again.
// Nothing may crash, hang, leak or trip a sanitizer; errors are expected values.
#include <tws/answers.h>
#include <tws/decoder.h>
#include <tws/field_reader.h>
#include <tws/frame_reader.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void exercise_payload(std::string_view payload) {
  (void)tws::decode_server_hello(payload);
  auto lenient = tws::decode_message(payload);
  (void)tws::decode_message(payload, {.strict = true});
  if (lenient && *lenient) {
    const std::string again = tws::encode_message(**lenient);
    (void)tws::decode_message(again);
  }
  // Every decoder of the table on the fields after the first one, whatever the id says.
  for (int id = 0; id < 100; ++id) {
    const tws::Decoder decoder = tws::find_decoder(id);
    if (decoder == nullptr) continue;
    tws::FieldReader fields(payload);
    (void)fields.read_field();
    tws::IncomingMessage out;
    (void)decoder(fields, out);
  }
  // Typed reads on every field.
  tws::FieldReader fields(payload);
  while (!fields.at_end()) {
    tws::FieldReader probe = fields;
    (void)probe.read_optional_decimal();
    probe = fields;
    (void)probe.read_bool();
    probe = fields;
    (void)probe.read_optional_int();
    (void)fields.read_double();
    if (fields.at_end()) break;
    (void)fields.read_field();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  tws::FrameReader frames;
  while (true) {
    const std::string_view piece = rest.substr(0, chunk);
    rest.remove_prefix(piece.size());
    frames.feed(piece);
    bool failed = false;
    while (true) {
      auto frame = frames.next();
      if (!frame) {
        failed = true;
        break;
      }
      if (!*frame) break;
      exercise_payload(**frame);
    }
    if (failed || rest.empty()) break;
  }
  // The same bytes as one payload, without framing.
  exercise_payload(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
