#pragma once

#include <gdk/gdk.h>

namespace shell::x11 {

// An overlay's frames under XWayland are not held for the compositor (see
// xwayland_frame_sync.cpp). On realize, before the first map.
void stop_frame_sync(GdkWindow* window);

}  // namespace shell::x11
