#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

// When `window` comes back to the foreground, assistive technology hears the
// control that has the focus in `view`'s page, not the view itself (see
// focus_return.cpp). `world` is the isolated script world to act from. Once,
// as the view is added.
void announce_focus_on_return(GtkWidget* window, GtkWidget* view, const char* world);

}  // namespace shell::gtk
