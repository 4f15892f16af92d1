#pragma once
/// The configured hotkeys, each with its parsed key and its action, checked once at start.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desk/chord.h"
#include "velmo/config.h"

namespace velmo::tui {

enum class HotkeyAction { limit_buy, limit_sell, close_half, close_position, unknown };

/// The action a binding names ("limit_buy", ...); unknown for any other text.
HotkeyAction hotkey_action(std::string_view name);
/// "limit_buy", "limit_sell", "close_half", "close_position" or "unknown".
std::string_view hotkey_action_name(HotkeyAction action);

struct Hotkey {
  Key key;
  HotkeyBinding binding;
  HotkeyAction action = HotkeyAction::unknown;
};

/// The bindings as hotkeys, in their order. Refused, with a message naming what is wrong: a
/// chord that does not parse, one on a reserved key ("Hotkey Shift+? (limit_buy) collides with
/// ? (help)"), two bindings on the same key. An unknown action is kept (as unknown): the help
/// lists it and pressing it does nothing.
std::expected<std::vector<Hotkey>, std::string> make_hotkeys(
    const std::vector<HotkeyBinding>& bindings);

/// The hotkey on `key`, or null.
const Hotkey* find_hotkey(std::span<const Hotkey> hotkeys, const Key& key);

}  // namespace velmo::tui
