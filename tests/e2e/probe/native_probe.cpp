// A native Wayland window for the end-to-end suites: what a user's own
// Wayland app under the circle would hear. Maximized, so it lies under the
// circle's spot. Run with GDK_BACKEND=wayland. Prints "mapped" once shown,
// then "enter", "leave", "press" and "release" as the pointer comes and goes
// and the left button goes down and up over it, and "focus-in" and
// "focus-out" as the keyboard comes and goes.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    say("mapped");
    return FALSE;
}

gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer) {
    // Crossings into and out of the window itself, not between its parts.
    if (event->detail != GDK_NOTIFY_INFERIOR) say(event->type == GDK_ENTER_NOTIFY ? "enter" : "leave");
    return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) say("press");
    if (event->button == 1 && event->type == GDK_BUTTON_RELEASE) say("release");
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
    say(event->in != 0 ? "focus-in" : "focus-out");
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "native-probe");
    gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_crossing), nullptr);
    g_signal_connect(window, "leave-notify-event", G_CALLBACK(on_crossing), nullptr);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window, "button-release-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
