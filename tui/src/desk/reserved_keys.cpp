/*
 * Holds the fixed table of keys the screen keeps for itself and looks entries up by key.
 * make_hotkeys refuses a binding that find_reserved matches and quotes the entry's texts in its
 * message. reserved_keys exposes the same table, so a listing made from it agrees with that check.
 */
#include "desk/reserved_keys.h"

#include <algorithm>
#include <array>

namespace velmo::tui {

namespace {

constexpr Key character(int code) { return Key{code, false, false}; }
constexpr Key function(int code) { return Key{code, true, false}; }

// Enter has three rows because it can arrive as a newline, a carriage return or a function key.
// Case counts: 'L' is taken, 'l' is not.
constexpr std::array kReserved{
    ReservedKey{character('\t'), "Tab", "next pane"},
    ReservedKey{function(key_codes::back_tab), "Shift+Tab", "previous pane"},
    ReservedKey{function(key_codes::up), "Up", "previous row"},
    ReservedKey{function(key_codes::down), "Down", "next row"},
    ReservedKey{character('k'), "k", "previous row"},
    ReservedKey{character('j'), "j", "next row"},
    ReservedKey{function(key_codes::left), "Left", "move left"},
    ReservedKey{function(key_codes::right), "Right", "move right"},
    ReservedKey{character('\n'), "Enter", "make the row's symbol active"},
    ReservedKey{character('\r'), "Enter", "make the row's symbol active"},
    ReservedKey{function(key_codes::enter), "Enter", "make the row's symbol active"},
    ReservedKey{character('/'), "/", "symbol search"},
    ReservedKey{character('c'), "c", "cancel the selected order"},
    ReservedKey{character('a'), "a", "accounts"},
    ReservedKey{character('L'), "L", "short locate"},
    ReservedKey{character('?'), "?", "help"},
    ReservedKey{character('q'), "q", "quit"},
    ReservedKey{character(3), "Ctrl+C", "quit"},
    ReservedKey{character(27), "Esc", "close a dialog, drop a ticket"},
};

}  // namespace

std::span<const ReservedKey> reserved_keys() { return kReserved; }

// The entry lives in the static table, so the pointer stays valid for the whole run.
const ReservedKey* find_reserved(const Key& key) {
  const auto* found = std::ranges::find(kReserved, key, &ReservedKey::key);
  return found == kReserved.end() ? nullptr : found;
}

}  // namespace velmo::tui
