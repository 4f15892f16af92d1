#pragma once
/// Draws the model into ncurses' windows and lets ncurses send what changed (wnoutrefresh and
/// doupdate; the screen is never cleared per frame).

#include <span>

#include "desk/hotkeys.h"
#include "model.h"

namespace velmo::tui {

/// The whole screen for the terminal's current size. Adjusts the panes' scroll positions so
/// that each selection stays visible.
void draw_screen(Model& model, std::span<const Hotkey> hotkeys);

/// The help's lines: every screen key and every configured hotkey (an unknown action marked
/// as such).
std::vector<std::string> help_lines(std::span<const Hotkey> hotkeys);

/// The header line's parts: the PAPER / LIVE badge, the link's state, the account.
struct HeaderParts {
  std::string badge;  // "PAPER", "LIVE", or empty before an account is known
  bool live = false;
  std::string link;     // "connected", "reconnecting in 4 s" ...
  std::string account;  // "ibkr  DU1234567 (Individual)  USD"
};
HeaderParts header_parts(const Model& model);

}  // namespace velmo::tui
