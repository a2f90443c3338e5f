// A window whose web process ends (crash, out-of-memory kill) would keep its
// last frame and answer nothing. Its page is loaded again, which starts a
// new process; a process that keeps dying is restarted with growing pauses.
#include <cstdio>
#include <memory>
#include <string>

#include "gtk/backend.hpp"
#include "shell/recovery.hpp"

namespace shell::gtk {

namespace {

struct Recovery {
    std::weak_ptr<WebWindow> window;
    std::string label;
    RestartPolicy policy;
    guint pending = 0;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated by the application";
    }
    return "ended for an unknown reason";
}

void reload(Recovery& recovery) {
    auto window = recovery.window.lock();
    // A reload of a page from the app's scheme runs in a new web process.
    if (window && window->alive() && window->view() != nullptr) webkit_web_view_reload(window->view());
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& recovery = *static_cast<Recovery*>(data);
    const auto wait = recovery.policy.on_end(RestartPolicy::Clock::now());
    std::string line = "shell: the web process of window '" + recovery.label + "' " + reason_text(reason);
    if (wait.count() == 0) {
        line += "; reloading its page\n";
    } else {
        line += "; " + std::to_string(recovery.policy.recent()) +
                " ends within a minute, reloading its page in " + std::to_string(wait.count()) + " ms\n";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);

    if (recovery.pending != 0) g_source_remove(recovery.pending);
    recovery.pending = 0;
    if (wait.count() == 0) {
        reload(recovery);
        return;
    }
    recovery.pending = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer raw) -> gboolean {
            auto& waiting = *static_cast<Recovery*>(raw);
            waiting.pending = 0;
            reload(waiting);
            return G_SOURCE_REMOVE;
        },
        &recovery, nullptr);
}

}  // namespace

void recover_web_process(WebWindow& window) {
    WebKitWebView* view = window.view();
    if (view == nullptr) return;
    auto* recovery = new Recovery{window.weak_from_this(), window.label(), {}, 0};
    // Lives as long as the view; a pending reload goes with it.
    g_object_set_data_full(G_OBJECT(view), "ov-web-process-recovery", recovery, [](gpointer raw) {
        auto* done = static_cast<Recovery*>(raw);
        if (done->pending != 0) g_source_remove(done->pending);
        delete done;
    });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), recovery);
}

}  // namespace shell::gtk
