// Quirk: a synthetic button release before gtk_window_begin_move_drag.
//
// Where: a managed window dragged by its page (start_dragging), under any X11
// window manager: the manager takes the pointer for the move.
//
// Why: the view never sees the release of the press that started the move,
// and WebKit then drops the press of the next click. Handing it the release
// first leaves it clean; the page sees a pointerup as the move starts.
//
// Proven by: Windows.PressOnADragRegionMovesTheWindowButNotOnItsChild in
// tests/shell/backend_test.cpp (the click after a drag reaches the page).
//
// Remove when: WebKitGTK forgets a press whose pointer grab was taken, so
// that test passes without it.
#include "gtk/quirks/move_drag_release.hpp"

namespace shell::gtk {

void release_press_in_view(GtkWidget* view, GdkDevice* pointer, guint32 time) {
    GdkWindow* target = view != nullptr ? gtk_widget_get_window(view) : nullptr;
    if (target == nullptr) return;
    gdouble x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position_double(target, pointer, &x, &y, &mask);
    gint origin_x = 0, origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);

    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(target));
    release->button.send_event = TRUE;
    release->button.time = time;
    release->button.x = x;
    release->button.y = y;
    release->button.x_root = origin_x + x;
    release->button.y_root = origin_y + y;
    release->button.state = static_cast<guint>(mask) | GDK_BUTTON1_MASK;
    release->button.button = 1;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(view, release);
    gdk_event_free(release);
}

}  // namespace shell::gtk
