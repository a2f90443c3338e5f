#pragma once

// The window icon: the product's mark as PNG files (8-bit RGBA), drawn at
// build time by tools/draw_icon.cpp and compiled in by the `tavik_icons` library.

#include <span>
#include <string_view>

namespace tavik {

struct WindowIcon {
    int size;              // pixels, square
    std::string_view png;  // the whole file
};

// 16, 24, 32, 48, 64 and 256 pixels, smallest first; static storage.
[[nodiscard]] std::span<const WindowIcon> window_icons();

}  // namespace tavik
