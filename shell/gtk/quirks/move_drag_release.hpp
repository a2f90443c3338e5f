#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

// Hands `view` the release of the press that starts a window manager's move
// (see move_drag_release.cpp). Just before gtk_window_begin_move_drag.
void release_press_in_view(GtkWidget* view, GdkDevice* pointer, guint32 time);

}  // namespace shell::gtk
