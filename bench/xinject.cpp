// Injects input through XTest and prints the wall-clock time (ms since the
// epoch, fractional) at which the X server had processed the last event, so
// a page's own timestamps can be compared with it.
//
//   xinject chord down     Alt_L then Super_L pressed
//   xinject chord up       both released
//   xinject click X Y      pointer moved to (X, Y), primary button pressed and released

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

int fail(const char* message) {
    std::fprintf(stderr, "xinject: %s\n", message);
    return 1;
}

bool key(Display* display, KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: xinject chord down|up | click X Y");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return fail("the X server has no XTest extension");

    double at = 0;
    if (argc == 3 && std::strcmp(argv[1], "chord") == 0) {
        const bool down = std::strcmp(argv[2], "down") == 0;
        if (!down && std::strcmp(argv[2], "up") != 0) return fail("chord takes down or up");
        // Alt first: the chord is complete, and the watcher can see it, when Super goes down.
        if (down) {
            if (!key(display, XK_Alt_L, true)) return fail("no keycode for Alt_L");
            XSync(display, False);
            if (!key(display, XK_Super_L, true)) return fail("no keycode for Super_L");
        } else {
            if (!key(display, XK_Super_L, false) || !key(display, XK_Alt_L, false))
                return fail("no keycode for Alt_L or Super_L");
        }
        XSync(display, False);
        at = now_ms();
    } else if (argc == 4 && std::strcmp(argv[1], "click") == 0) {
        const int x = std::atoi(argv[2]);
        const int y = std::atoi(argv[3]);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        // Let the page see the pointer arrive before the press, as a hand would.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        at = now_ms();
    } else {
        return fail("usage: xinject chord down|up | click X Y");
    }
    std::printf("%.3f\n", at);
    XCloseDisplay(display);
    return 0;
}
