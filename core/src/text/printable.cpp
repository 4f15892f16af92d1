#include "velmo/printable.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace velmo {

namespace {

// One UTF-8 sequence at the start of a text: the code point it encodes, or, when it is
// ill-formed, the length of its maximal subpart (the longest start of a well-formed sequence,
// at least one byte), so that one bad sequence is one replacement.
struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool well_formed = false;
};

Sequence next_sequence(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t continuation = 0;
  char32_t code_point = 0;
  // The range of the second byte; it is narrower after E0, ED, F0 and F4 so that overlong
  // forms, surrogates and values past U+10FFFF are ill-formed.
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
    return {};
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

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void put_escaped(std::string& out, const Sequence& seq, std::string_view bytes) {
  if (!seq.well_formed) {
    for (char b : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
  } else if (seq.code_point == '\n') {
    out += "\\n";
  } else if (seq.code_point == '\r') {
    out += "\\r";
  } else if (seq.code_point == '\t') {
    out += "\\t";
  } else {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(seq.code_point));
  }
}

}  // namespace

std::string printable(std::string_view text, Unsafe how) {
  auto plain = [](char c) { return c >= 0x20 && c < 0x7f; };
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);

  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Sequence seq = next_sequence(text);
    const std::string_view bytes = text.substr(0, seq.length);
    if (seq.well_formed && !is_control(seq.code_point)) {
      out += bytes;
    } else if (how == Unsafe::kReplace) {
      out += "\uFFFD";
    } else {
      put_escaped(out, seq, bytes);
    }
    text.remove_prefix(seq.length);
  }
  return out;
}

std::string printable_prefix(std::string_view text, std::size_t n, Unsafe how) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) {
      text = text.substr(0, i);
      break;
    }
  }
  return printable(text, how);
}

}  // namespace velmo
