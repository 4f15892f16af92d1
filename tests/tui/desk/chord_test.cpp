// Chords as the configuration names them, and keys as the help shows them.
#include "desk/chord.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::tui {
namespace {

// Runs parse_chord and chord_text over tables of cases. A good chord is parsed, compared with the
// expected key, shown as text and parsed again, so a key that does not survive the way back fails
// along with a wrong first parse. Refused chords are checked for an error that quotes them. Keys
// without a printable character are checked through chord_text alone, because not every name it
// shows is accepted as a chord: "Tab" is shown but refused. The two constexpr builders here differ
// in the function flag, which keeps character codes apart from function key codes.
constexpr Key character(int code, bool alt = false) { return Key{code, false, alt}; }
constexpr Key function(int code, bool alt = false) { return Key{code, true, alt}; }

struct GoodChord {
  const char* name;
  std::string chord;
  Key key;
  /// What chord_text shows, which reads back as the same key.
  std::string text;
};

class ChordParses : public ::testing::TestWithParam<GoodChord> {};

// The shown text may differ from the chord that was read, as "sHiFt+x" comes back as "X". What
// must hold is that both texts parse to the same key.
TEST_P(ChordParses, ToItsKeyAndBackFromTheShownText) {
  const GoodChord& c = GetParam();
  const auto key = parse_chord(c.chord);
  // This has to be an ASSERT: the lines below dereference the result, which is undefined when it
  // holds an error.
  ASSERT_TRUE(key.has_value()) << c.chord << ": " << key.error();
  EXPECT_EQ(*key, c.key) << "code " << key->code << " function " << key->function << " alt "
                         << key->alt;
  EXPECT_EQ(chord_text(*key), c.text);
  const auto again = parse_chord(chord_text(*key));
  ASSERT_TRUE(again.has_value()) << chord_text(*key) << ": " << again.error();
  EXPECT_EQ(*again, c.key);
}

// Ctrl with a letter gives the control code, the letter's position in the alphabet: 'x' is 120 and
// 120 - 96 = 24, for either case of the letter. Ctrl+? is 127. The multibyte case decodes two
// UTF-8 bytes into one code: 0xc3 gives 3 and 0xa9 gives 0x29, and 3 * 64 + 0x29 = 0xe9.
INSTANTIATE_TEST_SUITE_P(
    Chords, ChordParses,
    ::testing::Values(GoodChord{"Letter", "b", character('b'), "b"},
                      GoodChord{"Capital", "B", character('B'), "B"},
                      GoodChord{"ShiftBang", "Shift+!", character('!'), "!"},
                      GoodChord{"ShiftAt", "Shift+@", character('@'), "@"},
                      GoodChord{"ShiftCapital", "Shift+C", character('C'), "C"},
                      GoodChord{"ShiftSmallLetterTypesTheCapital", "Shift+c", character('C'), "C"},
                      GoodChord{"PrefixInAnyCase", "sHiFt+x", character('X'), "X"},
                      GoodChord{"AltDigit", "Alt+1", character('1', true), "Alt+1"},
                      GoodChord{"AltShift", "Alt+Shift+a", character('A', true), "Alt+A"},
                      GoodChord{"CtrlCapital", "Ctrl+X", character(24), "Ctrl+X"},
                      GoodChord{"CtrlSmall", "Ctrl+x", character(24), "Ctrl+X"},
                      GoodChord{"CtrlQuestion", "Ctrl+?", character(127), "Ctrl+?"},
                      GoodChord{"AltCtrl", "Alt+Ctrl+b", character(2, true), "Alt+Ctrl+B"},
                      GoodChord{"F1", "F1", function(key_codes::f(1)), "F1"},
                      GoodChord{"F12", "F12", function(key_codes::f(12)), "F12"},
                      GoodChord{"SmallF", "f5", function(key_codes::f(5)), "F5"},
                      GoodChord{"AltF", "Alt+F3", function(key_codes::f(3), true), "Alt+F3"},
                      GoodChord{"Plus", "+", character('+'), "+"},
                      GoodChord{"AltPlus", "Alt++", character('+', true), "Alt++"},
                      GoodChord{"CapitalFAlone", "F", character('F'), "F"},
                      GoodChord{"Multibyte", "\xc3\xa9", character(0xe9), "\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadChord {
  const char* name;
  std::string chord;
};

class ChordRefused : public ::testing::TestWithParam<BadChord> {};

TEST_P(ChordRefused, WithAMessageNamingIt) {
  const BadChord& c = GetParam();
  const auto key = parse_chord(c.chord);
  ASSERT_FALSE(key.has_value()) << c.chord << " parsed to code " << key->code;
  EXPECT_NE(key.error().find("\"" + c.chord + "\""), std::string::npos) << key.error();
}

// The order of modifiers matters: Alt+Shift+a parses, while AltAfterShift turns it round and is
// refused. F0 and F13 sit just outside the function keys F1 to F12.
INSTANTIATE_TEST_SUITE_P(
    Chords, ChordRefused,
    ::testing::Values(BadChord{"Empty", ""}, BadChord{"PrefixAlone", "Shift+"},
                      BadChord{"AltAlone", "Alt+"}, BadChord{"TwoCharacters", "ab"},
                      BadChord{"UnknownModifier", "Hyper+x"}, BadChord{"CtrlDigit", "Ctrl+1"},
                      BadChord{"ShiftDigit", "Shift+1"}, BadChord{"ShiftSpace", "Shift+ "},
                      BadChord{"CtrlShift", "Ctrl+Shift+x"},
                      BadChord{"AltAfterShift", "Shift+Alt+x"},
                      BadChord{"ShiftFunctionKey", "Shift+F1"}, BadChord{"F0", "F0"},
                      BadChord{"F13", "F13"}, BadChord{"LeadingZero", "F01"},
                      BadChord{"ControlCharacter", "\x01"}, BadChord{"Escape", "\x1b"},
                      BadChord{"BrokenUtf8", "\xc3"}, BadChord{"NameOfAKey", "Tab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several keys may share a name: '\n', '\r' and the function key enter are all "Enter". A control
// code without a name of its own is shown with Ctrl, as 3 + 64 = 67 is 'C', and 0x9b, which is
// beyond that range, by its code point.
TEST(ChordText, NamesTheKeysThatAreNoText) {
  const std::pair<Key, std::string> cases[] = {
      {character('\t'), "Tab"},
      {character('\n'), "Enter"},
      {character('\r'), "Enter"},
      {character(27), "Esc"},
      {character(' '), "Space"},
      {character(3), "Ctrl+C"},
      {character(0x9b), "U+009B"},
      {function(key_codes::up), "Up"},
      {function(key_codes::back_tab), "Shift+Tab"},
      {function(key_codes::enter), "Enter"},
      {character('x', true), "Alt+x"},
  };
  for (const auto& [key, text] : cases) {
    EXPECT_EQ(chord_text(key), text) << "code " << key.code << " function " << key.function;
  }
}

TEST(ChordKey, EqualityTakesAllThreeMembers) {
  EXPECT_NE(character('1'), character('1', true));
  // The same number is a different key with and without the function flag, so comparing codes
  // alone would confuse a typed character with an arrow key.
  EXPECT_NE(character(key_codes::up), function(key_codes::up));
  EXPECT_EQ(function(key_codes::f(2), true), function(key_codes::f(2), true));
}

}  // namespace
}  // namespace velmo::tui
