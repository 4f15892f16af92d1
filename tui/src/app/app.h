#pragma once
/// The terminal's loop: keys from the keyboard, news from the link and the lookups, messages
/// from the desk, all handled on the screen's thread; the state changes at once and the screen
/// is drawn at the next refresh tick.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desk/desk.h"
#include "desk/hotkeys.h"
#include "errands.h"
#include "inbox.h"
#include "link.h"
#include "model.h"
#include "velmo/config.h"

namespace velmo::tui {

struct AppSettings {
  Config config;
  std::vector<Hotkey> hotkeys;
  ThemeChoice theme;
  LinkOptions link;
  /// Where the desk's audit log goes (audit_log_path of the [trading] table).
  std::expected<std::filesystem::path, std::string> audit_path =
      std::unexpected(std::string("no audit log"));
};

class App {
 public:
  App(AppSettings settings, std::shared_ptr<Inbox> inbox);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Runs the screen until q, Ctrl-C or a stop signal; `connect` is the link's connector.
  /// The exit status: 0, or 1 when the connection failed for good (the message in
  /// `failure`, printed by the caller once the terminal is restored).
  int run(cli::Connector connect);
  const std::optional<std::string>& failure() const { return failure_; }
  /// Whether the link's and the lookups' threads ended when the run did (one held up in a
  /// connect or a call past the bound is left running).
  bool threads_ended() const { return threads_ended_; }

  // The pieces the loop is made of, for tests that drive them without a terminal.
  void apply(News news);
  void press(const Key& key);
  /// Moves the desk's messages into the log.
  void collect_desk_messages();
  Model& model() { return model_; }
  bool quitting() const { return quit_; }

 private:
  void apply_event(BrokerEvent event);
  void link_up(LinkUp up);
  void set_active(const std::string& symbol);
  void press_screen_key(const Key& key);
  void press_in_dialog(const Key& key);
  void move_selection(int by);
  void enter_on_row();
  void cancel_selected();
  void open_locate();
  /// What a hotkey does: the plan priced from the state, then the desk (a paper account sends
  /// at once; a live one opens the ticket that waits for Enter).
  void dispatch_hotkey(const Hotkey& hotkey);
  void log(LogLine::Kind kind, std::string text);

  AppSettings settings_;
  std::shared_ptr<Inbox> inbox_;
  Model model_;
  std::shared_ptr<BrokerHandle> handle_;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<Errands> errands_;
  std::optional<std::string> failure_;
  bool quit_ = false;
  bool dirty_ = true;
  bool ever_connected_ = false;
  bool threads_ended_ = true;
  /// The orders whose fill the message log said (a broker may report a fill more than once).
  std::set<std::string> said_filled_;
};

}  // namespace velmo::tui
