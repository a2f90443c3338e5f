#pragma once

#include <optional>

#include "shell/geometry.hpp"

// Pure: windows under the desktop's text scale; tested by a table in
// tests/shell/text_scale_test.cpp. Sizes here are the toolkit's logical pixels.
namespace shell::text_scale {

// The desktop's text scale: its font resolution (Xft.dpi, times GDK_DPI_SCALE)
// over the 96 dots per inch of 1x. WebKitGTK zooms every page by it. An unset
// resolution (zero or less) is 1x.
[[nodiscard]] double factor(double resolution);

struct Sizes {
    Size size;
    std::optional<Size> min;
    std::optional<Size> max;
    friend bool operator==(const Sizes&, const Sizes&) = default;
};

// A window's sizes grown with a page zoomed by `factor`, so the page keeps the
// CSS pixels it was laid out for; never past `work_area` (an empty one is not
// known and bounds nothing). Smaller text leaves them as they are.
[[nodiscard]] Sizes grown(const Sizes& sizes, double factor, Size work_area);

// A window's size when the text scale changes from `from` to `to` while it
// is shown: its page keeps its CSS pixels (the size follows the ratio), within
// `work_area` and no smaller than `limits.min` (the sizes `grown` gives at
// `to`).
[[nodiscard]] Size rescaled(Size current, double from, double to, const Sizes& limits, Size work_area);

// The view's zoom level (over WebKit's own text scale) for a window grown by
// `grown`: 1, unless even the work area cannot hold the minimum size at that
// scale; then the page is zoomed only as far as keeps its minimum in CSS
// pixels, since its layout is made for no less. Never below 1x in all.
[[nodiscard]] double page_zoom(const Sizes& asked, double factor, Size work_area);

// The view's zoom level that undoes the text scale, for a page that must fill
// a window of a fixed logical size.
[[nodiscard]] double undoing_zoom(double factor);

}  // namespace shell::text_scale
