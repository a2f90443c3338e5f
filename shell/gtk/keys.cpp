// The key reader of a session: the X11 reader alone under X11; in a Wayland
// session also the desktop's global-shortcuts portal and the companion GNOME
// Shell extension (linux/).
#include "x11/keys.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gtk/backend.hpp"
#include "linux/chord_sources.hpp"
#include "linux/portal_shortcuts.hpp"
#include "linux/shell_extension.hpp"

namespace shell::gtk {

namespace {

// A Wayland session gives X11 clients raw keys only while an X11 window has
// the keyboard, so there the chord is also taken from the global-shortcuts
// portal, which tells when its shortcut is pressed and released, and from
// the companion GNOME Shell extension, which does the same where GNOME has no
// such portal (43 to 47). The X11 reader stays: it hears Alt + Super whenever
// neither does. Once both have answered, one line says where the chord is
// heard if not everywhere, and what would make it so.
class SessionKeyReader final : public KeyReader {
public:
    SessionKeyReader(std::unique_ptr<x11::X11KeyReader> x11, GDBusConnection* bus,
                     const std::string& extension)
        : x11_(std::move(x11)), context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        portal_.emplace(bus, [this](std::string_view reason) { portal_reason_ = reason; });
        if (!extension.empty()) extension_.emplace(bus, extension);
        extension_uuid_ = extension;
        GSource* source = g_unix_fd_source_new(x11_->fd(), G_IO_IN);
        GUnixFDSourceFunc keep = [](int, GIOCondition, gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
        g_source_set_callback(source, G_SOURCE_FUNC(keep), nullptr, nullptr);
        g_source_attach(source, context_);
        x_source_ = source;
    }
    ~SessionKeyReader() override {
        extension_.reset();
        portal_.reset();
        g_source_destroy(x_source_);
        g_source_unref(x_source_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    SessionKeyReader(const SessionKeyReader&) = delete;
    SessionKeyReader& operator=(const SessionKeyReader&) = delete;

    Result<HeldKeys> read() override {
        // The X connection's events are taken here, before the keyboard is
        // read, so its readable socket cannot keep the context turning.
        if (x11_->reports_keys()) (void)x11_->drain();
        for (int turn = 0; turn < 64 && g_main_context_iteration(context_, FALSE); ++turn) {
        }
        (void)take_changes();
        auto keys = x11_->read();
        if (portal_->held() || (extension_ && extension_->held())) return HeldKeys{true, true};
        return keys;
    }

    // The portal's and the extension's signals can always wake it, X11 raw keys or not.
    [[nodiscard]] bool reports_keys() const override { return true; }

    Result<void> wait_for_key() override {
        for (;;) {
            const bool moved = x11_->reports_keys() && x11_->drain();
            if (take_changes() || moved) return {};
            // One blocking turn: the X connection became readable or a
            // bus message was dispatched.
            g_main_context_iteration(context_, TRUE);
        }
    }

private:
    // Whether a source's chord changed; says the start-up line once it is known.
    bool take_changes() {
        const bool portal = portal_->take_change();
        const bool extension = extension_ && extension_->take_change();
        if (!told_) {
            const auto outcome = !portal_reason_.empty()                            ? PortalOutcome::refused
                                 : portal_->stage() == PortalShortcut::Stage::bound ? PortalOutcome::granted
                                                                                    : PortalOutcome::pending;
            const auto state = extension_ ? extension_->state() : ExtensionState::no_shell;
            if (auto line = chord_notice(outcome, portal_reason_, state, extension_uuid_)) {
                told_ = true;
                if (!line->empty()) std::fputs((*line + "\n").c_str(), stderr);
            }
        }
        return portal || extension;
    }

    std::unique_ptr<x11::X11KeyReader> x11_;
    GMainContext* context_;
    GSource* x_source_ = nullptr;
    std::optional<PortalShortcut> portal_;
    std::optional<ShellExtensionChord> extension_;
    std::string extension_uuid_;
    std::string portal_reason_;
    bool told_ = false;
};

// Wayland sessions say so; under X11 the raw keys already hear everything and
// the portal is never asked.
bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') || g_strcmp0(type, "wayland") == 0;
}

}  // namespace

Result<std::unique_ptr<KeyReader>> GtkApp::open_key_reader() {
    // The reader's thread, named so it can be told apart in /proc.
    pthread_setname_np(pthread_self(), "key-reader");
    auto x11 = x11::X11KeyReader::open();
    if (!x11) return std::unexpected(x11.error());
    if (!wayland_session()) return std::unique_ptr<KeyReader>(std::move(*x11));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fputs(("keys: no session bus (" + std::string(error->message) +
                    "); Alt + Super is heard only while an X11 window has the focus\n")
                       .c_str(),
                   stderr);
        g_error_free(error);
        return std::unique_ptr<KeyReader>(std::move(*x11));
    }
    (*x11)->take_modifiers();
    auto reader = std::make_unique<SessionKeyReader>(std::move(*x11), bus, config_.identity.shell_extension);
    g_object_unref(bus);
    return std::unique_ptr<KeyReader>(std::move(reader));
}

}  // namespace shell::gtk
