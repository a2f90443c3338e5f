/*
 * Works out where a dragged window goes and which pixel rows make up a disc. A drag needs `press`,
 * then `start`, before `follow` gives positions.
 */
#include "shell/overlay.hpp"

#include <algorithm>
#include <cmath>

namespace shell::overlay {

void Drag::press(Point pointer, Point window) {
    // Pointer (110, 60) on a window at (100, 50) stores (10, 10); following to (130, 70) then
    // gives (120, 60).
    grab_ = Point{pointer.x - window.x, pointer.y - window.y};
    dragging_ = false;
}

bool Drag::start() {
    dragging_ = grab_.has_value();
    return dragging_;
}

std::optional<Point> Drag::follow(Point pointer) const {
    if (!dragging_ || !grab_) return std::nullopt;
    return Point{pointer.x - grab_->x, pointer.y - grab_->y};
}

void Drag::release() {
    grab_.reset();
    dragging_ = false;
}

Shape shape_for(bool round, bool composited) { return round && !composited ? Shape::round : Shape::square; }

std::vector<Rect> disc_rows(int side) {
    std::vector<Rect> rows;
    if (side <= 0) return rows;
    const double r = side / 2.0;
    for (int y = 0; y < side; ++y) {
        // The row's span at its pixel centres: a pixel is in when its centre is.
        const double dy = y + 0.5 - r;
        const double half = std::sqrt(std::max(0.0, r * r - dy * dy));
        // With side 4, row 0 has half = 1.32, so from = 1 and to = 2: two pixels.
        const int from = static_cast<int>(std::ceil(r - half - 0.5));
        const int to = static_cast<int>(std::floor(r + half - 0.5));
        if (to >= from) rows.push_back(Rect{from, y, to - from + 1, 1});
    }
    return rows;
}

}  // namespace shell::overlay
