#pragma once

#include <cstdint>

namespace shell {

// Physical pixels of the virtual desktop unless a name says otherwise.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    Rect bounds;     // the whole monitor
    Rect work_area;  // less panels and docks
    double scale = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace shell
