#pragma once
/// UTF-8 well-formedness, for every place where outside bytes must be text: environment values,
/// HTTP bodies, credential-store secrets and configuration paths.

#include <cstddef>
#include <string_view>

namespace velmo::text {

/// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
/// forms, no surrogates (U+D800 to U+DFFF) and nothing past U+10FFFF. The empty text is valid.
bool is_valid_utf8(std::string_view text);

/// The UTF-8 sequence at the start of a text: the code point it encodes, or, when it is
/// ill-formed, the length of its maximal subpart (the longest start of a well-formed sequence,
/// at least one byte), so that a reader replacing bad text puts one replacement per bad
/// sequence, as the Unicode standard recommends.
struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool well_formed = false;
};

/// The sequence at the start of `text`, which must not be empty.
Utf8Sequence next_utf8_sequence(std::string_view text);

}  // namespace velmo::text
