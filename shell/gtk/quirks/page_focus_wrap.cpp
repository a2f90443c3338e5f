// Quirk: Tab never leaves the page for the window.
//
// Where: every window, WebKitGTK 2.50 on GTK 3.
//
// Why: past the page's last control (or before its first) WebKit clears the
// page's focus and hands the focus to the toplevel. The window has no other
// widget, so GTK takes the focus off the view and gives it back: one stop
// where nothing in the page has the focus, read by a screen reader as a
// nameless, greyed widget, and no focus ring anywhere. The window's "focus"
// step is refused instead, and the view gets the same Tab again: with no
// focused element the page goes to its first control (its last backwards),
// in its own order, as a key press, so the ring shows.
//
// Proven by: tests/e2e/focus.test.mjs (Tab and Shift+Tab cycles through
// AT-SPI never land outside the page's controls).
//
// Remove when: WebKitGTK wraps the focus inside a view that is its window's
// only focusable child, so that suite passes without it.
#include "gtk/quirks/page_focus_wrap.hpp"

#include <initializer_list>

namespace shell::gtk {

namespace {

struct FocusWrap {
    GtkWidget* view = nullptr;
    // One Tab sent per key the user pressed: WebKit also hands back the key
    // that left the page (same time stamp) as unhandled, and a page with
    // nothing to focus hands back the Tab we sent; neither sends another.
    bool resent = false;
    guint32 last_key = 0;
};

void send_tab(GtkWidget* view, bool backward) {
    GdkWindow* target = gtk_widget_get_window(view);
    if (target == nullptr) return;
    GdkDisplay* display = gdk_window_get_display(target);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
    const guint keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    guint16 keycode = 0;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) &&
        count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = gtk_get_current_event_time();
        event->key.state = backward ? GDK_SHIFT_MASK : 0;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
        gtk_widget_event(view, event);
        gdk_event_free(event);
    }
}

gboolean on_window_focus(GtkWidget* window, GtkDirectionType direction, gpointer data) {
    auto* wrap = static_cast<FocusWrap*>(data);
    const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    if (!tab || gtk_window_get_focus(GTK_WINDOW(window)) != wrap->view) return FALSE;
    if (!wrap->resent) {
        wrap->resent = true;
        send_tab(wrap->view, direction == GTK_DIR_TAB_BACKWARD);
    }
    return TRUE;
}

gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* wrap = static_cast<FocusWrap*>(data);
    if (event->send_event == FALSE && event->time != wrap->last_key) {
        wrap->last_key = event->time;
        wrap->resent = false;
    }
    return FALSE;
}

}  // namespace

void keep_focus_in_page(GtkWidget* window, GtkWidget* view) {
    auto* wrap = new FocusWrap{view};
    g_signal_connect_data(
        window, "focus", G_CALLBACK(on_window_focus), wrap,
        [](gpointer data, GClosure*) { delete static_cast<FocusWrap*>(data); }, G_CONNECT_DEFAULT);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), wrap);
    // The view holds the focus from the start, so the window never has a
    // focus of its own to announce.
    gtk_widget_grab_focus(view);
}

}  // namespace shell::gtk
