// Quirk: coming back to the window, a screen reader reads the page's focused
// control.
//
// Where: every window, WebKitGTK 2.50 on GTK 3, with an AT-SPI client (Orca).
//
// Why: as the window is activated again, GTK reports the focus on the view's
// own accessible, an empty socket that holds the page's tree and has no name
// or state: Orca reads it as "grayed". The page's control kept its focus all
// along, so it reports nothing. The view's accessible is marked redundant,
// which GTK reports no focus for, and on each activation the page's focused
// control is blurred and focused again from an isolated world, so it reports
// the focus itself; its focus ring is kept as it was.
//
// Proven by: tests/e2e/screenreader.test.mjs (Alt+Tab back reads the control
// that had the focus) and tests/e2e/focus.test.mjs (the focus state returns).
//
// Remove when: WebKitGTK reports the page's focused element when its window
// is activated, so those suites pass without it.
#include "gtk/quirks/focus_return.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

namespace {

constexpr const char* refocus = R"js((() => {
  const active = document.activeElement;
  if (!active || active === document.body || active === document.documentElement) return;
  const ring = active.matches(':focus-visible');
  active.blur();
  active.focus({ preventScroll: true, focusVisible: ring });
})();)js";

struct Return {
    GtkWidget* view = nullptr;
    std::string world;
};

gboolean refocus_page(gpointer data) {
    auto* ret = static_cast<Return*>(data);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ret->view), refocus, -1, ret->world.c_str(), nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ret = static_cast<Return*>(data);
    // After WebKit has told the page that its window is active again.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, refocus_page,
                    new Return{GTK_WIDGET(g_object_ref(ret->view)), ret->world}, [](gpointer copy) {
                        auto* done = static_cast<Return*>(copy);
                        g_object_unref(done->view);
                        delete done;
                    });
    return FALSE;
}

}  // namespace

void announce_focus_on_return(GtkWidget* window, GtkWidget* view, const char* world) {
    atk_object_set_role(gtk_widget_get_accessible(view), ATK_ROLE_REDUNDANT_OBJECT);
    g_signal_connect_data(
        window, "focus-in-event", G_CALLBACK(on_focus_in), new Return{view, world},
        [](gpointer data, GClosure*) { delete static_cast<Return*>(data); }, G_CONNECT_AFTER);
}

}  // namespace shell::gtk
