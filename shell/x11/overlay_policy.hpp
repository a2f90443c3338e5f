#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "shell/geometry.hpp"
#include "shell/overlay.hpp"

// Pure: when an X11 overlay raises itself again (x11/overlay.cpp), from the
// maps and restacks heard on the root window; tested by a table in
// tests/shell/overlay_test.cpp.
namespace shell::overlay {

// What happened to a top-level window, as heard on the root window.
enum class SiblingChange { mapped, configured, gone, other };

struct SiblingEvent {
    SiblingChange change = SiblingChange::other;
    bool ours = false;  // the overlay itself
    // Unmanaged itself: a menu, a tooltip, a manager's own window, or a frame
    // of a manager that makes its frames so (i3), told apart by its client.
    bool override_redirect = false;
    bool holds_client = false;
};

// Raise the overlay again after a managed window was mapped or restacked, or,
// when a raise was held back (`held`, see under_lock), once any window goes.
// Other unmanaged windows are left above it: they are short-lived by nature,
// and one that also keeps itself on top would otherwise raise in turn forever.
[[nodiscard]] bool should_raise(const SiblingEvent& event, bool overlay_shown, bool held);

// A top-level window other than the overlay.
struct TopLevel {
    bool viewable = false;
    bool override_redirect = false;
    bool holds_client = false;
    Rect area;  // with its border
};

// Screen lockers (i3lock, xsecurelock, slock, xscreensaver) cover the screen
// with an unmanaged window of their own that holds no client; nothing may be
// raised above it. xsecurelock's stops a pixel short of each edge, so that
// compositors do not take it for a full-screen game and stop drawing others.
[[nodiscard]] bool locks_screen(const TopLevel& window, Rect screen);
// A raise waits while a locker is above the overlay on `screen`, its monitor.
[[nodiscard]] bool under_lock(std::span<const TopLevel> above, Rect screen);
// The lowest locker of a stack (bottom first), which an overlay that maps goes under.
[[nodiscard]] std::optional<std::size_t> lowest_locker(std::span<const TopLevel> stack, Rect screen);

// How a round overlay is cut while a compositor takes over. Its drawing turns
// translucent first; the cut stays until the compositor draws the window (it
// is redirected) and the page has drawn clear the corners the cut hides, which
// would show black until then.
[[nodiscard]] Shape cut_for(bool round, bool composited, bool redirected, bool corners_clear);

}  // namespace shell::overlay
