#pragma once

#include <optional>
#include <vector>

#include "shell/geometry.hpp"

// Decisions of an overlay window: one the desktop's window manager leaves
// alone (no frame, no focus, no task-list entry, none of the manager's own
// pointer grabs), which therefore keeps itself on top, moves itself when
// dragged and cuts its own shape.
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

// A window drag done by the window itself: the point grabbed at the press
// stays under the pointer, whatever the pointer did before the drag began.
class Drag {
public:
    // A press of the primary button at `pointer` (root) on the window at `window`.
    void press(Point pointer, Point window);
    // The page asks for a move: true when a press is still held.
    bool start();
    // The window's new position for a pointer at `pointer`, while dragging.
    [[nodiscard]] std::optional<Point> follow(Point pointer) const;
    void release();
    [[nodiscard]] bool dragging() const { return dragging_; }

private:
    std::optional<Point> grab_;  // pointer less window, at the press
    bool dragging_ = false;
};

enum class Shape { square, round };

// Without a compositing manager a translucent window shows black where it
// is clear, so a round window is cut round instead.
[[nodiscard]] Shape shape_for(bool round, bool composited);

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

// The rows of a disc filling a side x side square, as one-pixel-high rects.
[[nodiscard]] std::vector<Rect> disc_rows(int side);

}  // namespace shell::overlay
