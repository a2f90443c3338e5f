#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/backend.hpp"
#include "linux/chord_sources.hpp"
#include "linux/portal_shortcuts.hpp"
#include "linux/shell_extension.hpp"
#include "x11/quirks/mutter_modifier_bits.hpp"

namespace shell::gtk {

namespace {

// Reads the whole keyboard with XQueryKeymap on a connection of its own, so
// it works whatever window has the focus and never touches GDK's connection.
// With X Input 2 it also hears every key press and release on the screen as
// raw events on the root window, so its thread can sleep until a key moves.
class X11KeyReader final : public KeyReader {
public:
    explicit X11KeyReader(Display* display) : display_(display) {
        raw_keys_ = select_raw_keys();
        // Layout switches and new keyboards arrive as XKB notifications; Xlib
        // also turns them into core MappingNotify events.
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display_, &opcode, &xkb_event_, &error, &major, &minor)) {
            const unsigned int mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display_, XkbUseCoreKbd, mask, mask);
        } else {
            xkb_event_ = -1;
        }
        load_keycodes();
    }
    ~X11KeyReader() override { XCloseDisplay(display_); }
    X11KeyReader(const X11KeyReader&) = delete;
    X11KeyReader& operator=(const X11KeyReader&) = delete;

    Result<HeldKeys> read() override {
        std::array<char, 32> keys{};
        if (XQueryKeymap(display_, keys.data()) == 0)
            return fail(ErrorKind::platform, "cannot read the keyboard");
        auto held = [&](const std::vector<int>& codes) {
            for (const int code : codes) {
                if ((static_cast<unsigned char>(keys[static_cast<std::size_t>(code / 8)]) >> (code % 8)) & 1U)
                    return true;
            }
            return false;
        };
        const HeldKeys bits = modifier_bits_.read(display_, held);
        return HeldKeys{held(alt_) || bits.alt, held(super_) || bits.super};
    }

    [[nodiscard]] bool reports_keys() const override { return raw_keys_; }

    // In a Wayland session (x11/quirks/mutter_modifier_bits.cpp).
    void take_modifiers() {
        if (xkb_event_ < 0) return;
        modifier_bits_.take(display_);
    }

    Result<void> wait_for_key() override {
        if (!raw_keys_) return fail(ErrorKind::platform, "the X server reports no raw key events");
        for (;;) {
            if (drain()) return {};
            pollfd fd{this->fd(), POLLIN, 0};
            if (poll(&fd, 1, -1) < 0 && errno != EINTR)
                return fail(ErrorKind::platform, "cannot wait for the keyboard");
        }
    }

    // Takes every queued event; whether a key or the key map moved. XPending
    // reads what the socket holds, so a wait on fd() after it only sleeps
    // when nothing is queued.
    bool drain() {
        bool woke = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            woke = take(event) || woke;
        }
        return woke;
    }

    [[nodiscard]] int fd() const { return ConnectionNumber(display_); }

private:
    bool select_raw_keys() {
        int event = 0, error = 0;
        if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error)) return false;
        int major = 2, minor = 0;
        if (XIQueryVersion(display_, &major, &minor) != Success || major < 2) return false;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XSync(display_, False);
        return true;
    }

    // Whether the event says a key or the key map moved.
    bool take(XEvent& event) {
        if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
            return event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            load_keycodes();
            return true;
        }
        if (xkb_event_ >= 0 && event.type == xkb_event_) {
            const int kind = reinterpret_cast<XkbAnyEvent&>(event).xkb_type;
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) {
                load_keycodes();
                return true;
            }
            if (kind == XkbStateNotify) return true;  // selected by take_modifiers
        }
        return false;
    }

    // Every keycode that carries Alt_L/Alt_R or Super_L/Super_R anywhere:
    // some keymaps have two each.
    void load_keycodes() {
        alt_.clear();
        super_.clear();
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        int per_code = 0;
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (syms == nullptr) return;
        for (int code = min_code; code <= max_code; ++code) {
            bool alt = false, super = false;
            for (int column = 0; column < per_code; ++column) {
                const KeySym sym = syms[(code - min_code) * per_code + column];
                alt = alt || sym == XK_Alt_L || sym == XK_Alt_R;
                super = super || sym == XK_Super_L || sym == XK_Super_R;
            }
            if (alt) alt_.push_back(code);
            if (super) super_.push_back(code);
        }
        XFree(syms);
        modifier_bits_.load(display_, alt_, super_);
    }

    Display* display_;
    x11::ModifierBits modifier_bits_;
    bool raw_keys_ = false;
    int xi_opcode_ = -1;
    int xkb_event_ = -1;
    std::vector<int> alt_;
    std::vector<int> super_;
};

// A Wayland session gives X11 clients raw keys only while an X11 window has
// the keyboard, so there the chord is also taken from the global-shortcuts
// portal, which tells when its shortcut is pressed and released, and from
// the companion GNOME Shell extension, which does the same where GNOME has no
// such portal (43 to 47). The X11 reader stays: it hears Alt + Super whenever
// neither does. Once both have answered, one line says where the chord is
// heard if not everywhere, and what would make it so.
class SessionKeyReader final : public KeyReader {
public:
    SessionKeyReader(std::unique_ptr<X11KeyReader> x11, GDBusConnection* bus, const std::string& extension)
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
            const auto outcome = !portal_reason_.empty()                     ? PortalOutcome::refused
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

    std::unique_ptr<X11KeyReader> x11_;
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
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail(ErrorKind::platform, "cannot open the X display for the keyboard");
    auto x11 = std::make_unique<X11KeyReader>(display);
    if (!wayland_session()) return std::unique_ptr<KeyReader>(std::move(x11));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fputs(("keys: no session bus (" + std::string(error->message) +
                    "); Alt + Super is heard only while an X11 window has the focus\n")
                       .c_str(),
                   stderr);
        g_error_free(error);
        return std::unique_ptr<KeyReader>(std::move(x11));
    }
    x11->take_modifiers();
    auto reader = std::make_unique<SessionKeyReader>(std::move(x11), bus, config_.identity.shell_extension);
    g_object_unref(bus);
    return std::unique_ptr<KeyReader>(std::move(reader));
}

}  // namespace shell::gtk
