#include "shell/sandbox.hpp"

#include <unistd.h>

#include <iostream>

#include "backend.hpp"

namespace shell::gtk {

namespace {

// WebKitGTK runs these fixed paths, not whatever PATH finds.
constexpr const char* launcher = "/usr/bin/bwrap";
constexpr const char* bus_proxy = "/usr/bin/xdg-dbus-proxy";

SandboxProbe probe_sandbox() {
    SandboxProbe probe;
    probe.launcher_found = access(launcher, X_OK) == 0;
    probe.bus_proxy_found = access(bus_proxy, X_OK) == 0;
    if (!probe.launcher_found) return probe;
    // The namespaces WebKit asks for, around a program that does nothing:
    // where they cannot be made (no user namespaces, a locked-down
    // container) this fails as the web process would.
    const char* argv[] = {launcher,    "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                          "/bin/true", nullptr};
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                     nullptr, nullptr, &err, &status, &error);
    if (!spawned) {
        probe.launcher_failure = error != nullptr ? error->message : "cannot run bwrap";
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        probe.launcher_failure = err != nullptr && *err != '\0' ? err : "bwrap failed";
    }
    if (error != nullptr) g_error_free(error);
    g_free(err);
    return probe;
}

}  // namespace

void choose_web_sandbox(GtkApp& app) {
    const SandboxChoice choice = choose_sandbox(probe_sandbox(), app.config().identity.package_name);
    if (!choice.enabled) std::cerr << choice.warning << std::endl;
    webkit_web_context_set_sandbox_enabled(app.web_context(), choice.enabled ? TRUE : FALSE);
}

}  // namespace shell::gtk
