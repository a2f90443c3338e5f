#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "gtk/backend.hpp"
#include "gtk/main_thread.hpp"
#include "linux/trace.hpp"
#include "shell/startup.hpp"
#include "webkitgtk/quirks/engine_restart.hpp"
#include "webkitgtk/quirks/sandbox_trial.hpp"
#include "webkitgtk/quirks/stale_bus_variables.hpp"
#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

namespace {

// Holds no thread until mark_main_thread runs, so on_main_thread is false before that. It is a
// plain variable and has to be set before other threads read it.
std::thread::id main_thread_id;

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

GtkApp::GtkApp(Config config, WindowEventListener listener)
    : config_(std::move(config)),
      window_listener_(std::move(listener)),
      origin_(page_origin(config_) + "/") {}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowOptions& options) {
    return run_on_main([this, &options]() -> Result<std::shared_ptr<Window>> {
        trace::mark("create", options.label);
        if (context_ == nullptr) return fail(ErrorKind::platform, "the shell is not running");
        if (get_window(options.label)) {
            return fail(ErrorKind::invalid, "a window labelled '" + options.label + "' already exists");
        }
        // Test builds only: lets the end-to-end suites see how the app copes
        // with a window that cannot be made.
        if (config_.automation) {
            const char* refused = std::getenv("OV_TEST_FAIL_WINDOW");
            if (refused != nullptr && options.label == refused) {
                return fail(ErrorKind::platform, "refused by OV_TEST_FAIL_WINDOW (test build)");
            }
        }
        auto created = WebWindow::create(*this, options);
        if (!created) return std::unexpected(created.error());
        recover_web_process(**created);
        {
            std::lock_guard lock(windows_mutex_);
            windows_.push_back(*created);
        }
        return std::shared_ptr<Window>(*created);
    });
}

ListenerId GtkApp::listen_any(std::string name, EventHandler handler) {
    return bus_.listen(std::move(name), std::move(handler));
}

void GtkApp::unlisten(ListenerId id) { bus_.unlisten(id); }

void GtkApp::deliver_to_pages(std::optional<std::string_view> label, std::string_view name,
                              std::string_view payload) {
    std::vector<std::shared_ptr<WebWindow>> targets;
    {
        std::lock_guard lock(windows_mutex_);
        for (const auto& window : windows_) {
            if (!label || window->label() == *label) targets.push_back(window);
        }
    }
    for (const auto& window : targets) window->deliver_to_page(name, payload);
}

Result<void> GtkApp::emit_to(std::string_view label, std::string_view name, std::string_view json_payload) {
    if (name.empty()) return fail(ErrorKind::invalid, "an event needs a name");
    std::string payload = json_payload.empty() ? "null" : std::string(json_payload);
    if (!nlohmann::json::accept(payload)) return fail(ErrorKind::invalid, "event payload is not JSON");
    bus_.deliver(Event{std::string(name), payload, ""});
    run_on_main([&] { deliver_to_pages(label, name, payload); });
    return {};
}

Result<std::filesystem::path> GtkApp::app_config_dir() {
    const char* base = g_get_user_config_dir();
    if (base == nullptr || *base == '\0')
        return fail(ErrorKind::not_found, "no user configuration directory");
    return std::filesystem::path(base) / config_.identity.identifier;
}

Result<std::filesystem::path> GtkApp::app_local_data_dir() {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return fail(ErrorKind::not_found, "no user data directory");
    return std::filesystem::path(base) / config_.identity.identifier;
}

void GtkApp::exit(int status) {
    // The first request decides the status.
    bool expected = false;
    // After exit(3), the exit(0) that window_gone makes for the last window leaves the status at
    // 3.
    if (exit_requested_.compare_exchange_strong(expected, true)) exit_status_.store(status);
    // While the loop runs, a call on the main thread returns to its caller, and the process ends
    // once control is back in run_loop. Without a running loop there is nothing to quit, so the
    // process ends right here.
    if (loop_running_.load() && loop_ != nullptr) {
        g_main_loop_quit(loop_);
        // The main thread leaves the loop and ends the process; a worker just
        // waits here so that it does nothing more meanwhile.
        if (!on_main_thread()) {
            for (;;) pause();
        }
        return;
    }
    std::fflush(nullptr);
    _exit(exit_status_.load());
}

void GtkApp::window_event(Window& window, const WindowEvent& event) {
    if (window_listener_) window_listener_(window, event);
}

void GtkApp::window_gone(WebWindow& window) {
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        // Compares addresses, as the caller passes a plain reference. This may drop the last
        // owner, so window must not be used afterwards.
        std::erase_if(windows_, [&](const auto& held) { return held.get() == &window; });
        last = windows_.empty();
    }
    // The default when nobody asked for an exit: the last window ends the app.
    if (last) exit(0);
}

WebKitWebView* GtkApp::automation_view() {
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_) {
        if (window->alive()) return window->view();
    }
    return nullptr;
}

WebKitWebView* GtkApp::process_peer() {
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_) {
        if (window->alive() && window->view() != nullptr) return window->view();
    }
    return nullptr;
}

Result<void> GtkApp::start_engine(std::unique_ptr<SandboxTrial> sandbox_trial) {
    auto data_dir = app_local_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    const std::string base = (*data_dir / "webview" / "data").string();
    const std::string cache = (*data_dir / "webview" / "cache").string();

    // One data manager for every view: both windows share storage.
    WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (context_ == nullptr) return fail(ErrorKind::platform, "cannot create the web context");
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    trace::mark("web-context");

    choose_web_sandbox(*this, std::move(sandbox_trial));
    register_asset_scheme(*this);
    contain_context(*this);
    if (config_.automation) enable_automation(*this);
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
}

void GtkApp::create_startup_windows() {
    // Windows made from other threads meanwhile (the circle's) load at once:
    // their pages share the first window's web process, so a later start
    // would only queue them behind that page's work.
    if (auto created = shell::create_startup_windows(*this); !created) {
        std::cerr << startup_failure_line(created.error()) << std::endl;
        std::abort();
    }
}

void GtkApp::run_loop() {
    // loop_running_ is set from inside the loop because a g_main_loop_quit made before
    // g_main_loop_run is lost. The raised priority keeps this callback from waiting behind
    // ordinary events, as a usual idle source would.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkApp*>(data);
            self->loop_running_.store(true);
            self->create_startup_windows();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_);
    // Worker threads keep running: no destructors, no atexit handlers.
    std::fflush(nullptr);
    _exit(exit_status_.load());
}

}  // namespace shell::gtk

namespace shell {

Error Builder::run(Config config) && {
    // The host built its context before it handed over.
    trace::mark("context");
    // The base-directory rules ignore a relative folder; GLib would use it
    // relative to wherever the app was started, and caches what it finds.
    for (const auto name : relative_folder_variables(
             [](std::string_view variable) { return g_getenv(std::string(variable).c_str()); }))
        g_unsetenv(std::string(name).c_str());
    gtk::restart_on_engine_abort();
    // The shipped app opens no inspector port; test builds keep it, since
    // WebKitWebDriver reaches the pages through it.
    if (!config.automation) {
        for (const auto name : inspector_variables) g_unsetenv(std::string(name).c_str());
    }
    gtk::drop_stale_bus_variables();
    // The pages are a small UI that JavaScriptCore's interpreter runs without
    // a visible delay. Without its JIT each process that runs script holds
    // some 10 MiB less, and none maps memory it may both write and execute.
    // The web processes inherit it; one already set (a developer's trial) stays.
    g_setenv("JSC_useJIT", "0", FALSE);
    trace::mark("bus-checks");
    // Several threads keep their own X connections (the key reader).
    XInitThreads();
    gtk::mark_main_thread();
    if (!g_get_prgname() && !config.identity.package_name.empty())
        g_set_prgname(config.identity.package_name.c_str());
    if (!config.identity.product_name.empty()) g_set_application_name(config.identity.product_name.c_str());

    if (config.identity.package_name.empty())
        return Error{ErrorKind::invalid, "the identity has no package name"};
    if (!config.serve) return Error{ErrorKind::invalid, "the configuration has no asset server"};
    // The backend speaks X11 (input shapes, keep-above, the key reader).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{ErrorKind::platform, "cannot open the display (is DISPLAY set?)"};
    }
    trace::mark("gtk-init");
    auto sandbox_trial = gtk::start_web_sandbox_trial();

    // Lives until the process ends; threads may hold references to it.
    auto* app = new gtk::GtkApp(std::move(config), std::move(window_listener_));
    if (auto started = app->start_engine(std::move(sandbox_trial)); !started) return started.error();

    if (auto set_up = set_up_plugins(plugins_, *app); !set_up) return set_up.error();
    trace::mark("plugins");
    app->run_loop();
}

}  // namespace shell
