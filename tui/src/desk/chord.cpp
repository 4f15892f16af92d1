/*
 * Turns the text of a configured key chord into a Key and a Key back into text for messages.
 * parse_chord strips the prefixes from the front in a fixed order, then reads what is left as a
 * function key or as exactly one UTF-8 character, which Shift or Ctrl may change into another
 * code. chord_text goes the other way from the code alone. Several chords can therefore name one
 * Key, and the text shown may differ from the text configured. There is no shared state.
 */
#include "desk/chord.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "text/utf8.h"

namespace velmo::tui {

namespace {

constexpr int kEsc = 27;
constexpr int kDel = 127;

bool ascii_lower(int c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(int c) { return c >= '0' && c <= '9'; }

/// A character no terminal key types as itself: C0 and C1 controls, DEL.
bool control(char32_t c) { return c < 0x20 || c == kDel || (c >= 0x80 && c <= 0x9f); }

/// Takes "Name+" from the front of `text` (the name in any case) when something follows it.
bool take_prefix(std::string_view& text, std::string_view name) {
  // At least one character must follow the plus: "Ctrl+" stays whole and is refused later, while
  // "Shift++" leaves "+" as the key.
  if (text.size() <= name.size() + 1 || text[name.size()] != '+') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char n = name[i];
    if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
    if (c != n) return false;
  }
  text.remove_prefix(name.size() + 1);
  return true;
}

/// The one character `text` is, or nothing.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto sequence = text::next_utf8_sequence(text);
  // The sequence must span the whole text, so "ab" is refused instead of being read as "a".
  if (!sequence.well_formed || sequence.length != text.size()) return std::nullopt;
  return sequence.code_point;
}

/// "F1" to "F12" (the F in either case), or nothing.
std::optional<int> function_key_number(std::string_view text) {
  if (text.size() < 2 || text.size() > 3 || (text[0] != 'F' && text[0] != 'f')) return std::nullopt;
  int n = 0;
  for (char c : text.substr(1)) {
    if (!ascii_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // A leading zero is refused, so "F05" is no second spelling of F5.
  if (text[1] == '0' || n < 1 || n > 12) return std::nullopt;
  return n;
}

/// The control code Ctrl gives with `c`, or nothing.
std::optional<int> control_code(char32_t c) {
  // Both cases give 1 to 26: for x, 120 - 97 + 1 = 24, and for X, 88 - 65 + 1 = 24.
  if (ascii_lower(static_cast<int>(c))) return static_cast<int>(c - 'a' + 1);
  if (ascii_upper(static_cast<int>(c))) return static_cast<int>(c - 'A' + 1);
  switch (c) {
    case '@':
      return 0;
    case '[':
      return kEsc;
    case '\\':
      return 28;
    case ']':
      return 29;
    case '^':
      return 30;
    case '_':
      return 31;
    case '?':
      return kDel;
    default:
      return std::nullopt;
  }
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

bool code_point(int code) {
  // Surrogates are excluded because they have no valid UTF-8 form.
  return code >= 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
}

std::string function_key_text(int code) {
  switch (code) {
    case key_codes::up:
      return "Up";
    case key_codes::down:
      return "Down";
    case key_codes::left:
      return "Left";
    case key_codes::right:
      return "Right";
    case key_codes::enter:
      return "Enter";
    case key_codes::back_tab:
      return "Shift+Tab";
    default:
      break;
  }
  // F1 is 0410 + 1, or 265 in decimal. A code outside this range and the switch is shown in octal,
  // such as "key 0530".
  if (code > key_codes::f0 && code <= key_codes::f(63))
    return fmt::format("F{}", code - key_codes::f0);
  return fmt::format("key {:#o}", code);
}

std::string character_text(int code) {
  switch (code) {
    case '\t':
      return "Tab";
    case '\n':
    case '\r':
      return "Enter";
    case kEsc:
      return "Esc";
    case ' ':
      return "Space";
    case kDel:
      return "Ctrl+?";
    case 0:
      return "Ctrl+@";
    case 28:
      return "Ctrl+\\";
    case 29:
      return "Ctrl+]";
    case 30:
      return "Ctrl+^";
    case 31:
      return "Ctrl+_";
    default:
      break;
  }
  // The inverse of control_code for letters: 24 gives 'A' + 23, which is X. Codes 9, 10 and 13
  // never get here, since the switch names them Tab and Enter.
  if (code >= 1 && code <= 26) return fmt::format("Ctrl+{}", static_cast<char>('A' + code - 1));
  if (!code_point(code) || control(static_cast<char32_t>(code)))
    return fmt::format("U+{:04X}", code);
  return utf8(static_cast<char32_t>(code));
}

}  // namespace

std::expected<Key, std::string> parse_chord(std::string_view chord) {
  const auto refuse = [chord](std::string_view why) {
    return std::unexpected(fmt::format("Key chord \"{}\" is no key: {}", chord, why));
  };
  std::string_view rest = chord;
  Key key;
  key.alt = take_prefix(rest, "Alt");
  const bool shift = take_prefix(rest, "Shift");
  const bool ctrl = !shift && take_prefix(rest, "Ctrl");
  // A prefix still in front here is repeated or out of order: "Shift+Alt+x" and "Ctrl+Shift+x"
  // both stop at this test.
  if (take_prefix(rest, "Alt") || take_prefix(rest, "Shift") || take_prefix(rest, "Ctrl"))
    return refuse("Alt comes first, and Shift and Ctrl do not go together");

  // Only Alt may stand before a function key. "Shift+F5" skips this block and fails below, because
  // "F5" is two characters. A lone "F" is too short for a function key and is read as the letter.
  if (!shift && !ctrl) {
    if (const auto n = function_key_number(rest)) {
      key.function = true;
      key.code = key_codes::f(*n);
      return key;
    }
  }
  const auto c = single_character(rest);
  if (!c) {
    if (rest.empty()) return refuse("it names no key");
    return refuse("expected one character, Shift+, Alt+ or Ctrl+ and a character, or F1 to F12");
  }
  if (control(*c)) return refuse("a control character");
  if (ctrl) {
    const auto code = control_code(*c);
    if (!code) return refuse("Ctrl goes with a letter or one of @ [ \\ ] ^ _ ?");
    // Some results equal other keys: "Ctrl+I" gives 9, the same Key as Tab, and "Ctrl+[" gives 27,
    // shown as "Esc".
    key.code = *code;
    return key;
  }
  if (shift) {
    const int typed = static_cast<int>(*c);
    if (ascii_digit(typed) || typed == ' ')
      return refuse(
          "Shift with a digit or a space types what the keyboard says: name that character");
    key.code = ascii_lower(typed) ? typed - 'a' + 'A' : typed;
    return key;
  }
  key.code = static_cast<int>(*c);
  return key;
}

std::string chord_text(const Key& key) {
  std::string text = key.function ? function_key_text(key.code) : character_text(key.code);
  return key.alt ? "Alt+" + text : text;
}

}  // namespace velmo::tui
