#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

#include "backend.hpp"

namespace shell::gtk {

namespace {

// Reads the whole keyboard with XQueryKeymap on a connection of its own, so
// it works whatever window has the focus and never touches GDK's connection.
class X11KeyReader final : public KeyReader {
public:
    explicit X11KeyReader(Display* display) : display_(display) {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (syms == nullptr) return;
        // Every keycode that carries the keysym anywhere: some keymaps have two each.
        for (int code = min_code; code <= max_code; ++code) {
            for (int column = 0; column < per_code; ++column) {
                const KeySym sym = syms[(code - min_code) * per_code + column];
                if (sym == XK_Alt_L || sym == XK_Alt_R) alt_.push_back(code);
                if (sym == XK_Super_L || sym == XK_Super_R) super_.push_back(code);
            }
        }
        XFree(syms);
    }
    ~X11KeyReader() override { XCloseDisplay(display_); }
    X11KeyReader(const X11KeyReader&) = delete;
    X11KeyReader& operator=(const X11KeyReader&) = delete;

    Result<HeldKeys> read() override {
        std::array<char, 32> keys{};
        if (XQueryKeymap(display_, keys.data()) == 0) return fail(ErrorKind::platform, "cannot read the keyboard");
        auto held = [&](const std::vector<int>& codes) {
            for (const int code : codes) {
                if ((static_cast<unsigned char>(keys[static_cast<std::size_t>(code / 8)]) >> (code % 8)) & 1U) return true;
            }
            return false;
        };
        return HeldKeys{held(alt_), held(super_)};
    }

private:
    Display* display_;
    std::vector<int> alt_;
    std::vector<int> super_;
};

}  // namespace

Result<std::unique_ptr<KeyReader>> GtkApp::open_key_reader() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail(ErrorKind::platform, "cannot open the X display for the keyboard");
    return std::unique_ptr<KeyReader>(new X11KeyReader(display));
}

}  // namespace shell::gtk
