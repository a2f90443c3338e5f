// Quirk: the page's style follows the desktop's reduced motion while it runs.
//
// Where: every view, WebKitGTK 2.50 on GTK 3, when the desktop switches its
// animations (XSETTINGS Gtk/EnableAnimations, gtk-enable-animations).
//
// Why: WebKit hands the new value to the page, where matchMedia reports it at
// once, but the style resolver keeps the one it started with: every
// @media (prefers-reduced-motion) rule, even one in a sheet added later, is
// matched against the old value until the page is loaded again, so panels
// keep gliding after the user turned motion off. A change of the view's
// user style sheets rebuilds the resolver; adding an empty one and taking it
// away again is such a change and nothing else.
//
// Proven by: tests/e2e/motion.test.mjs (the panels' transition, read from the
// page, follows the setting switched both ways while the app runs).
//
// Remove when: WebKitGTK rebuilds the page's style when the setting changes,
// so that suite passes without it.
#include "webkitgtk/quirks/live_reduced_motion.hpp"

namespace shell::gtk {

namespace {

// Runs after the setting's other handlers, WebKit's among them, which pass
// the new value on to the page.
void on_animations_changed(GtkSettings*, GParamSpec*, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserStyleSheet* nothing = webkit_user_style_sheet_new(
        "", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, nothing);
    webkit_user_content_manager_remove_style_sheet(content, nothing);
    webkit_user_style_sheet_unref(nothing);
}

}  // namespace

void follow_reduced_motion(WebKitWebView* view) {
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-enable-animations",
                            G_CALLBACK(on_animations_changed), view, G_CONNECT_AFTER);
}

}  // namespace shell::gtk
