// The configured hotkeys: what make_hotkeys accepts and what it refuses at start.
#include "desk/hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/reserved_keys.h"

namespace velmo::tui {
namespace {

// Builds one configured hotkey without an offset, so a test spells out only the chord and the
// action. The quantity falls back to 1.0. The bindings go to make_hotkeys, which returns either
// the parsed hotkeys in the order given or one error text.
HotkeyBinding binding(std::string key, std::string action, std::optional<double> quantity = 1.0) {
  return HotkeyBinding{std::move(key), std::move(action), quantity, std::nullopt};
}

TEST(MakeHotkeys, TakesTheDefaultBindingsWithTheirKeysAndActions) {
  const auto hotkeys = make_hotkeys(default_hotkeys());
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  // The order matters, because entry i is compared with entry i of default_hotkeys(). In a Key the
  // second member marks a function key code and the third marks Alt, so Alt+1 is the character '1'
  // with the third member true.
  const std::vector<std::pair<Key, HotkeyAction>> expected = {
      {Key{'!'}, HotkeyAction::limit_buy},
      {Key{'@'}, HotkeyAction::limit_buy},
      {Key{'1', false, true}, HotkeyAction::limit_sell},
      {Key{'2', false, true}, HotkeyAction::limit_sell},
      {Key{'C'}, HotkeyAction::close_half},
      {Key{'X'}, HotkeyAction::close_position},
  };
  // Has to stop the test on a mismatch, since the loop below indexes hotkeys by the size of
  // expected.
  ASSERT_EQ(hotkeys->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*hotkeys)[i].key, expected[i].first) << (*hotkeys)[i].binding.key;
    EXPECT_EQ((*hotkeys)[i].action, expected[i].second) << (*hotkeys)[i].binding.key;
    // The configured text must survive parsing unchanged, because messages quote the chord as it
    // was written.
    EXPECT_EQ((*hotkeys)[i].binding, default_hotkeys()[i]);
  }
  const Hotkey* found = find_hotkey(*hotkeys, Key{'1', false, true});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->binding.key, "Alt+1");
  EXPECT_EQ(find_hotkey(*hotkeys, Key{'1'}), nullptr) << "1 without Alt is no hotkey";
}

// One list of bindings that make_hotkeys must turn down. The name becomes the end of the test's
// name, so it has to be unique and made of letters, digits or underscores.
struct Refusal {
  const char* name;
  std::vector<HotkeyBinding> bindings;
  std::string message;
};

class HotkeysRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(HotkeysRefused, NamingBothSides) {
  const Refusal& r = GetParam();
  const auto hotkeys = make_hotkeys(r.bindings);
  ASSERT_FALSE(hotkeys.has_value()) << "accepted " << hotkeys->size() << " hotkeys";
  // Compares the whole text, so rewording a collision message or a reserved key's description
  // means changing these cases too.
  EXPECT_EQ(hotkeys.error(), r.message);
}

INSTANTIATE_TEST_SUITE_P(
    Collisions, HotkeysRefused,
    ::testing::Values(
        Refusal{"Help",
                {binding("Shift+?", "limit_buy")},
                "Hotkey Shift+? (limit_buy) collides with ? (help)"},
        Refusal{"Cancel",
                {binding("c", "close_half")},
                "Hotkey c (close_half) collides with c (cancel the selected order)"},
        Refusal{"Locate",
                {binding("Shift+L", "limit_sell")},
                "Hotkey Shift+L (limit_sell) collides with L (short locate)"},
        Refusal{"Quit",
                {binding("q", "close_position")},
                "Hotkey q (close_position) collides with q (quit)"},
        Refusal{"Interrupt",
                {binding("Ctrl+C", "limit_buy")},
                "Hotkey Ctrl+C (limit_buy) collides with Ctrl+C (quit)"},
        Refusal{"CtrlITypesTab",
                {binding("Ctrl+I", "limit_buy")},
                "Hotkey Ctrl+I (limit_buy) collides with Tab (next pane)"},
        Refusal{"CtrlMTypesEnter",
                {binding("Ctrl+M", "limit_buy")},
                "Hotkey Ctrl+M (limit_buy) collides with Enter (make the row's symbol active)"},
        Refusal{"CtrlBracketTypesEsc",
                {binding("Ctrl+[", "limit_buy")},
                "Hotkey Ctrl+[ (limit_buy) collides with Esc (close a dialog, drop a ticket)"},
        Refusal{"RowKey",
                {binding("j", "limit_buy")},
                "Hotkey j (limit_buy) collides with j (next row)"},
        Refusal{"SameKeyTwice",
                {binding("Shift+!", "limit_buy"), binding("!", "limit_sell")},
                "Hotkey ! (limit_sell) collides with hotkey Shift+! (limit_buy)"},
        Refusal{"SameKeyTwiceInOtherCase",
                {binding("Shift+c", "close_half"), binding("C", "close_position")},
                "Hotkey C (close_position) collides with hotkey Shift+c (close_half)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeHotkeys, RefusesAChordThatIsNoKeyNamingIt) {
  // The first binding is valid, so the refusal comes from the second one, and one bad chord is
  // enough to refuse the whole list.
  const auto hotkeys = make_hotkeys({binding("b", "limit_buy"), binding("Ctrl+1", "limit_sell")});
  ASSERT_FALSE(hotkeys.has_value());
  EXPECT_NE(hotkeys.error().find("\"Ctrl+1\""), std::string::npos) << hotkeys.error();
  EXPECT_NE(hotkeys.error().find("limit_sell"), std::string::npos) << hotkeys.error();
}

TEST(MakeHotkeys, KeepsAnUnknownActionAsUnknownAndAcceptsKeysNearReservedOnes) {
  // Alt+q is ESC then q, Q is no reserved key, and F1 is free: none collides.
  const auto hotkeys = make_hotkeys({binding("Alt+q", "buy_everything"),
                                     binding("Shift+q", "limit_buy"), binding("F1", "close_half")});
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  ASSERT_EQ(hotkeys->size(), 3u);
  // A misspelled action does not stop the start. It is refused when the key is pressed, by
  // plan_hotkey.
  EXPECT_EQ((*hotkeys)[0].action, HotkeyAction::unknown);
  EXPECT_EQ((*hotkeys)[0].binding.action, "buy_everything");
  EXPECT_EQ(hotkey_action_name((*hotkeys)[0].action), "unknown");
  EXPECT_EQ((*hotkeys)[1].action, HotkeyAction::limit_buy);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((*hotkeys)[2].key, (Key{key_codes::f(1), true, false}));
}

TEST(ReservedKeys, EveryScreenKeyIsThere) {
  // Enter appears three times, as '\n', '\r' and the function key code, because a terminal may
  // deliver any of them. The bare numbers 3 and 27 are the control bytes of Ctrl+C and Esc.
  const Key screen_keys[] = {
      Key{'\t'},
      Key{key_codes::back_tab, true},
      Key{key_codes::up, true},
      Key{key_codes::down, true},
      Key{key_codes::left, true},
      Key{key_codes::right, true},
      Key{'j'},
      Key{'k'},
      Key{'\n'},
      Key{'\r'},
      Key{key_codes::enter, true},
      Key{'/'},
      Key{'c'},
      Key{'a'},
      Key{'L'},
      Key{'?'},
      Key{'q'},
      Key{3},
      Key{27},
  };
  for (const Key& key : screen_keys) {
    const ReservedKey* reserved = find_reserved(key);
    // Stops at a missing key, as the next line dereferences the result.
    ASSERT_NE(reserved, nullptr) << chord_text(key) << " is not reserved";
    EXPECT_FALSE(reserved->does.empty()) << chord_text(key);
  }
  // Shows that the lookup can also fail, so the loop above proves something.
  EXPECT_EQ(find_reserved(Key{'b'}), nullptr);
}

}  // namespace
}  // namespace velmo::tui
