/*
 * Turns the configured bindings into a list of hotkeys that can be searched by key. make_hotkeys
 * parses each chord, checks it against the reserved keys and the hotkeys accepted so far, then
 * attaches the action its name stands for. find_hotkey serves that duplicate check as well as
 * lookups in the finished list.
 */
#include "desk/hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "desk/reserved_keys.h"

namespace velmo::tui {

namespace {

// Read in both directions by the two lookups below. The match is exact, so "Limit_Buy" gives
// unknown, which has no row here.
constexpr std::array<std::pair<HotkeyAction, std::string_view>, 4> kActionNames{{
    {HotkeyAction::limit_buy, "limit_buy"},
    {HotkeyAction::limit_sell, "limit_sell"},
    {HotkeyAction::close_half, "close_half"},
    {HotkeyAction::close_position, "close_position"},
}};

}  // namespace

HotkeyAction hotkey_action(std::string_view name) {
  for (const auto& [action, text] : kActionNames) {
    if (text == name) return action;
  }
  return HotkeyAction::unknown;
}

std::string_view hotkey_action_name(HotkeyAction action) {
  for (const auto& [value, text] : kActionNames) {
    if (value == action) return text;
  }
  return "unknown";
}

std::expected<std::vector<Hotkey>, std::string> make_hotkeys(
    const std::vector<HotkeyBinding>& bindings) {
  std::vector<Hotkey> hotkeys;
  hotkeys.reserve(bindings.size());
  for (const auto& binding : bindings) {
    auto key = parse_chord(binding.key);
    if (!key) return std::unexpected(fmt::format("Hotkey ({}): {}", binding.action, key.error()));
    if (const auto* reserved = find_reserved(*key)) {
      return std::unexpected(fmt::format("Hotkey {} ({}) collides with {} ({})", binding.key,
                                         binding.action, reserved->name, reserved->does));
    }
    // Compares parsed keys, not the configured text. Of two bindings on one key the later is
    // refused, and the message names it first.
    if (const auto* earlier = find_hotkey(hotkeys, *key)) {
      return std::unexpected(fmt::format("Hotkey {} ({}) collides with hotkey {} ({})", binding.key,
                                         binding.action, earlier->binding.key,
                                         earlier->binding.action));
    }
    hotkeys.push_back(Hotkey{*key, binding, hotkey_action(binding.action)});
  }
  return hotkeys;
}

// The result points into the caller's storage, so it must not outlive it or a reallocation of it.
const Hotkey* find_hotkey(std::span<const Hotkey> hotkeys, const Key& key) {
  const auto found = std::ranges::find(hotkeys, key, &Hotkey::key);
  return found == hotkeys.end() ? nullptr : &*found;
}

}  // namespace velmo::tui
