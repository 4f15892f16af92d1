// Full Unicode upper-casing through the Unicode module (ICU), opened on first use.
#include "ibkr/decode/unicode_upper.h"

#include "backend_module.h"
#include "velmo/debug.h"

namespace velmo::ibkr {

namespace {

// The lookup runs once, on the first call, and its result is kept for the life of the process. A
// failed lookup is kept too, as nullptr, so the module is not tried again and the message appears
// at most once.
UnicodeUpper* unicode_module() {
  static UnicodeUpper* const entry = []() -> UnicodeUpper* {
    const auto found = module_entry(kUnicodeModuleName, kUnicodeUpperSymbol);
    if (!found) {
      if (read_debug_env()) {
        diag("[ibkr] ICU is not available, order states stay as TWS writes them: {}",
             found.error().message());
      }
      return nullptr;
    }
    return reinterpret_cast<UnicodeUpper*>(*found);
  }();
  return entry;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  if (text.empty()) return {};
  UnicodeUpper* const upper_case = unicode_module();
  std::string upper;
  // A failed call may leave upper partly written, so the input is copied instead.
  if (upper_case == nullptr || !upper_case(text, upper)) return std::string(text);
  return upper;
}

}  // namespace velmo::ibkr
