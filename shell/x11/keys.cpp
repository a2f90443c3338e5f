#include "x11/keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <vector>

#include "x11/quirks/mutter_modifier_bits.hpp"

namespace shell::x11 {

namespace {

// Reads the whole keyboard with XQueryKeymap on a connection of its own, so
// it works whatever window has the focus and never touches GDK's connection.
// With X Input 2 it also hears every key press and release on the screen as
// raw events on the root window, so its thread can sleep until a key moves.
class XlibKeyReader final : public X11KeyReader {
public:
    explicit XlibKeyReader(Display* display) : display_(display) {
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
    ~XlibKeyReader() override { XCloseDisplay(display_); }
    XlibKeyReader(const XlibKeyReader&) = delete;
    XlibKeyReader& operator=(const XlibKeyReader&) = delete;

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

    void take_modifiers() override {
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

    // XPending reads what the socket holds, so a wait on fd() after it only
    // sleeps when nothing is queued.
    bool drain() override {
        bool woke = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            woke = take(event) || woke;
        }
        return woke;
    }

    [[nodiscard]] int fd() const override { return ConnectionNumber(display_); }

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
    ModifierBits modifier_bits_;
    bool raw_keys_ = false;
    int xi_opcode_ = -1;
    int xkb_event_ = -1;
    std::vector<int> alt_;
    std::vector<int> super_;
};

}  // namespace

Result<std::unique_ptr<X11KeyReader>> X11KeyReader::open() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail(ErrorKind::platform, "cannot open the X display for the keyboard");
    return std::make_unique<XlibKeyReader>(display);
}

}  // namespace shell::x11
