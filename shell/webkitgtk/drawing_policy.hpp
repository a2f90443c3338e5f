#pragma once

#include "shell/overlay.hpp"

// Pure: how WebKitGTK draws a window's page for its shape; tested by a table
// in tests/shell/overlay_test.cpp.
namespace shell::overlay {

// How a page is drawn. Accelerated compositing costs ~48 MiB in the web
// process; only a translucent page shown square needs it, as without it
// WebKit draws each update over the last frame's translucent pixels. A page
// cut round has no screen alpha to keep (the X server shows colour over black
// without a compositor), so it is drawn over opaque black instead, which
// WebKit repaints under each update, and goes without.
struct Drawing {
    bool accelerated = false;
    bool clear_background = false;  // else the window's own opaque colour
};
[[nodiscard]] Drawing drawing_for(bool transparent, Shape shape);

}  // namespace shell::overlay
