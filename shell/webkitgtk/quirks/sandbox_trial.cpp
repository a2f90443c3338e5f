// Quirk: one trial of the sandbox's launch before the first web process.
//
// Where: every start, for the machines where WebKitGTK's sandbox cannot start:
// bwrap or xdg-dbus-proxy missing at WebKit's fixed paths, bwrap refused its
// namespaces or mounts (containers, user namespaces turned off) or hanging,
// or an accessibility bus registered for the session (org.a11y.Bus, else the
// root window's AT_SPI_BUS) that does not answer and cannot be left out, or a
// user folder WebKit binds that bwrap cannot bind (a file named as the
// configuration, data or cache folder; a runtime folder of another user's,
// unwritable, or missing and impossible to make): bwrap ends at once, and the
// web process with it.
//
// Why: where the sandbox cannot start, no web process starts either: pages
// stay blank, or the bus proxy's failure ends the app. And the sandbox cannot
// be turned off once a web process runs. So WebKit's launch is tried first,
// bounded in time, and choose_sandbox decides from what it found. The launch
// runs while the web context is made (on the main thread: a trial on a thread
// of its own met WebKit's start in GLib's type registration and hung).
//
// Proven by: ChooseSandbox in tests/shell/sandbox_test.cpp, and each 'starts
// with its window' case of tests/e2e/sandbox.test.mjs.
//
// Remove when: WebKit falls back, or reports a sandbox that cannot start as a
// failed web process launch, on every supported release.
#include "webkitgtk/quirks/sandbox_trial.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webkitgtk/sandbox.hpp"

namespace shell::gtk {

namespace {

// WebKitGTK runs these fixed paths, not whatever PATH finds.
constexpr const char* launcher = "/usr/bin/bwrap";
constexpr const char* bus_proxy = "/usr/bin/xdg-dbus-proxy";

// A healthy trial takes some tens of milliseconds; past this the user would
// be waiting for a window that bwrap holds back.
constexpr guint trial_limit_ms = 3000;

// The accessibility bus WebKit asks the session bus for when no variable
// names one; failing that, the one registered on the display.
std::optional<std::string> registered_accessibility_bus() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session != nullptr) {
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        g_object_unref(session);
        if (reply != nullptr) {
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            std::string found = address != nullptr ? address : "";
            g_variant_unref(reply);
            return found;
        }
    }
    if (error != nullptr) g_error_free(error);

    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> found;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "AT_SPI_BUS", False), 0, 1024, False,
                           XA_STRING, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8) {
        found = std::string(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return found;
}

// The addresses WebKit will proxy into the sandbox.
std::vector<std::string> proxied_bus_addresses(std::optional<std::string> accessibility) {
    std::vector<std::string> addresses;
    for (const auto name : bus_variables) {
        if (const char* value = g_getenv(std::string(name).c_str()); value != nullptr)
            addresses.emplace_back(value);
    }
    if (accessibility) addresses.push_back(std::move(*accessibility));
    return addresses;
}

struct Trial {
    bool done = false;
    bool timed_out = false;
    bool ran = false;
    std::string failure;
};

}  // namespace

// bwrap launched around the proxy, its answer read on a context of its own.
struct SandboxTrial::Launch {
    GMainContext* context = g_main_context_new();
    GSubprocess* process = nullptr;
    GCancellable* cancel = nullptr;
    GSource* limit = nullptr;
    Trial trial;
};

namespace {

// The launch WebKit makes for its bus proxy, with the same namespaces, the
// same kinds of mount and each bus's folder bound, around a proxy that only
// prints its version; bounded in time from here. Nothing waits for it: its
// answer arrives while the web context starts (await_launch reads it).
std::unique_ptr<SandboxTrial::Launch> start_launch(const std::vector<std::string>& addresses) {
    std::vector<std::string> args{launcher,
                                  "--die-with-parent",
                                  "--unshare-uts",
                                  "--unshare-ipc",
                                  "--unshare-pid",
                                  "--unshare-net",
                                  "--ro-bind",
                                  "/",
                                  "/",
                                  "--dev",
                                  "/dev",
                                  "--proc",
                                  "/proc",
                                  "--tmpfs",
                                  "/tmp"};
    std::set<std::string> folders;
    for (const auto& address : addresses) {
        for (const auto& path : bus_socket_paths(address))
            folders.insert(std::filesystem::path(path).parent_path().string());
    }
    for (const auto& folder : folders) args.insert(args.end(), {"--bind", folder, folder});
    args.insert(args.end(), {"--", bus_proxy, "--version"});
    std::vector<const gchar*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    auto launch = std::make_unique<SandboxTrial::Launch>();
    Trial& trial = launch->trial;
    // The child's watch and the pipe's reads belong to this context.
    g_main_context_push_thread_default(launch->context);
    GSubprocessLauncher* spawner = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // A group of its own, so a hung launcher goes with everything it started.
    g_subprocess_launcher_set_child_setup(
        spawner, [](gpointer) { setpgid(0, 0); }, nullptr, nullptr);
    GError* error = nullptr;
    launch->process = g_subprocess_launcher_spawnv(spawner, argv.data(), &error);
    g_object_unref(spawner);
    if (launch->process == nullptr) {
        trial.failure = error != nullptr ? error->message : "cannot run bwrap";
        trial.done = true;
    } else {
        launch->cancel = g_cancellable_new();
        g_subprocess_communicate_utf8_async(
            launch->process, nullptr, launch->cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& t = *static_cast<Trial*>(data);
                gchar* err = nullptr;
                auto* sub = G_SUBPROCESS(source);
                if (g_subprocess_communicate_utf8_finish(sub, result, nullptr, &err, nullptr)) {
                    t.ran = g_subprocess_get_successful(sub);
                    if (!t.ran) t.failure = err != nullptr && *err != '\0' ? err : "bwrap failed";
                }
                g_free(err);
                t.done = true;
            },
            &trial);
        launch->limit = g_timeout_source_new(trial_limit_ms);
        g_source_set_callback(
            launch->limit,
            [](gpointer data) -> gboolean {
                static_cast<Trial*>(data)->timed_out = true;
                return G_SOURCE_REMOVE;
            },
            &trial, nullptr);
        g_source_attach(launch->limit, launch->context);
    }
    if (error != nullptr) g_error_free(error);
    g_main_context_pop_thread_default(launch->context);
    return launch;
}

// What the launch said: nothing when the proxy ran, else why not.
std::optional<std::string> await_launch(SandboxTrial::Launch& launch) {
    Trial& trial = launch.trial;
    g_main_context_push_thread_default(launch.context);
    while (!trial.done && !trial.timed_out) g_main_context_iteration(launch.context, TRUE);
    if (!trial.done) {
        if (const gchar* id = g_subprocess_get_identifier(launch.process); id != nullptr)
            ::kill(-static_cast<pid_t>(std::stoi(id)), SIGKILL);
        g_cancellable_cancel(launch.cancel);
        while (!trial.done) g_main_context_iteration(launch.context, TRUE);
        trial.ran = false;
        trial.failure = "no answer within " + std::to_string(trial_limit_ms / 1000) + " s";
    }
    g_main_context_pop_thread_default(launch.context);
    if (trial.ran) return std::nullopt;
    return trial.failure;
}

}  // namespace

SandboxTrial::~SandboxTrial() {
    if (!launch_) return;
    if (launch_->limit != nullptr) {
        g_source_destroy(launch_->limit);
        g_source_unref(launch_->limit);
    }
    if (launch_->cancel != nullptr) g_object_unref(launch_->cancel);
    if (launch_->process != nullptr) g_object_unref(launch_->process);
    g_main_context_unref(launch_->context);
}

std::unique_ptr<SandboxTrial> SandboxTrial::start() {
    std::unique_ptr<SandboxTrial> started(new SandboxTrial);
    SandboxProbe& probe = started->probe_;
    probe.launcher_found = access(launcher, X_OK) == 0;
    probe.bus_proxy_found = access(bus_proxy, X_OK) == 0;
    if (!probe.launcher_found || !probe.bus_proxy_found) return started;
    probe.unbindable_folder = unbindable_folder(
        [](std::string_view name) { return g_getenv(std::string(name).c_str()); }, folder_facts);
    if (probe.unbindable_folder) return started;
    std::optional<std::string> accessibility;
    if (g_getenv("AT_SPI_BUS_ADDRESS") == nullptr) {
        accessibility = registered_accessibility_bus();
        if (accessibility && !bus_address_answers(*accessibility, socket_answers)) {
            probe.dead_accessibility_bus = *accessibility;
            return started;
        }
    }
    started->launch_ = start_launch(proxied_bus_addresses(std::move(accessibility)));
    return started;
}

SandboxProbe SandboxTrial::finish() {
    if (launch_) probe_.launcher_failure = await_launch(*launch_);
    return probe_;
}

}  // namespace shell::gtk
