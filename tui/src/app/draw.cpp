/*
 * Turns the model into one frame of the terminal. draw_screen measures the terminal, gets a
 * layout, draws the rows and panes onto stdscr, stages a dialog box over them and sends it all
 * with a single doupdate. Text goes through put, which fits it to a width, or write, which returns
 * the next free column so that calls can be chained along a row. Drawing also changes the model:
 * pane cursors and the help's scroll position are clamped here, where row counts and heights are
 * known. header_parts and help_lines only build text and make no ncurses calls.
 */
#include "draw.h"

#include <curses.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "desk/live_guard.h"
#include "desk/reserved_keys.h"
#include "layout.h"
#include "trading/ticket.h"
#include "velmo/printable.h"

namespace velmo::tui {

namespace {

using Clock = std::chrono::steady_clock;

/// Writes `text` fitted to `width` cells at (row, col).
void put(WINDOW* win, int row, int col, std::string_view text, int width, int attr = 0) {
  if (width <= 0) return;
  wattrset(win, attr);
  const std::string shown = fit(text, width);
  mvwaddstr(win, row, col, shown.c_str());
  wattrset(win, 0);
}

/// Writes `text` as it is (no padding) and returns the column after it.
int write(WINDOW* win, int row, int col, std::string_view text, int attr, int limit) {
  // limit is the first column that may not be written. A full row returns col unchanged, so the
  // later calls of a chain draw nothing and callers need no check of their own.
  if (col >= limit) return col;
  const std::string shown = printable_prefix(text, static_cast<std::size_t>(limit - col));
  wattrset(win, attr);
  mvwaddstr(win, row, col, shown.c_str());
  wattrset(win, 0);
  int cells = 0;
  // Counts the bytes that do not continue a UTF-8 character (continuation bytes look like
  // 10xxxxxx). "Loading metrics…" has 18 bytes but advances the column by 16, because the ellipsis
  // takes three bytes.
  for (char c : shown) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return col + cells;
}

std::string link_text(const Model& model) {
  switch (model.phase) {
    case LinkPhase::connecting:
      return "connecting";
    case LinkPhase::connected:
      return model.broker_link_lost ? "IB link down" : "connected";
    case LinkPhase::lost:
      return "connection lost";
    case LinkPhase::retrying: {
      // Rounded up, so 3.2 seconds left reads as 4, and the count reaches 0 only when the pause is
      // really over.
      const auto left = std::chrono::ceil<std::chrono::seconds>(model.retry_at - Clock::now());
      // Past the pause the next connect is under way.
      if (left.count() <= 0) return "reconnecting";
      return fmt::format("reconnecting in {} s", left.count());
    }
  }
  return "";
}

void draw_too_small(int rows, int cols) {
  const std::string lines[] = {
      "Terminal too small",
      fmt::format("{}x{}: velmo-tui needs at least {}x{}", cols, rows, kMinCols, kMinRows)};
  // Centres the two lines: with 10 rows they land on rows 4 and 5. With a single row the
  // subtraction gives -1, which max lifts to 0, and the loop's bound then draws the first line
  // only.
  const int top = std::max(0, rows / 2 - 1);
  for (int i = 0; i < 2 && top + i < rows; ++i) {
    const int width = static_cast<int>(lines[i].size());
    const int left = std::max(0, (cols - width) / 2);
    put(stdscr, top + i, left, lines[i], std::min(width, cols - left), i == 0 ? A_BOLD : 0);
  }
}

void draw_header(const Model& model, int row, int cols) {
  const HeaderParts parts = header_parts(model);
  const std::string clock = local_clock_now();
  // The clock keeps its place at the right edge, a blank before it; the badge and the link's
  // state come first, so that a long account name cannot push them off the screen.
  const int limit = cols - static_cast<int>(clock.size()) - 1;
  int col = write(stdscr, row, 0, "velmo-tui ", role_attr(Role::title), limit);
  if (!parts.badge.empty()) {
    col = write(stdscr, row, col, " " + parts.badge + " ",
                role_attr(parts.live ? Role::live : Role::paper), limit);
  }
  // The phase alone is not enough: the link to the gateway can be up while the gateway has lost
  // the broker, and that needs the warning colour too.
  const bool trouble = model.phase != LinkPhase::connected || model.broker_link_lost;
  col = write(stdscr, row, col, "  " + parts.link, trouble ? role_attr(Role::warning) : 0, limit);
  if (!model.silence.empty()) {
    col = write(stdscr, row, col, "  no data since " + model.silence, role_attr(Role::warning),
                limit);
  }
  // Which account the keys trade stays in sight: the gateway's notices come after it, cut to
  // what is left (the message log has them whole).
  col = write(stdscr, row, col, "  " + parts.account, role_attr(Role::title), limit);
  if (!model.link_notice.empty()) {
    write(stdscr, row, col, "  " + model.link_notice, role_attr(Role::warning), limit);
  }
  write(stdscr, row, cols - static_cast<int>(clock.size()), clock, 0, cols);
}

void draw_metrics(const Model& model, int row, int cols, int base) {
  if (!model.state.metrics) {
    const char* none = model.metrics_loading ? "Loading metrics…" : "No metrics yet";
    // Before the first state arrives the row stays blank, since neither text would be true yet.
    write(stdscr, row, 0, model.have_state ? none : "", base, cols);
    return;
  }
  int col = 0;
  for (const MetricsItem& item : metrics_items(*model.state.metrics, cols)) {
    if (col > 0) col = write(stdscr, row, col, "  ", base, cols);
    col = write(stdscr, row, col, item.label + " ", base | A_BOLD, cols);
    int attr = base;
    if (item.sign > 0) attr = base | role_attr(Role::positive);
    if (item.sign < 0) attr = base | role_attr(Role::negative);
    col = write(stdscr, row, col, item.value, attr, cols);
  }
}

void draw_quote(const Model& model, int row, int cols, int base) {
  if (!model.active) {
    write(stdscr, row, 0, "No active instrument: Enter on a row, or / to search", base | A_DIM,
          cols);
    return;
  }
  const std::string& symbol = *model.active;
  int col = write(stdscr, row, 0, printable(symbol), base | A_BOLD, cols);
  const auto found = model.state.quotes.find(symbol);
  if (found == model.state.quotes.end()) {
    write(stdscr, row, col, "  waiting for a quote", base | A_DIM, cols);
    return;
  }
  const PriceQuote& q = found->second;
  // The instrument's own increment comes first, then the tick that came with the quote. Both can
  // be missing, and quote_text is then given an empty optional.
  const auto tick = [&]() -> std::optional<double> {
    if (auto i = model.instruments.find(symbol);
        i != model.instruments.end() && i->second.priceIncrement) {
      return i->second.priceIncrement;
    }
    return q.min_tick;
  }();
  col = write(stdscr, row, col, quote_text(q, tick), base, cols);
  if (q.delayed) col = write(stdscr, row, col, "  delayed", role_attr(Role::warning), cols);
  if (auto at = model.quote_received.find(symbol); at != model.quote_received.end()) {
    const auto age = std::chrono::floor<std::chrono::seconds>(Clock::now() - at->second);
    // The age is cut to whole seconds before the comparison and must exceed the limit; an age
    // equal to it shows no warning. A quote without a recorded arrival time shows none either.
    if (age > kQuoteMaxAge) {
      write(stdscr, row, col, stale_text(age, cols - col), role_attr(Role::warning), cols);
    }
  }
}

/// The rows of the message log as a table (newest last).
Table log_table(const Model& model, int width) {
  Table table;
  for (const LogLine& line : model.log.lines()) {
    // The sign is only a way to pick the colour here: -1 gives every wrapped row of a rejection
    // the negative role in draw_pane, and 0 leaves the others plain.
    const double sign = line.kind == LogLine::Kind::rejection ? -1.0 : 0.0;
    for (std::string& row : wrap_log_line(line.clock + " " + line.text, width))
      table.rows.push_back({std::move(row), std::nullopt, sign});
  }
  return table;
}

// Fits the selection to the rows that exist now, then scrolls just far enough to show it. With 10
// rows, 4 visible and row 7 selected, a top of 0 becomes 4, showing rows 4 to 7. If the table then
// shrinks to 5 rows, the selection drops to 4 and the last clamp pulls top back to 1, so no blank
// rows are left at the end.
void keep_visible(PaneCursor& cursor, int count, int visible) {
  if (count == 0) {
    cursor.selected = 0;
    cursor.top = 0;
    return;
  }
  cursor.selected = std::clamp(cursor.selected, 0, count - 1);
  if (visible <= 0) return;
  if (cursor.selected < cursor.top) cursor.top = cursor.selected;
  if (cursor.selected >= cursor.top + visible) cursor.top = cursor.selected - visible + 1;
  cursor.top = std::clamp(cursor.top, 0, std::max(0, count - visible));
}

void draw_pane(Model& model, const PaneRect& pane, bool focused, int base) {
  const Rect& r = pane.rect;
  const bool messages = pane.kind == PaneKind::messages;
  Table table = messages ? log_table(model, r.width) : pane_table(pane.kind, model.state, r.width);
  // Taken by reference, so the corrected selection and scroll position stay in the model for the
  // next frame.
  PaneCursor& cursor = model.cursors[pane.kind];
  const int count = static_cast<int>(table.rows.size());
  // Has to come before keep_visible: moving the selection to the newest row is what makes the log
  // scroll to its end.
  if (messages && cursor.follow_end) cursor.selected = std::max(0, count - 1);
  const int visible = visible_rows(pane, !messages);
  keep_visible(cursor, count, visible);
  // The title line: a rule with the pane's name and its row count.
  wattrset(stdscr, base | (focused ? A_BOLD : 0));
  mvwhline(stdscr, r.top, r.left, ACS_HLINE, r.width);
  // The message log counts its messages, however many rows the long ones take.
  const std::size_t items = messages ? model.log.lines().size() : table.rows.size();
  std::string title = model.loading.contains(pane.kind)
                          ? fmt::format(" {} (loading…) ", pane_title(pane.kind))
                          : fmt::format(" {} ({}) ", pane_title(pane.kind), items);
  if (count > visible && visible > 0) {
    // Shown counting from 1: a top of 4 with 4 visible rows out of 10 reads "5-8". The range
    // counts table rows, so in the message log it can run past the number of messages beside it.
    title += fmt::format("{}-{} ", cursor.top + 1, std::min(count, cursor.top + visible));
  }
  write(stdscr, r.top, r.left + 1, title,
        base | (focused ? role_attr(Role::selected) | A_BOLD : role_attr(Role::title)), r.width);
  int row = r.top + 1;
  if (!messages) {
    put(stdscr, row++, r.left, table.header, r.width, base | A_UNDERLINE);
  }
  for (int i = cursor.top; i < count && row < r.top + r.height; ++i, ++row) {
    const TableRow& t = table.rows[static_cast<std::size_t>(i)];
    int attr = base;
    if (t.sign > 0) attr |= role_attr(Role::positive);
    if (t.sign < 0) attr |= role_attr(Role::negative);
    // The selection replaces the gain or loss colour instead of being combined with it, and it
    // shows only in the focused pane.
    if (focused && i == cursor.selected) attr = base | role_attr(Role::selected);
    put(stdscr, row, r.left, t.text, r.width, attr);
  }
}

/// A box in the middle of the screen with `lines` in it.
void draw_box(const std::string& title, const std::vector<std::string>& lines, int rows, int cols,
              int highlight = -1) {
  // Two rows are for the border, and the box stays at least two rows shorter than the screen.
  // Lines beyond that are dropped by the loop below, from the end.
  const int height = std::min(rows - 2, static_cast<int>(lines.size()) + 2);
  int width = static_cast<int>(title.size()) + 4;
  // The 4 extra cells are the border and one blank on either side. A longest line of 38 bytes
  // gives a width of 42, which on 80 columns starts the box at column 19.
  for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 4);
  width = std::min(width, cols - 4);
  WINDOW* box_win = newwin(height, width, (rows - height) / 2, (cols - width) / 2);
  // ncurses returns null when it cannot create the window; the frame then goes out without the
  // dialog.
  if (box_win == nullptr) return;
  werase(box_win);
  box(box_win, 0, 0);
  write(box_win, 0, 2, " " + title + " ", A_BOLD, width - 2);
  for (int i = 0; i + 2 < height && i < static_cast<int>(lines.size()); ++i) {
    put(box_win, i + 1, 2, lines[static_cast<std::size_t>(i)], width - 4,
        i == highlight ? role_attr(Role::selected) : 0);
  }
  // Copies the box into ncurses' virtual screen, so the window can be deleted at once, before
  // doupdate sends anything.
  wnoutrefresh(box_win);
  delwin(box_win);
}

// Draws whichever dialog the variant holds, and nothing when it holds none of these. The text is
// rebuilt from the model on each frame, so an open dialog follows changes in the state.
void draw_dialog(Model& model, std::span<const Hotkey> hotkeys, int rows, int cols) {
  if (auto* help = std::get_if<HelpDialog>(&model.dialog)) {
    const auto all = help_lines(hotkeys);
    // The screen less the two rows draw_box keeps free and its two border rows: 20 lines on a
    // 24-row terminal.
    const int room = rows - 4;
    // Written back to the dialog, so scrolling past the end does not pile up key presses that must
    // be undone. With 50 lines and room for 20, top stops at 30.
    help->top = std::clamp(help->top, 0, std::max(0, static_cast<int>(all.size()) - room));
    std::vector<std::string> shown(
        all.begin() + help->top,
        all.begin() +
            std::min<std::size_t>(all.size(), static_cast<std::size_t>(help->top + room)));
    draw_box("Keys (Esc closes, arrows scroll)", shown, rows, cols);
  } else if (auto* search = std::get_if<SearchDialog>(&model.dialog)) {
    std::vector<std::string> lines{"Symbol: " + printable(search->input) + "_", ""};
    for (const auto& s : search->results) {
      lines.push_back(fmt::format("{:<12} {:<8} {}", printable(s.symbol.value_or("?")),
                                  printable(s.type.value_or("")),
                                  printable(s.description.value_or(""))));
    }
    if (!search->note.empty()) lines.push_back(search->note);
    lines.emplace_back("Enter searches, then picks; Esc closes");
    draw_box("Symbol search", lines, rows, cols,
             search->results.empty() ? -1 : search->selected + 2);
  } else if (auto* accounts = std::get_if<AccountsDialog>(&model.dialog)) {
    std::vector<std::string> lines;
    const auto current = model.state.current_account_id();
    for (const Account& a : model.state.accounts) {
      // An account that does not say whether it is paper is not labelled as paper; live_allowed
      // then decides between "live" and the label for live trading being off.
      lines.push_back(fmt::format("{} {:<12} {:<14} {}", current == a.id ? '*' : ' ',
                                  printable(a.id), printable(a.accountCode.value_or("")),
                                  a.paperMoney.value_or(false)        ? std::string_view("paper")
                                  : live_allowed(a, model.allow_live) ? std::string_view("live")
                                                                      : kLiveOffLabel));
    }
    if (lines.empty()) lines.emplace_back("No accounts known yet");
    lines.emplace_back("Enter switches; Esc closes");
    draw_box("Accounts", lines, rows, cols, accounts->selected);
  } else if (auto* locate = std::get_if<LocateDialog>(&model.dialog)) {
    // The trailing underscore stands for the text cursor and goes away once the request has been
    // made.
    std::vector<std::string> lines{"Symbol:   " + printable(locate->symbol),
                                   "Quantity: " + locate->input + (locate->requested ? "" : "_")};
    // The dialog has three stages: typing the quantity, waiting after the request, and an offer to
    // answer. The offer is looked up by id in the state, so its quote and status are current; if
    // it is not in the list, only the key line and any note appear.
    if (locate->offer_id) {
      for (const auto& r : model.state.short_locate_requests) {
        if (r.id != *locate->offer_id) continue;
        lines.push_back(
            fmt::format("Offer {}: {} {}", printable(r.id), r.quantity, printable(r.symbol)));
        if (r.quote) {
          lines.push_back(fmt::format("  rate {:.4f}, total {:.2f}, expires {}", r.quote->rate,
                                      r.quote->total_cost, printable(r.quote->expires_at)));
        }
        lines.push_back(std::string("  status ") + to_string(r.status));
      }
      lines.emplace_back("Enter accepts, d declines, Esc closes");
    } else if (locate->requested) {
      lines.emplace_back("Waiting for the offer...");
    } else {
      lines.emplace_back("Enter requests; Esc closes");
    }
    if (!locate->note.empty()) lines.push_back(locate->note);
    draw_box("Short locate", lines, rows, cols);
  } else if (auto* ticket = std::get_if<TicketDialog>(&model.dialog)) {
    // The account is read at drawing time, and a question mark stands in when none is known.
    const std::string account =
        model.state.current_account ? printable(model.state.current_account->id) : "?";
    draw_box(
        "LIVE order",
        {ticket->text + ", account " + account + " (LIVE)", "", "Enter sends it; Esc drops it"},
        rows, cols, 0);
  }
}

}  // namespace

HeaderParts header_parts(const Model& model) {
  HeaderParts parts;
  parts.account = model.broker;
  if (const auto& account = model.state.current_account) {
    parts.account += "  " + printable(account->id);
    // The code when it says more than the id (IB's code is the id again).
    if (account->accountCode && *account->accountCode != account->id)
      parts.account += " (" + printable(*account->accountCode) + ")";
    if (account->currency) parts.account += "  " + printable(*account->currency);
    // A missing paper flag counts as live, so PAPER appears only when the account says so
    // outright.
    parts.live = !account->paperMoney.value_or(false);
    parts.badge = parts.live ? "LIVE" : "PAPER";
  }
  parts.link = link_text(model);
  return parts;
}

std::vector<std::string> help_lines(std::span<const Hotkey> hotkeys) {
  // The configured hotkeys first: they are what differs from one trader to the next.
  std::vector<std::string> lines{"Hotkeys:"};
  if (hotkeys.empty()) lines.emplace_back("  none configured");
  for (const Hotkey& h : hotkeys) {
    std::string what;
    if (h.action == HotkeyAction::unknown) {
      what = "unknown action \"" + printable(h.binding.action) + "\" (does nothing)";
    } else {
      what = std::string(hotkey_action_name(h.action));
      if (h.binding.quantity) what += " " + cli::trading::quantity_text(*h.binding.quantity);
      if (h.binding.price_offset) {
        what += ", offset " + cli::trading::price_text(*h.binding.price_offset);
      }
    }
    // The chord as the file writes it ("Shift+C", never the bare "C" that c could be read as).
    lines.push_back(fmt::format("  {:<14} {}", printable(h.binding.key), what));
  }
  lines.emplace_back("");
  lines.emplace_back("Screen keys:");
  // Keys that do the same share one line ("Up, k").
  std::vector<std::pair<std::string, std::string_view>> grouped;
  for (const ReservedKey& k : reserved_keys()) {
    auto same =
        std::ranges::find(grouped, k.does, &std::pair<std::string, std::string_view>::second);
    if (same == grouped.end()) {
      // The first key with this effect opens the line and later ones join it; a name already in
      // the line is not added again.
      grouped.emplace_back(std::string(k.name), k.does);
    } else if (same->first.find(k.name) == std::string::npos) {
      same->first += ", " + std::string(k.name);
    }
  }
  for (const auto& [names, does] : grouped) {
    lines.push_back(fmt::format("  {:<14} {}", names, does));
  }
  return lines;
}

void draw_screen(Model& model, std::span<const Hotkey> hotkeys) {
  int rows = 0;
  int cols = 0;
  getmaxyx(stdscr, rows, cols);
  werase(stdscr);
  // Computed afresh on each frame, so a resized terminal gets its new layout at the next draw.
  const ScreenLayout layout = make_layout(rows, cols, model.broker == "dxtrade");
  // Leaves before the dialog is drawn, so an open one stays hidden, though still in the model,
  // until the terminal is large enough.
  if (layout.too_small) {
    draw_too_small(rows, cols);
    wnoutrefresh(stdscr);
    doupdate();
    return;
  }
  // The last state stays on the screen, greyed, while the link is down.
  const int base = model.have_state && !model.connected() ? role_attr(Role::stale) : 0;
  draw_header(model, layout.header_row, cols);
  draw_metrics(model, layout.metrics_row, cols, base);
  draw_quote(model, layout.quote_row, cols, base);
  for (const PaneRect& pane : layout.panes) {
    draw_pane(model, pane, pane.kind == model.focused(),
              pane.kind == PaneKind::messages ? 0 : base);
  }
  put(stdscr, layout.keys_row, 0,
      "Tab:pane j/k:row Enter:pick /:search a:accounts c:cancel L:locate ?:help q:quit", cols,
      A_DIM);
  // stdscr must be staged before the dialog: later windows overwrite earlier ones in the virtual
  // screen, and the other order would bury the box.
  wnoutrefresh(stdscr);
  draw_dialog(model, hotkeys, rows, cols);
  doupdate();
}

}  // namespace velmo::tui
