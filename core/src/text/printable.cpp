/*
 * Makes text fit for display by replacing or escaping control characters and ill-formed UTF-8,
 * walking it one sequence at a time; the prefix form cuts the text first and then does the same.
 */
#include "velmo/printable.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace velmo {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void put_escaped(std::string& out, const text::Utf8Sequence& seq, std::string_view bytes) {
  if (!seq.well_formed) {
    // Each byte gets its own escape, such as "\xff"; the cast keeps a negative char from printing
    // as a sign-extended value.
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
  // Shortcut for printable ASCII. Bytes from 0x80 up fail the test whether char is signed or not.
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);

  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const text::Utf8Sequence seq = text::next_utf8_sequence(text);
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
    // Counts bytes that are not continuation bytes, so the cut never splits a character: "aéb"
    // with n = 2 gives "aé". Escapes added afterwards do not count towards n.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) {
      text = text.substr(0, i);
      break;
    }
  }
  return printable(text, how);
}

}  // namespace velmo
