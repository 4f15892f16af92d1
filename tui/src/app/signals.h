#pragma once
/// The program's signals while the screen runs: SIGINT, SIGTERM and SIGHUP ask the loop to end
/// (it restores the terminal and exits 0); a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
/// SIGABRT) restores the terminal from the handler and is raised again, so the program still
/// dies of it. SIGWINCH is left to ncurses (KEY_RESIZE).

#include <atomic>

namespace velmo::tui {

/// Installs the handlers; `wake_fd` is written to (one eventfd write, async-signal-safe) so
/// that the loop's wait returns whichever thread took the signal.
void catch_signals(int wake_fd);

/// Set once a stop signal came.
bool stop_signalled();

/// Whether the fatal-signal handler should call endwin (only while ncurses owns the screen).
void set_screen_active(bool active);

}  // namespace velmo::tui
