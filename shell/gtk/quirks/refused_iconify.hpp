#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

// Undoes an iconify of a window that cannot be minimized (see
// refused_iconify.cpp); true when it did, and the state change is not reported.
bool undo_refused_iconify(GtkWidget* window, const GdkEventWindowState& event, bool minimizable);

}  // namespace shell::gtk
