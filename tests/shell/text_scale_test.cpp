/*
 * Checks the arithmetic that turns a font resolution into a text scale and applies it to window
 * sizes and page zoom. The functions under test take plain numbers and sizes, so no window or
 * display is needed. The factor comes first; the other functions use it to grow the sizes a window
 * asks for, limit the page zoom, resize a window already shown or cancel the scale.
 */
#include <gtest/gtest.h>

#include "../../shell/webkitgtk/text_scale_policy.hpp"

namespace shell::text_scale {
namespace {

TEST(TextScale, FactorIsTheResolutionOverNinetySix) {
    struct Case {
        const char* what = nullptr;
        double resolution = 0;
        double factor = 0;
    };
    // 120 / 96 gives 1.25. Zero and negative resolutions fall back to 1.0, so they cannot shrink
    // or flip a size.
    const Case cases[] = {
        {"1x", 96, 1.0},           {"Xft.dpi 120", 120, 1.25}, {"Xft.dpi 144", 144, 1.5},
        {"Xft.dpi 192", 192, 2.0}, {"smaller text", 72, 0.75}, {"unset (GDK answers -1)", -1, 1.0},
        {"zero", 0, 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(factor(c.resolution), c.factor) << c.what;
}

TEST(TextScale, WindowSizesGrowWithTheTextWithinTheWorkArea) {
    // In order: the start size, the minimum and the maximum, where nullopt sets no limit.
    const Sizes main{{1100, 700}, Size{760, 480}, std::nullopt};
    const Size full_hd{1920, 1080};
    struct Case {
        const char* what = nullptr;
        Sizes sizes;
        double factor = 1;
        Size work;
        Sizes expected;
    };
    // Each side is grown and then capped on its own: at 2x, 1100x700 becomes 2200x1400 and is cut
    // to 1920x1080, while the minimum of 1520x960 still fits. A factor below 1 leaves the sizes as
    // asked.
    const Case cases[] = {
        {"1x: as asked", main, 1.0, full_hd, main},
        {"smaller text: as asked", main, 0.75, full_hd, main},
        {"1.25x fits: all grown", main, 1.25, full_hd, {{1375, 875}, Size{950, 600}, std::nullopt}},
        {"1.5x: the height stops at the work area",
         main,
         1.5,
         full_hd,
         {{1650, 1050}, Size{1140, 720}, std::nullopt}},
        {"2x: the start size is the work area, the minimum still fits",
         main,
         2.0,
         full_hd,
         {{1920, 1080}, Size{1520, 960}, std::nullopt}},
        {"2x on a small screen: even the minimum stops at the work area",
         main,
         2.0,
         {1366, 728},
         {{1366, 728}, Size{1366, 728}, std::nullopt}},
        {"an unknown work area bounds nothing", main, 2.0, {}, {{2200, 1400}, Size{1520, 960}, std::nullopt}},
        {"a maximum grows too",
         {{400, 300}, std::nullopt, Size{500, 400}},
         2.0,
         full_hd,
         {{800, 600}, std::nullopt, Size{1000, 800}}},
    };
    for (const auto& c : cases) {
        const Sizes got = grown(c.sizes, c.factor, c.work);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << got.size.width << "x" << got.size.height;
    }
}

TEST(TextScale, PageZoomKeepsTheMinimumLayoutWhereTheWorkAreaIsTooSmall) {
    const Sizes main{{1100, 700}, Size{760, 480}, std::nullopt};
    struct Case {
        const char* what = nullptr;
        Sizes asked;
        double factor = 1;
        Size work;
        double effective = 1;  // WebKit's text scale times the zoom level
    };
    // The tighter side sets the limit: 960 / 760 is about 1.26 but 540 / 480 is 1.125, so 1.125
    // wins over the 1.5 asked for. On 700x400 the ratio falls below 1 and the result is held at 1.
    const Case cases[] = {
        {"1x", main, 1.0, {1920, 1080}, 1.0},
        {"2x where the minimum fits grown", main, 2.0, {1920, 1080}, 2.0},
        {"1.5x on a 960 x 540 logical screen (GDK_SCALE=2): the height decides",
         main,
         1.5,
         {960, 540},
         1.125},
        {"2x on 1366 x 728: the height decides", main, 2.0, {1366, 728}, 728.0 / 480},
        {"a screen smaller than the minimum at 1x: no zoom below 1x", main, 1.5, {700, 400}, 1.0},
        {"no minimum: the full text scale", {{1100, 700}, std::nullopt, std::nullopt}, 2.0, {960, 540}, 2.0},
        {"unknown work area: the full text scale", main, 2.0, {}, 2.0},
    };
    // page_zoom returns only the correction on top of the text scale: for 1.125 at a factor of 1.5
    // it is 0.75.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(page_zoom(c.asked, c.factor, c.work) * c.factor, c.effective) << c.what;
}

TEST(TextScale, AShownWindowFollowsAChangeOfTheTextScale) {
    const Size full_hd{1920, 1080};
    // The same limits that the 2x case on this work area expects from grown() above.
    const Sizes limits_2x{{1920, 1080}, Size{1520, 960}, std::nullopt};
    const Sizes limits_1x{{1100, 700}, Size{760, 480}, std::nullopt};
    struct Case {
        const char* what = nullptr;
        Size current;
        double from = 1, to = 1;
        Sizes limits;
        Size work;
        Size expected;
    };
    // The size is multiplied by to / from, then held between the minimum and the work area:
    // 800x500 at 1.5 gives 1200x750, which is raised to 1520x960. A `from` of 0 has no ratio, so
    // the size stays.
    const Case cases[] = {
        {"no change", {1000, 600}, 1.0, 1.0, limits_1x, full_hd, {1000, 600}},
        {"1x to 1.25x: by the ratio", {1000, 640}, 1.0, 1.25, limits_1x, full_hd, {1250, 800}},
        {"1x to 2x: bounded by the work area", {1100, 700}, 1.0, 2.0, limits_2x, full_hd, {1920, 1080}},
        {"2x back to 1x: by the ratio", {1920, 1080}, 2.0, 1.0, limits_1x, full_hd, {960, 540}},
        {"a small window at 2x: no smaller than the new minimum",
         {800, 500},
         1.0,
         1.5,
         limits_2x,
         full_hd,
         {1520, 960}},
        {"an unknown factor keeps the size", {1000, 600}, 0.0, 2.0, limits_1x, full_hd, {1000, 600}},
    };
    for (const auto& c : cases) {
        const Size got = rescaled(c.current, c.from, c.to, c.limits, c.work);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << got.width << "x" << got.height;
    }
}

TEST(TextScale, UndoingZoomCancelsTheFactor) {
    for (const double f : {1.0, 1.25, 1.5, 2.0}) EXPECT_DOUBLE_EQ(undoing_zoom(f) * f, 1.0) << f;
    // Zero has no inverse, so the zoom stays at 1.
    EXPECT_DOUBLE_EQ(undoing_zoom(0), 1.0);
}

}  // namespace
}  // namespace shell::text_scale
