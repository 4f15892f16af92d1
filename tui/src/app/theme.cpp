#include "theme.h"

#include <curses.h>

#include <array>

namespace velmo::tui {

ThemeChoice choose_theme(const std::optional<std::string>& configured, bool no_color) {
  if (no_color) return {ThemeName::mono, std::nullopt};
  if (!configured) return {ThemeName::dark, std::nullopt};
  constexpr std::pair<std::string_view, ThemeName> kNames[] = {
      {"dark", ThemeName::dark}, {"light", ThemeName::light}, {"mono", ThemeName::mono}};
  for (const auto& [name, theme] : kNames) {
    if (*configured == name) return {theme, std::nullopt};
  }
  return {ThemeName::dark, "Unknown theme \"" + *configured +
                               "\" (the themes are dark, light and mono): using dark"};
}

namespace {

constexpr std::size_t kRoles = 9;
std::array<int, kRoles> attrs{};

struct Colours {
  int fg;
  int bg;
  int extra;
};

}  // namespace

void start_theme(ThemeName theme) {
  // What every theme shares: the badges and the selection need no colour to be seen.
  attrs = {};
  attrs[static_cast<std::size_t>(Role::title)] = A_BOLD;
  attrs[static_cast<std::size_t>(Role::selected)] = A_REVERSE;
  attrs[static_cast<std::size_t>(Role::live)] = A_REVERSE | A_BOLD;
  attrs[static_cast<std::size_t>(Role::paper)] = A_BOLD;
  attrs[static_cast<std::size_t>(Role::stale)] = A_DIM;
  attrs[static_cast<std::size_t>(Role::warning)] = A_BOLD;
  if (theme == ThemeName::mono || !has_colors()) return;
  start_color();
  use_default_colors();
  const bool dark = theme == ThemeName::dark;
  // One pair per role that has colours; -1 is the terminal's own colour.
  const std::pair<Role, Colours> pairs[] = {
      {Role::title, {dark ? COLOR_CYAN : COLOR_BLUE, -1, A_BOLD}},
      {Role::live, {COLOR_RED, -1, A_REVERSE | A_BOLD}},
      {Role::paper, {dark ? COLOR_GREEN : COLOR_BLUE, -1, A_BOLD}},
      {Role::positive, {COLOR_GREEN, -1, 0}},
      {Role::negative, {COLOR_RED, -1, 0}},
      {Role::stale, {dark ? COLOR_BLACK : COLOR_WHITE, -1, A_BOLD}},
      {Role::warning, {COLOR_YELLOW, -1, A_BOLD}},
  };
  short pair = 1;
  for (const auto& [role, colours] : pairs) {
    init_pair(pair, static_cast<short>(colours.fg), static_cast<short>(colours.bg));
    attrs[static_cast<std::size_t>(role)] = static_cast<int>(COLOR_PAIR(pair)) | colours.extra;
    ++pair;
  }
  // Grey as bright black reads as dim on a dark background; on a light one dim is clearer.
  if (!dark) attrs[static_cast<std::size_t>(Role::stale)] = A_DIM;
}

int role_attr(Role role) { return attrs[static_cast<std::size_t>(role)]; }

}  // namespace velmo::tui
