#include "text/utf8.h"

namespace velmo::text {

Utf8Sequence next_utf8_sequence(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t continuation = 0;
  char32_t code_point = 0;
  // The range of the second byte; it is narrower after E0, ED, F0 and F4 so that overlong
  // forms, surrogates (U+D800 to U+DFFF) and values past U+10FFFF are ill-formed.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};  // a continuation byte, C0, C1 (overlong) or F5 and above
  }
  for (std::size_t i = 1; i <= continuation; ++i) {
    if (i >= s.size()) return {0, i, false};
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < low || byte > high) return {0, i, false};
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, continuation + 1, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const Utf8Sequence seq = next_utf8_sequence(text);
    if (!seq.well_formed) return false;
    text.remove_prefix(seq.length);
  }
  return true;
}

}  // namespace velmo::text
