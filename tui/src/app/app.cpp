/*
 * Runs the terminal screen: run() loops over key presses and inbox news, changes model_ and draws
 * it. Keys pass through press() to either the panes or the open dialog. Orders, cancels and
 * locates go to desk_, whose answers are collected as messages, while lookups and account switches
 * run as errands that post their results to inbox_. apply() is where news changes the model, and
 * link_up() replaces the desk with each new session. Before the first LinkUp there is no desk and
 * no handle, so the key paths test for them. dirty_ records that the model has changed since the
 * last draw.
 */
#include "app.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cwchar>

#include "desk/account_view.h"
#include "desk/broker_link.h"
#include "desk/live_guard.h"
#include "desk/reserved_keys.h"
#include "draw.h"
#include "panes.h"
#include "reports.h"
#include "signals.h"
#include "theme.h"
#include "trading/ticket.h"
#include "velmo/printable.h"
#include "watch.h"

namespace velmo::tui {

namespace {

using Clock = std::chrono::steady_clock;

// Enter counts in three forms: newline, carriage return, and the key code ncurses reports. The
// function flag keeps key codes and characters apart, since the same number can occur in both, and
// Alt+Enter doesn't count.
bool is_enter(const Key& k) {
  return !k.alt && ((!k.function && (k.code == '\n' || k.code == '\r')) ||
                    (k.function && k.code == key_codes::enter));
}
bool is_char(const Key& k, int c) { return !k.alt && !k.function && k.code == c; }
bool is_function(const Key& k, int code) { return !k.alt && k.function && k.code == code; }
bool is_up(const Key& k) { return is_function(k, key_codes::up) || is_char(k, 'k'); }
bool is_down(const Key& k) { return is_function(k, key_codes::down) || is_char(k, 'j'); }
// Backspace reaches the program as a key code, as 127 or as 8, so all three are taken.
bool is_backspace(const Key& k) {
  return is_function(k, KEY_BACKSPACE) || is_char(k, 127) || is_char(k, 8);
}
/// A character typed into a dialog's field.
bool is_text(const Key& k) { return !k.alt && !k.function && k.code >= 32 && k.code != 127; }

/// The character as UTF-8 (the locale is the terminal's, set before initscr).
std::string utf8(int code) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  // wcrtomb returns size_t(-1) for a character the locale can't encode; that gives an empty
  // string, so typing it adds nothing to the field.
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(code), &state);
  return n == static_cast<std::size_t>(-1) ? std::string() : std::string(bytes, n);
}

// Removes one whole UTF-8 character, not one byte. Continuation bytes look like 10xxxxxx, so
// popping goes on until a byte that isn't one is gone: for "é" (C3 A9) it pops A9, goes on, pops
// C3 and stops. Empty text stays empty.
void drop_last_character(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

LogLine::Kind log_kind(DeskMessage::Kind kind) {
  switch (kind) {
    case DeskMessage::Kind::ticket:
      return LogLine::Kind::ticket;
    case DeskMessage::Kind::result:
      return LogLine::Kind::result;
    case DeskMessage::Kind::rejection:
      return LogLine::Kind::rejection;
    case DeskMessage::Kind::notice:
      return LogLine::Kind::notice;
  }
  // Reached only by a value outside the enumerators; having no default case lets the compiler warn
  // when a new kind isn't mapped.
  return LogLine::Kind::notice;
}

/// The next key from ncurses, or nothing when none is waiting. An ESC followed at once by a key
/// is that key with Alt (the terminal sends Alt+1 as ESC 1).
std::optional<Key> read_key(bool& resized) {
  wint_t ch = 0;
  const int got = get_wch(&ch);
  if (got == ERR) return std::nullopt;
  if (got == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      resized = true;
      // A resize isn't a key: the caller learns of it through the flag, and its read loop ends
      // here. Keys still waiting are read on the next turn of run().
      return std::nullopt;
    }
    return Key{static_cast<int>(ch), true, false};
  }
  if (ch != 27) return Key{static_cast<int>(ch), false, false};
  wint_t next = 0;
  // The window is in nodelay mode, so this second read returns ERR at once when nothing follows,
  // and the ESC stands alone.
  const int after = get_wch(&next);
  if (after == OK) return Key{static_cast<int>(next), false, true};
  if (after == KEY_CODE_YES && next != KEY_RESIZE) return Key{static_cast<int>(next), true, true};
  // A resize right after ESC must not be lost or taken for an Alt key: the flag is set and the
  // plain ESC is still returned.
  if (after == KEY_CODE_YES) resized = true;
  return Key{27, false, false};
}

/// Ends the loading marks an event of the current account answers.
void note_loaded(Model& model, const BrokerEvent& event) {
  // Events for other accounts leave the marks alone, because the marks describe the lists of the
  // account on show.
  const auto current = model.state.current_account_id();
  const auto mine = [&](const std::string& account) { return current == account; };
  if (const auto* p = std::get_if<PositionsUpdated>(&event); p && mine(p->account_id)) {
    model.loading.erase(PaneKind::positions);
  } else if (const auto* o = std::get_if<OrdersUpdated>(&event); o && mine(o->account_id)) {
    model.loading.erase(PaneKind::orders);
  } else if (const auto* m = std::get_if<MetricsUpdated>(&event); m && mine(m->account_id)) {
    model.metrics_loading = false;
  }
}

}  // namespace

void MessageLog::add(LogLine::Kind kind, std::string text) {
  // The newest line goes to the back and the oldest leave from the front, so the log never holds
  // more than kMaxLines after an add.
  lines_.push_back({kind, local_clock_now(), std::move(text)});
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::string local_clock(std::chrono::system_clock::time_point when) {
  return cli::local_clock(when, "--:--:--");
}

std::string local_clock_now() { return local_clock(std::chrono::system_clock::now()); }

// Fills in what is known before any connection, so the first draw already has panes and a log. Any
// broker type other than Ibkr is treated as "dxtrade".
App::App(AppSettings settings, std::shared_ptr<Inbox> inbox)
    : settings_(std::move(settings)), inbox_(std::move(inbox)) {
  model_.broker = settings_.config.broker.broker_type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
  model_.allow_live = settings_.config.account.allow_live;
  model_.theme = settings_.theme.name;
  model_.panes = {PaneKind::positions, PaneKind::orders, PaneKind::fills};
  // The locates pane exists for DXtrade alone, and messages stays last: five panes there, four
  // with IB. Focus is an index into this list, so its size must not be assumed.
  if (model_.broker == "dxtrade") model_.panes.push_back(PaneKind::locates);
  model_.panes.push_back(PaneKind::messages);
  if (settings_.theme.message) log(LogLine::Kind::notice, *settings_.theme.message);
  log(LogLine::Kind::info, "Connecting to " + printable(settings_.config.broker.base_url) + "...");
}

// Drops the desk before stopping the errands, the same order run() uses on its way out. After
// run() the errands are simply stopped once more.
App::~App() {
  desk_.reset();
  if (errands_) errands_->stop(std::chrono::seconds(1));
}

// Text passes through printable() before it is stored, so callers may hand in broker text as it
// came. Setting dirty_ gets the line drawn.
void App::log(LogLine::Kind kind, std::string text) {
  model_.log.add(kind, printable(text));
  dirty_ = true;
}

// Moves the desk's waiting messages into the log. It is called right after a desk action, so the
// outcome shows without delay, and once per turn of run() for answers that come later.
void App::collect_desk_messages() {
  if (!desk_) return;
  for (auto& m : desk_->take_messages()) log(log_kind(m.kind), std::move(m.text));
}

// Starts a session, first or renewed. The state is replaced whole and marks from the old session
// are cleared, so nothing stale is shown as current. The new state and handle must be in place
// before the desk is built and the active symbol is subscribed again.
void App::link_up(LinkUp up) {
  const bool again = ever_connected_;
  ever_connected_ = true;
  model_.state = std::move(up.state);
  model_.have_state = true;
  model_.phase = LinkPhase::connected;
  model_.silence.clear();
  // A new session's desk counts the gateway's link to IB as up: so does the header.
  model_.loading.clear();
  model_.metrics_loading = false;
  model_.broker_link_lost = false;
  handle_ = up.handle;
  // The old desk is destroyed before its successor is built, so two desks never exist side by
  // side.
  desk_.reset();
  DeskOptions options;
  options.broker = model_.broker;
  options.trading = settings_.config.trading;
  options.audit_path = settings_.audit_path;
  options.allow_live = model_.allow_live;
  desk_ = std::make_unique<Desk>(handle_, std::move(options));
  desk_->set_connected(true);
  // Errands outlive a session: they are created at the first link and kept through reconnects.
  if (!errands_) errands_ = std::make_unique<Errands>();
  const std::string account =
      model_.state.current_account ? printable(model_.state.current_account->id) : "no account";
  log(LogLine::Kind::info, (again ? "Reconnected: " : "Connected: ") + account);
  // The active instrument's quotes come from this session too.
  if (model_.active) set_active(*model_.active);
}

void App::apply_event(BrokerEvent event) {
  if (const auto* quote = std::get_if<QuoteUpdated>(&event)) {
    // The arrival time is kept by this machine's steady clock; dispatch_hotkey() passes it to the
    // planner together with the current time.
    model_.quote_received[quote->quote.symbol] = Clock::now();
  }
  // The desk sees the event before the state does, and says whether the event answered something
  // it had sent.
  const bool answered = desk_ && desk_->observe(event);
  if (const auto* report = std::get_if<OrderStatusReported>(&event);
      report != nullptr && report->progress == OrderProgress::filled &&
      said_filled_.insert(report->order_id).second && !answered) {
    // The desk said the answer to its own send; a fill that comes later is said here.
    std::string text = "Order " + printable(report->order_id) + " FILLED";
    if (report->filled_quantity)
      text += " " + cli::trading::quantity_text(*report->filled_quantity);
    if (report->average_price) text += " @ " + average_price_text(*report->average_price);
    log(LogLine::Kind::result, std::move(text));
  }
  // Noted now because the event is moved into the state below. The desk gets its look at the
  // positions only after they have been applied.
  const bool positions = std::holds_alternative<PositionsUpdated>(event);
  note_loaded(model_, event);
  model_.state.apply(std::move(event));
  if (desk_ && positions) desk_->observe_state(model_.state);
}

// Takes in one piece of news. An early return in a branch leaves only the visitor, so the check
// for a locate offer at the end runs after every kind of news.
void App::apply(News news) {
  dirty_ = true;
  std::visit(
      [this](auto&& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, LinkUp>) {
          link_up(std::move(n));
        } else if constexpr (std::is_same_v<T, LinkDown>) {
          // Only a live connection becomes lost; a phase that is already retrying or not yet
          // connected keeps its own label.
          if (model_.phase == LinkPhase::connected) model_.phase = LinkPhase::lost;
          if (desk_) desk_->set_connected(false);
          log(LogLine::Kind::rejection, n.reason);
        } else if constexpr (std::is_same_v<T, LinkRetrying>) {
          model_.phase = LinkPhase::retrying;
          // The delay becomes a point in time, so a countdown can be worked out at each draw.
          model_.retry_at = Clock::now() + n.delay;
          if (desk_) desk_->set_connected(false);
        } else if constexpr (std::is_same_v<T, LinkFailed>) {
          // Ends the program: quit_ stops the loop in run(), and the stored failure turns its exit
          // code into 1.
          failure_ = n.message;
          log(LogLine::Kind::rejection, n.message);
          quit_ = true;
        } else if constexpr (std::is_same_v<T, LinkNotice>) {
          // 1101/1102 say the link to IB is back: nothing is left to warn about in the header.
          const auto up = broker_link_after(n.code);
          // `up` is empty for codes that say nothing about the link to IB. Those codes show their
          // text in the header but leave broker_link_lost and the desk as they were.
          model_.link_notice = up.value_or(false) ? std::string() : n.text;
          if (up) {
            model_.broker_link_lost = !*up;
            if (desk_) desk_->set_broker_link(*up);
          }
          log(LogLine::Kind::notice, n.text);
        } else if constexpr (std::is_same_v<T, LinkSilence>) {
          model_.silence = n.since;
        } else if constexpr (std::is_same_v<T, BrokerEvent>) {
          apply_event(std::move(n));
        } else if constexpr (std::is_same_v<T, InstrumentFetched>) {
          if (n.instrument) {
            model_.instruments[n.symbol] = *n.instrument;
          } else {
            log(LogLine::Kind::rejection,
                "Instrument " + n.symbol + ": " + cli::error_text(n.instrument.error()));
          }
        } else if constexpr (std::is_same_v<T, QuotesSubscribed>) {
          if (!n.result) {
            log(LogLine::Kind::rejection,
                "Quotes for " + n.symbol + ": " + cli::error_text(n.result.error()));
          }
        } else if constexpr (std::is_same_v<T, SearchAnswered>) {
          auto* search = std::get_if<SearchDialog>(&model_.dialog);
          // A late answer is dropped if the dialog was closed or has since asked for something
          // else: after asking "AA" and then "AAPL", the suggestions for "AA" are ignored.
          if (search == nullptr || search->asked != n.query) return;
          if (!n.suggestions) {
            search->note = "Search failed: " + cli::error_text(n.suggestions.error());
            search->results.clear();
          } else {
            search->results = std::move(*n.suggestions);
            search->note = search->results.empty() ? "Nothing found" : "";
          }
          // Back to the first row, because the old selection may lie beyond the end of the new
          // results.
          search->selected = 0;
        } else if constexpr (std::is_same_v<T, AccountSwitchAnswered>) {
          if (n.result) {
            log(LogLine::Kind::result, "Switched to account " + n.account_id);
            // The IB handle switches without an event of its own: the state follows here,
            // and the stream's next lists are the new account's. DXtrade pushes its own.
            if (model_.broker == "ibkr") {
              apply_event(AccountSwitched{n.account_id});
              // The stream sends the new account's lists and summary next.
              model_.loading = {PaneKind::positions, PaneKind::orders};
              // Read after AccountSwitched has been applied, so the metrics are marked as loading
              // only if the state holds none at this point.
              model_.metrics_loading = !model_.state.metrics;
            }
          } else {
            log(LogLine::Kind::rejection, "Switch to account " + n.account_id +
                                              " failed: " + cli::error_text(n.result.error()));
          }
        } else if constexpr (std::is_same_v<T, Diagnostic>) {
          model_.log.add(LogLine::Kind::diagnostic, printable(n.line));
        }
      },
      std::move(news));
  // A locate offer: a new request for the dialog's symbol, quoted, once it asked.
  if (auto* locate = std::get_if<LocateDialog>(&model_.dialog);
      locate && locate->requested && !locate->offer_id) {
    // An id listed in known_ids existed before the dialog opened and can't be the answer to its
    // request. If several new quotes match in one pass, the last one is kept; once offer_id is
    // set, later news doesn't change it.
    for (const auto& r : model_.state.short_locate_requests) {
      if (r.symbol == locate->symbol && r.status == ShortLocateStatus::Quoted &&
          std::ranges::find(locate->known_ids, r.id) == locate->known_ids.end()) {
        locate->offer_id = r.id;
      }
    }
  }
}

// Makes a symbol active at once, even without a connection; link_up() calls this again to
// subscribe when a session arrives.
void App::set_active(const std::string& symbol) {
  model_.active = symbol;
  dirty_ = true;
  if (!handle_ || !errands_) return;
  // The errand gets its own copies of handle, inbox and symbol, as it may still run after handle_
  // has been replaced. Its results return as news, and a failure is logged in apply().
  auto handle = handle_;
  auto inbox = inbox_;
  errands_->run([handle, inbox, symbol] {
    inbox->post(QuotesSubscribed{symbol, handle->subscribe_quotes({symbol})});
    inbox->post(InstrumentFetched{symbol, handle->get_instrument_info(symbol)});
  });
}

// Moves the cursor of the focused pane; each pane keeps its own. Only the messages pane is limited
// at the bottom here, so code that uses a selection as an index checks it against the rows first.
void App::move_selection(int by) {
  PaneCursor& cursor = model_.cursors[model_.focused()];
  cursor.selected = std::max(0, cursor.selected + by);
  if (model_.focused() == PaneKind::messages) {
    // With an empty log `last` is -1: the selection becomes 0 and follow_end is true. With 10
    // lines, row 9 follows the end and row 8 doesn't.
    const int last = static_cast<int>(model_.log.lines().size()) - 1;
    cursor.selected = std::min(cursor.selected, std::max(0, last));
    cursor.follow_end = cursor.selected >= last;
  }
}

void App::enter_on_row() {
  const PaneKind kind = model_.focused();
  if (kind == PaneKind::messages) return;
  const Table table = pane_table(kind, model_.state, 200);
  const int selected = model_.cursors[kind].selected;
  // The list may have shrunk since the cursor was moved, so the selection can point past the last
  // row; Enter then does nothing.
  if (selected < 0 || selected >= static_cast<int>(table.rows.size())) return;
  if (const auto& symbol = table.rows[static_cast<std::size_t>(selected)].symbol)
    set_active(*symbol);
}

void App::cancel_selected() {
  if (model_.focused() != PaneKind::orders) {
    log(LogLine::Kind::notice, "Cancel: select an order in the Orders pane first");
    return;
  }
  // The rows the pane shows: the current account's orders.
  const auto orders = account_orders(model_.state);
  const int selected = model_.cursors[PaneKind::orders].selected;
  // Bounds are checked against the orders as they are now, since the list can change under the
  // cursor. The order itself is passed on, not its row number.
  if (selected < 0 || selected >= static_cast<int>(orders.size())) return;
  if (!desk_ || !model_.state.current_account) {
    log(LogLine::Kind::rejection, "Not connected: the cancel was not sent");
    return;
  }
  (void)desk_->cancel(orders[static_cast<std::size_t>(selected)], *model_.state.current_account);
  // The result of cancel() is ignored on purpose: what the user reads comes from the desk's
  // messages.
  collect_desk_messages();
}

void App::open_locate() {
  if (model_.broker != "dxtrade") {
    log(LogLine::Kind::notice, "Short locates are a DXtrade service");
    return;
  }
  if (!model_.active) {
    log(LogLine::Kind::notice, "Short locate: make a symbol active first (Enter or /)");
    return;
  }
  LocateDialog dialog;
  dialog.symbol = *model_.active;
  // Snapshot of the requests that already exist. apply() compares against it to tell the offer for
  // this dialog from older ones for the same symbol.
  for (const auto& r : model_.state.short_locate_requests) dialog.known_ids.push_back(r.id);
  model_.dialog = std::move(dialog);
}

// Turns a hotkey into a plan, refusing with a logged reason at the first thing missing: a known
// action, a connection with an account, an active symbol, then a plan the planner accepts. On a
// paper account the plan is sent at once; otherwise it waits in a TicketDialog for
// press_in_dialog().
void App::dispatch_hotkey(const Hotkey& hotkey) {
  const std::string source = chord_text(hotkey.key);
  if (hotkey.action == HotkeyAction::unknown) {
    log(LogLine::Kind::notice,
        "Hotkey " + source + ": unknown action \"" + hotkey.binding.action + "\", nothing sent");
    return;
  }
  if (!desk_ || !model_.connected() || !model_.state.current_account) {
    log(LogLine::Kind::rejection, "Not connected: hotkey " + source + " sent nothing");
    return;
  }
  if (!model_.active) {
    log(LogLine::Kind::rejection,
        "Hotkey " + source + ": no active instrument (Enter on a row, or /)");
    return;
  }
  const std::string& symbol = *model_.active;
  const Instrument* instrument = nullptr;
  if (auto found = model_.instruments.find(symbol); found != model_.instruments.end()) {
    instrument = &found->second;
  } else {
    // Fallback to the session's own instrument list until the fetched details arrive. If neither
    // has the symbol, the planner is given a null pointer.
    for (const Instrument& i : model_.state.instruments) {
      if (i.symbol == symbol) instrument = &i;
    }
  }
  std::optional<Clock::time_point> received;
  if (auto at = model_.quote_received.find(symbol); at != model_.quote_received.end()) {
    received = at->second;
  }
  const PlanInput input{model_.state, symbol, instrument, received, Clock::now(), model_.broker};
  auto plan = plan_hotkey(hotkey, input);
  if (!plan) {
    log(LogLine::Kind::rejection, "Hotkey " + source + ": " + plan.error());
    return;
  }
  const Account& account = *model_.state.current_account;
  // An account that doesn't say whether it is paper counts as live, so it gets the ticket to
  // confirm.
  if (account.paperMoney.value_or(false)) {
    (void)desk_->send(*plan, account, model_.state, source);
    collect_desk_messages();
    return;
  }
  // A live account: the ticket waits for Enter, checked first so that nothing doomed is shown.
  if (auto refused = desk_->check(*plan, model_.state, source)) {
    log(LogLine::Kind::rejection, *refused);
    return;
  }
  model_.dialog = TicketDialog{*plan, source, plan_ticket(*plan)};
}

// Keys while no dialog is open. The configured hotkeys are looked up last, so a built-in key
// always wins over a hotkey bound to the same key.
void App::press_screen_key(const Key& key) {
  const auto panes = static_cast<int>(model_.panes.size());
  if (is_char(key, '\t')) {
    model_.focus = (model_.focus + 1) % model_.panes.size();
  } else if (is_function(key, key_codes::back_tab)) {
    // Adding the pane count before subtracting keeps the left side from going negative: from pane
    // 0 of 5, (0 + 5 - 1) % 5 gives 4, the last pane.
    model_.focus = static_cast<std::size_t>((static_cast<int>(model_.focus) + panes - 1) % panes);
  } else if (is_up(key)) {
    move_selection(-1);
  } else if (is_down(key)) {
    move_selection(1);
  } else if (is_enter(key)) {
    enter_on_row();
  } else if (is_char(key, '/')) {
    model_.dialog = SearchDialog{};
  } else if (is_char(key, 'a')) {
    // The list opens on the current account, so Enter without moving switches nothing.
    AccountsDialog dialog;
    for (std::size_t i = 0; i < model_.state.accounts.size(); ++i) {
      if (model_.state.current_account_id() == model_.state.accounts[i].id)
        dialog.selected = static_cast<int>(i);
    }
    model_.dialog = dialog;
  } else if (is_char(key, 'c')) {
    cancel_selected();
  } else if (is_char(key, 'L')) {
    open_locate();
  } else if (is_char(key, '?')) {
    model_.dialog = HelpDialog{};
  } else if (is_char(key, 'q') || is_char(key, 3)) {
    quit_ = true;
  } else if (const Hotkey* hotkey = find_hotkey(settings_.hotkeys, key)) {
    dispatch_hotkey(*hotkey);
  }
}

// Keys while a dialog is open; Esc closes each kind. Assigning model_.dialog destroys the dialog
// the local pointer refers to, so whatever is still needed from it must be copied or moved out
// first.
void App::press_in_dialog(const Key& key) {
  const bool escape = is_char(key, 27);
  if (auto* help = std::get_if<HelpDialog>(&model_.dialog)) {
    if (is_up(key)) help->top = std::max(0, help->top - 1);
    if (is_down(key)) ++help->top;
    if (escape || is_char(key, 'q') || is_char(key, '?')) model_.dialog = std::monostate{};
  } else if (auto* search = std::get_if<SearchDialog>(&model_.dialog)) {
    const int count = static_cast<int>(search->results.size());
    if (escape) {
      model_.dialog = std::monostate{};
    } else if (is_function(key, key_codes::up)) {
      // Only the arrow keys move here: j and k, which move elsewhere, are letters of the query.
      search->selected = std::max(0, search->selected - 1);
    } else if (is_function(key, key_codes::down)) {
      search->selected = std::min(std::max(0, count - 1), search->selected + 1);
    } else if (is_enter(key)) {
      // Enter has two meanings. If the results belong to the text as it stands, it picks the
      // selected one; if the text was edited since, or there are no results, it searches again.
      // Typing "AAP", searching, then adding "L" makes the next Enter a new search.
      if (count > 0 && search->asked == search->input) {
        // Copied before the dialog is closed, because closing it destroys the results.
        const auto symbol = search->results[static_cast<std::size_t>(search->selected)].symbol;
        model_.dialog = std::monostate{};
        if (symbol) set_active(*symbol);
      } else if (!search->input.empty() && handle_ && errands_) {
        // Remembered so that apply() can match the answer to this question even if the input is
        // edited meanwhile.
        search->asked = search->input;
        search->results.clear();
        search->note = "Searching...";
        auto handle = handle_;
        auto inbox = inbox_;
        errands_->run([handle, inbox, query = search->input] {
          inbox->post(SearchAnswered{query, handle->search_symbol(query)});
        });
      } else if (!handle_) {
        search->note = "Not connected";
      }
    } else if (is_backspace(key)) {
      drop_last_character(search->input);
    } else if (is_text(key)) {
      search->input += utf8(key.code);
    }
  } else if (auto* accounts = std::get_if<AccountsDialog>(&model_.dialog)) {
    const int count = static_cast<int>(model_.state.accounts.size());
    if (escape) {
      model_.dialog = std::monostate{};
    } else if (is_up(key)) {
      accounts->selected = std::max(0, accounts->selected - 1);
    } else if (is_down(key)) {
      accounts->selected = std::min(std::max(0, count - 1), accounts->selected + 1);
    } else if (is_enter(key) && count > 0 && handle_ && errands_) {
      const Account& chosen = model_.state.accounts[static_cast<std::size_t>(accounts->selected)];
      const std::string id = chosen.id;
      model_.dialog = std::monostate{};
      // The account already shown: nothing to switch, nothing to load again.
      if (model_.state.current_account && model_.state.current_account->id == id) return;
      // Checked before anything is sent: a live account that the settings don't allow is refused
      // here with the reason.
      if (auto live = live_refusal(chosen, model_.allow_live)) {
        log(LogLine::Kind::rejection, "Switch to account " + id + " refused: " + *live);
        return;
      }
      log(LogLine::Kind::info, "Switching to account " + id + "...");
      auto handle = handle_;
      auto inbox = inbox_;
      errands_->run([handle, inbox, id] {
        inbox->post(AccountSwitchAnswered{id, handle->switch_account(id)});
      });
    }
  } else if (auto* locate = std::get_if<LocateDialog>(&model_.dialog)) {
    if (escape) {
      model_.dialog = std::monostate{};
    } else if (!locate->requested && is_backspace(key)) {
      // The quantity can be edited only until the request is sent; afterwards these keys no longer
      // change it.
      drop_last_character(locate->input);
    } else if (!locate->requested && is_text(key) && key.code >= '0' && key.code <= '9') {
      locate->input += static_cast<char>(key.code);
    } else if (!desk_ || !model_.state.current_account) {
      locate->note = "Not connected";
    } else if (is_enter(key) && !locate->requested) {
      std::int64_t quantity = 0;
      const auto* end = locate->input.data() + locate->input.size();
      // One test covers the bad inputs. Empty text and a number too large for 64 bits both leave
      // quantity at 0, which is refused, and stray characters would stop the parse before the end.
      if (std::from_chars(locate->input.data(), end, quantity).ptr != end || quantity <= 0) {
        locate->note = "Type a whole quantity above 0";
      } else if (auto refused = desk_->request_locate(locate->symbol, quantity,
                                                      *model_.state.current_account)) {
        locate->note = *refused;
      } else {
        locate->requested = true;
        locate->note.clear();
      }
    } else if (locate->offer_id && (is_enter(key) || is_char(key, 'd'))) {
      const auto& requests = model_.state.short_locate_requests;
      // The offer is looked up afresh by id, since the list may have changed since it was found.
      // If it is gone, the key does nothing and the dialog stays open.
      const auto offer = std::ranges::find(requests, *locate->offer_id, &ShortLocateRequest::id);
      if (offer != requests.end()) {
        const auto refused = is_enter(key)
                                 ? desk_->accept_locate(*offer, *model_.state.current_account)
                                 : desk_->decline_locate(*offer, *model_.state.current_account);
        // A returned text is the reason for a refusal and keeps the dialog open to show it; no
        // text means the answer was taken.
        if (refused) {
          locate->note = *refused;
        } else {
          model_.dialog = std::monostate{};
        }
      }
    }
    collect_desk_messages();
  } else if (auto* ticket = std::get_if<TicketDialog>(&model_.dialog)) {
    // This test comes before Esc and Enter, as both need the desk and an account. Without them any
    // key drops the ticket, so it can't be sent after a later reconnect.
    if (!model_.state.current_account || !desk_) {
      model_.dialog = std::monostate{};
      log(LogLine::Kind::rejection, "Not connected: the ticket was dropped");
    } else if (escape) {
      desk_->decline(ticket->plan, *model_.state.current_account);  // says "Dropped: …"
      model_.dialog = std::monostate{};
      collect_desk_messages();
    } else if (is_enter(key)) {
      // Moved out first, because closing the dialog destroys the ticket while the send still needs
      // its plan and source. The desk takes the current state again here, not the one from when
      // the ticket was opened.
      const TicketDialog sent = std::move(*ticket);
      model_.dialog = std::monostate{};
      (void)desk_->send(sent.plan, *model_.state.current_account, model_.state, sent.source);
      collect_desk_messages();
    }
  }
}

void App::press(const Key& key) {
  dirty_ = true;
  // raw() delivers Ctrl+C as character 3 instead of a signal. It is caught ahead of the dialogs,
  // so it quits from anywhere, while q may be part of a search.
  if (is_char(key, 3)) {
    quit_ = true;
    return;
  }
  if (std::holds_alternative<std::monostate>(model_.dialog)) {
    press_screen_key(key);
  } else {
    press_in_dialog(key);
  }
}

// Owns the terminal from initscr() to endwin(). Each turn waits, reads keys, applies news,
// collects desk messages and then draws if something changed and the refresh interval has passed.
// Returns 1 after a LinkFailed, otherwise 0.
int App::run(cli::Connector connect) {
  initscr();
  set_screen_active(true);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // get_wch() must not block: read_key() relies on ERR to end its loop and to recognise a lone
  // ESC.
  nodelay(stdscr, TRUE);
  // In milliseconds: how long ncurses waits after an ESC for the rest of a key sequence. A short
  // wait makes Esc close a dialog without a noticeable lag.
  set_escdelay(25);
  curs_set(0);
  start_theme(model_.theme);
  {
    // Lives in its own block, so the link is gone before the terminal is restored below.
    Link link(std::move(connect), settings_.link, inbox_);
    const auto refresh = std::chrono::milliseconds(settings_.config.tui.refresh_ms);
    auto next_draw = Clock::now();
    std::string drawn_clock;
    while (!quit_ && !stop_signalled()) {
      const auto now = Clock::now();
      // At most a tenth of a second between looks: the desk's answers come without a wake-up.
      int wait_ms = 100;
      if (dirty_) {
        // Sleeps until the next draw is due, within 0 to 100 ms: 30 ms left waits 30, 250 left
        // waits 100, overdue waits 0. Rounding up matters, as a remainder of 0.4 ms cut to 0 would
        // make the loop spin.
        wait_ms = static_cast<int>(std::clamp<long>(
            std::chrono::ceil<std::chrono::milliseconds>(next_draw - now).count(), 0, 100));
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {inbox_->wake_fd(), POLLIN, 0}};
      (void)::poll(fds, 2, wait_ms);
      bool resized = false;
      while (auto key = read_key(resized)) {
        press(*key);
        // Keys typed after the one that quits are not acted on.
        if (quit_) break;
      }
      if (resized) dirty_ = true;
      for (auto& news : inbox_->take()) {
        apply(std::move(news));
        // With a refresh of 0 each piece of news gets its own draw, so no state in between is
        // skipped; otherwise changes are gathered into one draw per interval.
        if (refresh.count() == 0) {
          draw_screen(model_, settings_.hotkeys);
          dirty_ = false;
        }
      }
      collect_desk_messages();
      // Redraws when the clock text changes, even if nothing else did, so the time on screen keeps
      // moving.
      if (const std::string clock = local_clock_now(); clock != drawn_clock) {
        drawn_clock = clock;
        dirty_ = true;
      }
      if (dirty_ && Clock::now() >= next_draw) {
        draw_screen(model_, settings_.hotkeys);
        dirty_ = false;
        next_draw = Clock::now() + refresh;
      }
    }
    desk_.reset();
    const bool lookups_ended = !errands_ || errands_->stop(std::chrono::seconds(1));
    // link.stop() stands to the left of && so that it runs even when the errands didn't end in
    // time. threads_ended_ is true only if both finished within their second.
    threads_ended_ = link.stop(std::chrono::seconds(1)) && lookups_ended;
  }
  endwin();
  set_screen_active(false);
  return failure_ ? 1 : 0;
}

}  // namespace velmo::tui
