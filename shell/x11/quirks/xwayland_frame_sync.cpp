// Quirk: GTK's frame sync off for an overlay under XWayland.
//
// Where: an overlay window on an X server that is XWayland, beside the input
// shape quirk (xwayland_input_shape.cpp).
//
// Why: GTK holds each frame until the compositor says the last one was shown;
// for a window no manager handles GDK advises against that. The overlay's
// frames carry its input shape and its moves there and back, and a held
// frame could stop them: in about 30 GNOME suite runs with frame sync on,
// twice the circle never showed its page and once a summon under the resting
// pointer was never handed the pointer.
//
// Proven by: tests/e2e/wayland.test.mjs over repeated runs (12 in a row
// passed every case once it was off).
//
// Remove when: the input shape quirk goes, or the GNOME suites pass as often
// with frame sync on.
#include "x11/quirks/xwayland_frame_sync.hpp"

#include <gdk/gdkx.h>

namespace shell::x11 {

void stop_frame_sync(GdkWindow* window) { gdk_x11_window_set_frame_sync_enabled(window, FALSE); }

}  // namespace shell::x11
