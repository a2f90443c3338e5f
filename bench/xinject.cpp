// Injects input through XTest and prints the wall-clock time (ms since the
// epoch, fractional) just before the event that completes the gesture was
// sent, so a page's own timestamps can be compared with it. Stamped before the
// send, not after the server's reply: a watcher may see the event before that
// reply reaches us, which would make the latency come out short, even negative.
//
//   xinject chord down     Alt_L then Super_L pressed
//   xinject chord up       both released
//   xinject click X Y      pointer moved to (X, Y), primary button pressed and released
//   xinject watch S        the summon watcher's loop alone for S seconds (sleep 40 ms,
//                          read the keymap), then the same loop without the read;
//                          prints the share of one core each used, in percent
//   xinject type R S       typing: Shift_L pressed and released R times a second for S seconds

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
           1000.0;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU share of one core of `seconds` of 40 ms polls, with or without the read.
double poll_loop(Display* display, double seconds, bool read) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    char keys[32];
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (read) XQueryKeymap(display, keys);
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (thread_cpu_ms() - cpu_start) / wall;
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
            at = now_ms();
            if (!key(display, XK_Super_L, true)) return fail("no keycode for Super_L");
        } else {
            at = now_ms();
            if (!key(display, XK_Super_L, false) || !key(display, XK_Alt_L, false))
                return fail("no keycode for Alt_L or Super_L");
        }
        XSync(display, False);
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
        // A click acts on release.
        at = now_ms();
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    } else if (argc == 3 && std::strcmp(argv[1], "watch") == 0) {
        const double seconds = std::atof(argv[2]);
        if (seconds <= 0) return fail("watch takes a number of seconds");
        const double with_read = poll_loop(display, seconds, true);
        const double sleep_only = poll_loop(display, seconds, false);
        std::printf("%.4f %.4f\n", with_read, sleep_only);
        XCloseDisplay(display);
        return 0;
    } else if (argc == 4 && std::strcmp(argv[1], "type") == 0) {
        const double rate = std::atof(argv[2]);
        const double seconds = std::atof(argv[3]);
        if (rate <= 0 || seconds <= 0) return fail("type takes a rate per second and a number of seconds");
        const auto period = std::chrono::duration<double>(1.0 / rate);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds);
             ++n) {
            if (!key(display, XK_Shift_L, true) || !key(display, XK_Shift_L, false))
                return fail("no keycode for Shift_L");
            XSync(display, False);
            std::this_thread::sleep_until(
                start + (n + 1) * std::chrono::duration_cast<std::chrono::steady_clock::duration>(period));
        }
        at = now_ms();
    } else {
        return fail("usage: xinject chord down|up | click X Y | watch S | type R S");
    }
    std::printf("%.3f\n", at);
    XCloseDisplay(display);
    return 0;
}
