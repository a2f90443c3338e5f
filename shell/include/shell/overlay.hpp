#pragma once

#include <optional>
#include <vector>

#include "shell/geometry.hpp"

// Decisions of an overlay window: one the desktop's window manager leaves
// alone (no frame, no focus, no task-list entry, none of the manager's own
// pointer grabs), which therefore keeps itself on top, moves itself when
// dragged and cuts its own shape.
namespace shell::overlay {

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

// The rows of a disc filling a side x side square, as one-pixel-high rects.
[[nodiscard]] std::vector<Rect> disc_rows(int side);

}  // namespace shell::overlay
