#pragma once
/// Everything the screen shows, owned by the screen's thread: the account's state with the
/// events applied, the link's condition, the active instrument, the panes' selections, the
/// message log and the open dialog.

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "desk/order_plan.h"
#include "panes.h"
#include "theme.h"
#include "velmo/state.h"
#include "velmo/types.h"

namespace velmo::tui {

struct LogLine {
  enum class Kind { info, ticket, result, rejection, notice, diagnostic };
  Kind kind = Kind::info;
  std::string clock;  // local HH:MM:SS
  std::string text;   // printable already
};

/// The message log, newest last, at most kMaxLines.
class MessageLog {
 public:
  static constexpr std::size_t kMaxLines = 500;
  void add(LogLine::Kind kind, std::string text);
  const std::deque<LogLine>& lines() const { return lines_; }

 private:
  std::deque<LogLine> lines_;
};

/// The selection and scroll position of one pane.
struct PaneCursor {
  int selected = 0;
  int top = 0;
  /// The message log follows its newest line until the trader moves up.
  bool follow_end = true;
};

struct HelpDialog {
  int top = 0;
};
struct SearchDialog {
  std::string input;
  std::optional<std::string> asked;  // the query whose answer is awaited or shown
  std::vector<SymbolSuggest> results;
  int selected = 0;
  std::string note;
};
struct AccountsDialog {
  int selected = 0;
};
struct LocateDialog {
  std::string symbol;
  std::string input;  // the quantity being typed
  bool requested = false;
  /// Requests that existed when the dialog opened: an offer is a request not among them.
  std::vector<std::string> known_ids;
  std::optional<std::string> offer_id;
  std::string note;
};
/// A live account's order waiting for Enter.
struct TicketDialog {
  Plan plan;
  std::string source;
  std::string text;
};
using Dialog = std::variant<std::monostate, HelpDialog, SearchDialog, AccountsDialog, LocateDialog,
                            TicketDialog>;

/// retrying: waiting out the backoff, then connecting again.
enum class LinkPhase { connecting, connected, lost, retrying };

struct Model {
  AppState state;
  bool have_state = false;
  std::string broker;       // "ibkr" / "dxtrade", known from the configuration
  bool allow_live = false;  // [account] allow_live: live accounts may be traded
  LinkPhase phase = LinkPhase::connecting;
  std::chrono::steady_clock::time_point retry_at{};
  std::string link_notice;        // "TWS 1100: ..."
  bool broker_link_lost = false;  // TWS 1100 until 1101/1102: the gateway has no link to IB
  std::string silence;            // the local time of the last data while silent
  ThemeName theme = ThemeName::dark;

  /// What the account switched to has not sent yet (IB: its summary, positions, orders):
  /// said as loading, never as a confident empty list.
  std::set<PaneKind> loading;
  bool metrics_loading = false;

  std::optional<std::string> active;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> quote_received;
  std::map<std::string, Instrument> instruments;

  std::vector<PaneKind> panes;  // in Tab order
  std::size_t focus = 0;
  std::map<PaneKind, PaneCursor> cursors;

  MessageLog log;
  Dialog dialog;
  bool connected() const { return phase == LinkPhase::connected; }
  PaneKind focused() const { return panes.at(focus); }
};

/// Local wall-clock time, HH:MM:SS.
std::string local_clock(std::chrono::system_clock::time_point when);
std::string local_clock_now();

}  // namespace velmo::tui
