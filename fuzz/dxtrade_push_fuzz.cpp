// libFuzzer target: the DXtrade push channel from received text to the application state.
//
// The input is a sequence of WebSocket text messages (cut at 0xFF). Each goes through one
// AtmosphereReader (so JSON held over from one message to the next is fuzzed too), every
// decoded envelope is applied to one AppState, and each message is also parsed on its own.
// Nothing may crash, hang, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dxtrade/decode/apply.h"
#include "dxtrade/push/atmosphere_frame.h"
#include "fuzz_input.h"
#include "velmo/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmo::dxtrade::types;
  AtmosphereReader reader;
  velmo::AppState state;
  for (const auto message : velmo::fuzz::pieces(data, size)) {
    (void)parse_atmosphere_frame(message);
    AtmosphereFrame frame = reader.read(message);
    for (auto& decoded : frame.messages)
      velmo::dxtrade::ws::apply_message(state, std::move(decoded));
  }
  (void)state.current_account_id();
  return 0;
}
