#include "gtk/backend.hpp"

namespace shell::gtk {

namespace {

// A driver asking for a browsing context gets the first open window's view:
// the app's windows are the contexts under test, it never opens new ones.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkApp*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config().identity.package_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    if (std::sscanf(app->config().identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1) {
        webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

void enable_automation(GtkApp& app) {
    webkit_web_context_set_automation_allowed(app.web_context(), TRUE);
    g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace shell::gtk
