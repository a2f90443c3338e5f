#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

// Keeps the keyboard focus inside `view`, the only child of `window`: Tab past
// the page's last control goes round to its first, Shift+Tab before its first
// to its last (see page_focus_wrap.cpp). Once, as the view is added.
void keep_focus_in_page(GtkWidget* window, GtkWidget* view);

}  // namespace shell::gtk
