#pragma once
/// Where each part of the screen goes for a terminal of rows x cols, top to bottom: the header,
/// the metrics, the positions, orders and fills, the quote line of the active instrument, the
/// short locates (DXtrade), the message log and the key line.

#include <vector>

#include "panes.h"

namespace velmo::tui {

inline constexpr int kMinRows = 24;
inline constexpr int kMinCols = 80;

struct Rect {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  bool operator==(const Rect&) const = default;
};

struct PaneRect {
  PaneKind kind;
  /// The title line, the column header and the rows.
  Rect rect;
};

struct ScreenLayout {
  /// Below 80x24: nothing but the "terminal too small" message is drawn.
  bool too_small = false;
  int header_row = 0;
  int metrics_row = 1;
  int quote_row = 2;
  int keys_row = 0;
  std::vector<PaneRect> panes;
};

/// The layout; `locates`: the short-locate pane is shown (DXtrade).
ScreenLayout make_layout(int rows, int cols, bool locates);

/// The rows of a pane's table that fit under its title and header.
inline int visible_rows(const PaneRect& pane, bool has_header) {
  return pane.rect.height - 1 - (has_header ? 1 : 0);
}

}  // namespace velmo::tui
