#pragma once
/// Text from outside (a server, the gateway, an error that quotes one) made safe for a terminal:
/// the one rule every report, message and diagnostic line uses before it prints such text.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

/// What takes the place of a character that could steer the terminal.
enum class Unsafe {
  /// U+FFFD, one per control character and one per ill-formed UTF-8 sequence (its maximal
  /// subpart): for what the user reads (reports, error messages).
  kReplace,
  /// A visible escape: "\n", "\r", "\t", "\u{1b}" for other controls (code point in lower-case
  /// hex), "\xff" for each byte of an ill-formed sequence: for diagnostic lines, where the
  /// reader wants to see what came.
  kEscape,
};

/// `text` with every C0 control (U+0000 to U+001F), DEL (U+007F) and C1 control (U+0080 to
/// U+009F, among them the one-character CSI U+009B) and every ill-formed UTF-8 sequence put
/// out of harm's way as `how` says. An escape sequence loses its ESC (or CSI), so what follows
/// it is printed as plain text. Well-formed text, multibyte included, is kept as it is.
std::string printable(std::string_view text, Unsafe how = Unsafe::kReplace);

/// At most the first `n` characters of `text` (a character starts at every byte that is not a
/// UTF-8 continuation byte), made printable.
std::string printable_prefix(std::string_view text, std::size_t n, Unsafe how = Unsafe::kReplace);

}  // namespace velmo
