#pragma once
/// The screen's colours: the built-in themes "dark" (the default), "light" and "mono", and the
/// attribute each part of the screen is drawn with. The LIVE badge is reverse video and bold in
/// every theme, so it stands out without colour too.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::tui {

enum class ThemeName { dark, light, mono };

struct ThemeChoice {
  ThemeName name = ThemeName::dark;
  /// Why the configured name was not taken, for the message log.
  std::optional<std::string> message;
};

/// The theme for the configured name: NO_COLOR set (any value) means mono whatever the name; an
/// unknown name gives the default with a message naming it.
ThemeChoice choose_theme(const std::optional<std::string>& configured, bool no_color);

/// What a cell is drawn as.
enum class Role {
  normal,
  title,     // pane titles and the header line
  selected,  // the selected row of the focused pane
  live,      // the LIVE badge
  paper,     // the PAPER badge
  positive,  // a gain
  negative,  // a loss, a rejection
  stale,     // the last state, greyed while disconnected
  warning,   // link trouble, reconnecting
};

/// Sets the terminal's colour pairs for the theme (after initscr). Mono (or a terminal without
/// colours) uses attributes only.
void start_theme(ThemeName theme);

/// The ncurses attributes of a role in the theme started last.
int role_attr(Role role);

}  // namespace velmo::tui
