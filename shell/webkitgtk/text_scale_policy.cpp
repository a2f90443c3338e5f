/*
 * Works out window sizes and page zoom from the desktop's text scale, keeping no state. The scale
 * from `factor` feeds `grown` and `page_zoom`, which share the work area so that window and page
 * agree when the screen is too small for the full scale.
 */
#include "text_scale_policy.hpp"

#include <algorithm>
#include <cmath>

namespace shell::text_scale {

namespace {

constexpr double base_resolution = 96.0;

Size times(Size size, double factor) {
    return {static_cast<std::int32_t>(std::lround(size.width * factor)),
            static_cast<std::int32_t>(std::lround(size.height * factor))};
}

Size at_most(Size size, Size bound) {
    return {std::min(size.width, bound.width), std::min(size.height, bound.height)};
}

Size at_least(Size size, Size bound) {
    return {std::max(size.width, bound.width), std::max(size.height, bound.height)};
}

}  // namespace

double factor(double resolution) { return resolution > 0 ? resolution / base_resolution : 1.0; }

Sizes grown(const Sizes& sizes, double factor, Size work_area) {
    // Written as a negation so that a NaN factor also leaves the sizes alone.
    if (!(factor > 1.0)) return sizes;
    const bool bounded = work_area.width > 0 && work_area.height > 0;
    Sizes out{times(sizes.size, factor), std::nullopt, std::nullopt};
    if (sizes.min)
        out.min = bounded ? at_most(times(*sizes.min, factor), work_area) : times(*sizes.min, factor);
    if (sizes.max) out.max = times(*sizes.max, factor);
    if (bounded) out.size = at_most(out.size, work_area);
    // Comes after the cap: the minimum was capped too, so raising the size to it cannot leave the
    // work area.
    if (out.min) out.size = at_least(out.size, *out.min);
    return out;
}

Size rescaled(Size current, double from, double to, const Sizes& limits, Size work_area) {
    Size size = from > 0 && to > 0 ? times(current, to / from) : current;
    if (work_area.width > 0 && work_area.height > 0) size = at_most(size, work_area);
    // Applied last, so the minimum wins where it exceeds the work area.
    if (limits.min) size = at_least(size, *limits.min);
    return size;
}

double page_zoom(const Sizes& asked, double factor, Size work_area) {
    if (!(factor > 1.0) || !asked.min || asked.min->width <= 0 || asked.min->height <= 0 ||
        work_area.width <= 0 || work_area.height <= 0) {
        return 1.0;
    }
    const double fits = std::min(static_cast<double>(work_area.width) / asked.min->width,
                                 static_cast<double>(work_area.height) / asked.min->height);
    // Divided by `factor` because WebKit multiplies it back in. A 1000x600 minimum at factor 2 in
    // a 1500x1000 area fits 1.5 times, which gives 0.75 here and 1.5 in all.
    return std::clamp(fits, 1.0, factor) / factor;
}

double undoing_zoom(double factor) { return factor > 0 ? 1.0 / factor : 1.0; }

}  // namespace shell::text_scale
