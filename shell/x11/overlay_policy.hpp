#pragma once

// Pure: when an X11 overlay raises itself again (x11/overlay.cpp), from the
// maps and restacks heard on the root window; tested by a table in
// tests/shell/overlay_test.cpp.
namespace shell::overlay {

// What happened to a top-level window, as heard on the root window.
enum class SiblingChange { mapped, configured, other };

struct SiblingEvent {
    SiblingChange change = SiblingChange::other;
    bool ours = false;  // the overlay itself
    // Unmanaged itself: a menu, a tooltip, a manager's own window, or a frame
    // of a manager that makes its frames so (i3), told apart by its client.
    bool override_redirect = false;
    bool holds_client = false;
};

// Raise the overlay again after a managed window was mapped or restacked.
// Other unmanaged windows are left above it: they are short-lived by nature,
// and one that also keeps itself on top would otherwise raise in turn forever.
[[nodiscard]] bool should_raise(const SiblingEvent& event, bool overlay_shown);

}  // namespace shell::overlay
