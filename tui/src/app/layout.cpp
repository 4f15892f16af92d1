/*
 * Divides the terminal's rows among full-width panes by weight, after setting aside four rows for
 * the header, metrics, quote and key lines.
 */
#include "layout.h"

#include <algorithm>

namespace velmo::tui {

ScreenLayout make_layout(int rows, int cols, bool locates) {
  ScreenLayout layout;
  if (rows < kMinRows || cols < kMinCols) {
    layout.too_small = true;
    return layout;
  }
  layout.keys_row = rows - 1;
  struct Share {
    PaneKind kind;
    int weight;
  };
  std::vector<Share> shares{{PaneKind::positions, 3}, {PaneKind::orders, 3}, {PaneKind::fills, 2}};
  if (locates) shares.push_back({PaneKind::locates, 2});
  shares.push_back({PaneKind::messages, 2});
  int total = 0;
  for (const auto& s : shares) total += s.weight;
  // The header and the metrics on top, the quote line under the fills, the keys at the bottom.
  const int body = rows - 4;
  layout.metrics_row = 1;
  int top = 2;
  int left_over = body;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const bool last = i + 1 == shares.size();
    // The last pane takes what rounding left over, so the heights add up to body. With 24 rows and
    // no locates, body is 20 and the weights total 10, giving 6, 6, 4 and 4.
    const int height = last ? left_over : std::max(3, body * shares[i].weight / total);
    layout.panes.push_back({shares[i].kind, Rect{top, 0, height, cols}});
    top += height;
    left_over -= height;
    if (shares[i].kind == PaneKind::fills) layout.quote_row = top++;
  }
  return layout;
}

}  // namespace velmo::tui
