// Quirk: an iconify of a window that cannot be minimized is undone.
//
// Where: window managers that ignore the allowed actions (GDK_FUNC_MINIMIZE
// left out) and iconify the window anyway, from a menu entry or a client's
// request: openbox offers minimize whatever the window's functions say.
//
// Why: nothing would bring it back.
//
// Proven by: CircleWindow.CannotBeMinimized in tests/shell/backend_test.cpp and
// 'the circle cannot be minimized' in tests/e2e/circle.test.mjs.
//
// Remove when: no supported window manager iconifies a window without the
// minimize function.
#include "gtk/quirks/refused_iconify.hpp"

namespace shell::gtk {

bool undo_refused_iconify(GtkWidget* window, const GdkEventWindowState& event, bool minimizable) {
    if (minimizable || (event.new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) return false;
    gtk_window_deiconify(GTK_WINDOW(window));
    return true;
}

}  // namespace shell::gtk
