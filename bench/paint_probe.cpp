// Watches the X server from outside and reports, for every top-level window
// a client maps, the first frame whose content shows ink: the same probe for
// every program measured, whatever engine draws it.
//
//   paint_probe     prints "ready", then one line per event, until stdin closes:
//     map <window> <width> <height> <epoch seconds>
//     ink <window> <width> <height> <epoch seconds> <ink pixels>
//
// Each window gets a Damage object; on every report the window's pixels are
// read back. A frame shows ink when enough pixels differ from both of the two
// commonest colours: a blank or half-painted window (background, a flat
// rectangle, a regular pattern over it) has two colours at most, while text
// and anti-aliased lines bring many. The time is the one at which the server
// reported the damage that led to the frame, so it errs early by at most the
// read-back of one frame.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>

namespace {

constexpr int min_ink_pixels = 16;
constexpr int channel_tolerance = 24;

double epoch_seconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Watched {
    Damage damage = 0;
    bool mapped = false;
    bool inked = false;
};

bool differs(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > channel_tolerance || d < -channel_tolerance) return true;
    }
    return false;
}

// Pixels unlike both commonest colours (found on a sample of the frame).
int ink_pixels(XImage* image) {
    const auto pixel = [&](int x, int y) {
        return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu;
    };
    std::unordered_map<std::uint32_t, int> counts;
    for (int y = 0; y < image->height; y += 3)
        for (int x = 0; x < image->width; x += 3) ++counts[pixel(x, y)];
    std::array<std::pair<int, std::uint32_t>, 2> top{};
    for (const auto& [colour, n] : counts) {
        if (n > top[0].first) {
            top[1] = top[0];
            top[0] = {n, colour};
        } else if (n > top[1].first) {
            top[1] = {n, colour};
        }
    }
    if (counts.size() == 1) top[1] = top[0];
    int ink = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const std::uint32_t p = pixel(x, y);
            if (differs(p, top[0].second) && differs(p, top[1].second) && ++ink >= min_ink_pixels * 64)
                return ink;
        }
    return ink;
}

// A window a client made for itself (not the window manager's frames): it
// names its class. Menus are left out earlier, being unmanaged from their
// creation; an overlay that turns unmanaged only before its first map counts.
bool is_client_window(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("paint_probe: cannot open the display\n", stderr);
        return 1;
    }
    int damage_event = 0;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fputs("paint_probe: the X server has no DAMAGE extension\n", stderr);
        return 1;
    }
    // Windows come and go during start-up; a request on one that is gone is not an error here.
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<Window, Watched> windows;
    const auto check = [&](Window window, Watched& watched, double when) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return;
        const int ink = ink_pixels(image);
        XDestroyImage(image);
        if (ink < min_ink_pixels) return;
        watched.inked = true;
        std::printf("ink 0x%lx %d %d %.6f %d\n", window, attributes.width, attributes.height, when, ink);
        std::fflush(stdout);
        XDamageDestroy(display, watched.damage);
        watched.damage = 0;
    };

    const auto mapped = [&](Window window, double when) {
        auto found = windows.find(window);
        if (found == windows.end() || found->second.mapped) return;
        if (!is_client_window(display, window)) {
            if (found->second.damage) XDamageDestroy(display, found->second.damage);
            windows.erase(found);
            return;
        }
        found->second.mapped = true;
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        std::printf("map 0x%lx %d %d %.6f\n", window, attributes.width, attributes.height, when);
        std::fflush(stdout);
        check(window, found->second, when);
    };

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const double when = epoch_seconds();
            if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
                !event.xcreatewindow.override_redirect) {
                const Window window = event.xcreatewindow.window;
                XSelectInput(display, window, StructureNotifyMask);
                windows[window].damage = XDamageCreate(display, window, XDamageReportNonEmpty);
                // Mapped before the selection took effect: its MapNotify went
                // to the window manager's frame only.
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped)
                    mapped(window, when);
            } else if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
                mapped(event.xmap.window, when);
            } else if (event.type == DestroyNotify) {
                windows.erase(event.xdestroywindow.window);
            } else if (event.type == damage_event + XDamageNotify) {
                const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
                auto found = windows.find(notify.drawable);
                if (found == windows.end() || found->second.inked || found->second.damage == 0) continue;
                XDamageSubtract(display, found->second.damage, None, None);
                if (found->second.mapped) check(notify.drawable, found->second, when);
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
