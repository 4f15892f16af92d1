#pragma once
/// The keys a hotkey is typed with, as the configuration names them ("b", "Shift+!", "Alt+1",
/// "Ctrl+X", "F5") and as the screen reads them from the terminal (a code point, or a function
/// key's code, with the Alt of an ESC that came just before).

#include <expected>
#include <string>
#include <string_view>

namespace velmo::tui {

/// The terminal's codes of the function keys, as ncurses numbers them (the values of its
/// KEY_* macros; the tests hold them against <curses.h>).
namespace key_codes {
inline constexpr int down = 0402;
inline constexpr int up = 0403;
inline constexpr int left = 0404;
inline constexpr int right = 0405;
inline constexpr int f0 = 0410;
inline constexpr int enter = 0527;
inline constexpr int back_tab = 0541;
/// F1 to F12 (and beyond, as the terminal numbers them).
constexpr int f(int n) { return f0 + n; }
}  // namespace key_codes

/// One key as the screen reads it: `code` is a Unicode code point when `function` is false
/// (control characters included: Ctrl+X is 24, Tab 9, Esc 27), else a function key's code
/// (key_codes). `alt`: the key came right after an ESC.
struct Key {
  int code = 0;
  bool function = false;
  bool alt = false;
  bool operator==(const Key&) const = default;
};

/// The key a chord names:
/// - one character ("b", "!", "é"), the character itself;
/// - "Shift+X", the character as typed with Shift: "Shift+c" and "Shift+C" are "C",
///   "Shift+!" is "!" (a letter is upper-cased; a digit or a space is refused, since what Shift
///   makes of it depends on the keyboard);
/// - "Alt+X", X (a character, or Shift+X) after ESC;
/// - "Ctrl+X" for a letter X (either case) and the few others with a control code
///   (@ [ \ ] ^ _ ?);
/// - "F1" to "F12".
/// Prefix names are case-insensitive ("alt+1"); anything else is refused with a message that
/// names the chord.
std::expected<Key, std::string> parse_chord(std::string_view chord);

/// The key as the help and the messages show it: "b", "!", "Alt+1", "Ctrl+X", "F5", "Tab",
/// "Enter", "Esc", "Up", ... A character that is no printable text shows as its code
/// ("U+0001").
std::string chord_text(const Key& key);

}  // namespace velmo::tui
