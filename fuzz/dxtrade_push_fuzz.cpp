// libFuzzer target: the DXtrade push channel from received text to the application state.
//
// The input is a sequence of WebSocket text messages (cut at 0xFF). Each goes through one
// AtmosphereReader (so JSON held over from one message to the next is fuzzed too), every
// decoded envelope is applied to one AppState, and each message is also parsed on its own.
// Nothing may crash, hang, leak or trip a sanitizer. Every part the direct reader takes must be
// read to the same message by the general path, or the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "direct_compare.h"
#include "dxtrade/decode/apply.h"
#include "dxtrade/decode/direct.h"
#include "dxtrade/push/atmosphere_frame.h"
#include "fuzz_input.h"
#include "velmo/state.h"

namespace {

// `readable_after`: the bytes that may be read after the message (so after each part, the
// rest of the message too): the direct reader reads the parts where they stand.
void compare_readers(std::string_view message, std::size_t readable_after) {
  using namespace velmo::dxtrade::types;
  while (true) {
    const auto cut = message.find('|');
    const std::string_view part = message.substr(0, cut);
    if (auto direct = decode_direct(part, message.size() - part.size() + readable_after)) {
      auto expected = general(part);
      const std::string diff = expected ? difference(*direct, *expected) : "refused";
      if (!diff.empty()) {
        std::fprintf(stderr, "direct and general readers differ (%s) on: %.*s\n", diff.c_str(),
                     static_cast<int>(part.size()), part.data());
        std::abort();
      }
    }
    if (cut == std::string_view::npos) return;
    message.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmo::dxtrade::types;
  AtmosphereReader reader;
  velmo::AppState state;
  for (const auto message : velmo::fuzz::pieces(data, size)) {
    (void)parse_atmosphere_frame(message);
    std::string text(message);  // as the socket hands it on: read_received gives it room
    AtmosphereFrame frame = reader.read_received(text);
    compare_readers(text, text.capacity() - text.size());
    for (auto& decoded : frame.messages)
      velmo::dxtrade::ws::apply_message(state, std::move(decoded));
  }
  (void)state.current_account_id();
  return 0;
}
