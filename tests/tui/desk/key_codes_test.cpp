// The function keys' codes the desk mirrors are ncurses' own. Checked when this file compiles;
// <curses.h> comes last, after everything its macros could break.
#include <curses.h>

#include "desk/chord.h"

namespace velmo::tui {

static_assert(key_codes::down == KEY_DOWN);
static_assert(key_codes::up == KEY_UP);
static_assert(key_codes::left == KEY_LEFT);
static_assert(key_codes::right == KEY_RIGHT);
static_assert(key_codes::enter == KEY_ENTER);
static_assert(key_codes::back_tab == KEY_BTAB);
static_assert(key_codes::f(1) == KEY_F(1));
static_assert(key_codes::f(12) == KEY_F(12));

}  // namespace velmo::tui
