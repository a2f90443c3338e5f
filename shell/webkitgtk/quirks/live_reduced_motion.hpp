#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Has `view`'s page apply its reduced-motion style rules as soon as the
// desktop's animation setting changes (see live_reduced_motion.cpp). Once per
// view.
void follow_reduced_motion(WebKitWebView* view);

}  // namespace shell::gtk
