// A bare X11 window for the end-to-end suites that ask which window a
// compositor lets a press reach. Arguments: managed|override, grab (0|1),
// x, y. Prints "mapped x y" once shown (its place on the root), then
// "press STATE" and "release" for each left-button press and release.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: press_probe managed|override 0|1 X Y\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("press_probe: cannot open the display\n", stderr);
        return 1;
    }
    const bool override_redirect = std::string_view(argv[1]) == "override";
    const bool grab = std::string_view(argv[2]) == "1";
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    attributes.background_pixel = 0xff0000;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[3]), std::atoi(argv[4]), 100, 100,
                      0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "press-probe");
    XMapRaised(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            // An active grab, as a client would take it to keep presses from
            // the window manager's passive grabs.
            if (grab && XGrabPointer(display, window, False, ButtonPressMask | ButtonReleaseMask,
                                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) != GrabSuccess) {
                std::fputs("press_probe: the pointer grab failed\n", stderr);
                return 1;
            }
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            std::printf("mapped %d %d\n", x, y);
        } else if (event.type == ButtonPress) {
            std::printf("press 0x%x\n", event.xbutton.state);
        } else if (event.type == ButtonRelease) {
            std::printf("release\n");
        }
        std::fflush(stdout);
    }
}
