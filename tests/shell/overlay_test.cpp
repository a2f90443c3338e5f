/*
 * Checks the overlay's decisions over tables of cases: when to raise itself, when another window
 * above it acts as a screen locker, how its outline is cut and its page drawn, and where it goes
 * during a drag. The facts each decision needs are passed in as plain values. Drag is the piece
 * that keeps state between calls: press records the grab, start begins the move, follow gives
 * positions and release ends it.
 */
#include "shell/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../shell/webkitgtk/drawing_policy.hpp"
#include "../../shell/x11/overlay_policy.hpp"

namespace shell::overlay {
namespace {

// The event's three flags read, in order: it concerns the overlay itself, the window is unmanaged,
// and it holds a client. A managed window, or an unmanaged one holding a client, calls for a
// raise. The overlay's own restack must not, since a raise is itself a restack and would trigger
// the next.
TEST(OverlayRaise, ByWhatHappenedAndToWhom) {
    using C = SiblingChange;
    // held means that a raise is still owed. It is made up for when another window goes while the
    // overlay is shown, but not when an unmanaged window maps or the overlay itself goes.
    struct Case {
        const char* what = nullptr;
        SiblingEvent event;
        bool shown = false;
        bool held = false;
        bool raise = false;
    };
    const Case cases[] = {
        {"a managed window maps over it", {C::mapped, false, false, false}, true, false, true},
        {"a managed window is restacked or moved", {C::configured, false, false, false}, true, false, true},
        {"an unmanaged frame holding a client maps", {C::mapped, false, true, true}, true, false, true},
        {"an unmanaged frame holding a client restacks",
         {C::configured, false, true, true},
         true,
         false,
         true},
        {"its own restack", {C::configured, true, true, false}, true, false, false},
        {"its own map", {C::mapped, true, true, false}, true, false, false},
        {"a menu or tooltip maps", {C::mapped, false, true, false}, true, false, false},
        {"another unmanaged window restacks", {C::configured, false, true, false}, true, false, false},
        {"an unmanaged window maps while a raise is held",
         {C::mapped, false, true, false},
         true,
         true,
         false},
        {"a window goes", {C::gone, false, false, false}, true, false, false},
        {"a window goes while a raise is held", {C::gone, false, false, false}, true, true, true},
        {"it goes itself while a raise is held", {C::gone, true, false, false}, true, true, false},
        {"anything else", {C::other, false, false, false}, true, true, false},
        {"while it is hidden", {C::mapped, false, false, false}, false, false, false},
        {"a window goes while it is hidden", {C::gone, false, false, false}, false, true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(should_raise(c.event, c.shown, c.held), c.raise) << c.what;
}

// A locker is a mapped, unmanaged window without a client that covers the overlay's screen, give
// or take a small margin. One pixel short at each edge still counts; a right edge at 1917 of 1920
// is three short and does not.
TEST(OverlayRaise, WaitsUnderAScreenLocker) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what = nullptr;
        TopLevel window;
        bool locks = false;
    };
    const Case cases[] = {
        {"i3lock: the whole screen, unmanaged", {true, true, false, {0, 0, 1920, 1080}}, true},
        {"xsecurelock: a pixel short of each edge", {true, true, false, {1, 1, 1918, 1078}}, true},
        {"larger than the screen", {true, true, false, {-10, -10, 1940, 1100}}, true},
        {"three pixels short of an edge", {true, true, false, {0, 0, 1917, 1080}}, false},
        {"a large menu", {true, true, false, {100, 100, 600, 900}}, false},
        {"unmapped", {false, true, false, {0, 0, 1920, 1080}}, false},
        {"a managed full-screen window", {true, false, false, {0, 0, 1920, 1080}}, false},
        {"an unmanaged full-screen frame holding a client (i3)",
         {true, true, true, {0, 0, 1920, 1080}},
         false},
        {"covering another monitor only", {true, true, false, {1920, 0, 1920, 1080}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(locks_screen(c.window, screen), c.locks) << c.what;
        const TopLevel menu{true, true, false, {0, 0, 200, 300}};
        // The case's window sits at index 1 between two small menus that lock nothing themselves,
        // so the expected index is 1 or none.
        const TopLevel stack[] = {menu, c.window, menu};
        EXPECT_EQ(under_lock(stack, screen), c.locks) << c.what << ", among others above";
        EXPECT_EQ(lowest_locker(stack, screen), c.locks ? std::optional<std::size_t>{1} : std::nullopt)
            << c.what;
    }
    const TopLevel i3lock{true, true, false, {0, 0, 1920, 1080}};
    const TopLevel xsecurelock{true, true, false, {1, 1, 1918, 1078}};
    const TopLevel frame{true, false, false, {10, 10, 800, 600}};
    // The stack runs from the bottom up: the lockers sit at 1 and 3, and the lower one is the
    // answer.
    const TopLevel two[] = {frame, xsecurelock, frame, i3lock};
    EXPECT_EQ(lowest_locker(two, screen), std::optional<std::size_t>{1}) << "under the lowest of two lockers";
    EXPECT_FALSE(under_lock({}, screen)) << "nothing above";
    const TopLevel on_second{true, true, false, {1920, 0, 1280, 1024}};
    EXPECT_TRUE(locks_screen(on_second, Rect{1920, 0, 1280, 1024}))
        << "a locker of the overlay's own second monitor";
}

// A round overlay loses its cut only once three conditions hold together: a compositor runs, the
// window is redirected and the corners are drawn clear. Dropping the cut earlier would show the
// black that the page is still drawn over.
TEST(OverlayShape, StaysCutUntilTheCompositorShowsItTranslucent) {
    struct Case {
        const char* what = nullptr;
        bool round = false, composited = false, redirected = false, corners_clear = false;
        Shape cut = Shape::round;
    };
    const Case cases[] = {
        {"no compositor", true, false, false, false, Shape::round},
        {"a compositor owns the screen, the window not yet redirected", true, true, false, true,
         Shape::round},
        {"redirected, the page still drawn over black", true, true, true, false, Shape::round},
        {"redirected and drawn clear", true, true, true, true, Shape::square},
        {"the compositor gone again", true, false, true, true, Shape::round},
        {"a square overlay", false, true, true, false, Shape::square},
        {"a square overlay without a compositor", false, false, false, false, Shape::square},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cut_for(c.round, c.composited, c.redirected, c.corners_clear), c.cut) << c.what;
}

TEST(OverlayDrag, KeepsTheGrabbedPointUnderThePointer) {
    Drag drag;
    // The press fixes the offset between pointer and window: 1860 - 1840 = 20 across and 430 - 406
    // = 24 down. Each later position is the pointer minus that offset, so a pointer at 1856,430
    // puts the window at 1836,406.
    drag.press({1860, 430}, {1840, 406});
    // The page only asks once the pointer has travelled: none of that travel is lost.
    EXPECT_EQ(drag.follow({1856, 430}), std::nullopt) << "no move before the page asks";
    ASSERT_TRUE(drag.start());
    EXPECT_EQ(drag.follow({1856, 430}), (Point{1836, 406}));
    EXPECT_EQ(drag.follow({1800, 490}), (Point{1780, 466}));
    EXPECT_EQ(drag.follow({-5, 3}), (Point{-25, -21})) << "off the screen's edge as the pointer goes";
    drag.release();
    EXPECT_FALSE(drag.dragging());
    EXPECT_EQ(drag.follow({1700, 400}), std::nullopt) << "a move after the release";
}

TEST(OverlayDrag, NeedsAHeldPress) {
    Drag never_pressed;
    EXPECT_FALSE(never_pressed.start());
    EXPECT_EQ(never_pressed.follow({10, 10}), std::nullopt);

    Drag released;
    released.press({5, 5}, {0, 0});
    released.release();
    EXPECT_FALSE(released.start()) << "the page asked after the button was let go";

    Drag again;
    again.press({5, 5}, {0, 0});
    ASSERT_TRUE(again.start());
    again.release();
    // The second press replaces the old offset of 5,5 with 10,20. Pointer 210,220 then gives
    // 200,200, where the stale offset would give 205,215.
    again.press({110, 120}, {100, 100});
    EXPECT_FALSE(again.dragging()) << "a new press starts from scratch";
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.follow({210, 220}), (Point{200, 200}));
}

// shape_for goes by the compositor alone, while cut_for above also waits until the window is
// redirected and its corners are clear.
TEST(OverlayShape, RoundOnlyWithoutACompositor) {
    struct Case {
        bool round, composited;
        Shape shape;
    };
    const Case cases[] = {
        {true, false, Shape::round},
        {true, true, Shape::square},
        {false, false, Shape::square},
        {false, true, Shape::square},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape_for(c.round, c.composited), c.shape) << c.round << c.composited;
}

TEST(OverlayShape, AcceleratedAndClearOnlyForATranslucentSquare) {
    struct Case {
        bool transparent;
        Shape shape;
        bool accelerated, clear;
    };
    const Case cases[] = {
        {true, Shape::square, true, true},
        {true, Shape::round, false, false},
        {false, Shape::square, false, false},
        {false, Shape::round, false, false},
    };
    for (const auto& c : cases) {
        const Drawing d = drawing_for(c.transparent, c.shape);
        EXPECT_EQ(d.accelerated, c.accelerated) << c.transparent << static_cast<int>(c.shape);
        EXPECT_EQ(d.clear_background, c.clear) << c.transparent << static_cast<int>(c.shape);
    }
}

TEST(OverlayShape, DiscRowsFillTheInscribedCircle) {
    for (int side : {1, 2, 7, 64, 128}) {
        const auto rows = disc_rows(side);
        ASSERT_EQ(static_cast<int>(rows.size()), side) << side;
        const double r = side / 2.0;
        for (int y = 0; y < side; ++y) {
            const Rect& row = rows[static_cast<std::size_t>(y)];
            EXPECT_EQ(row.y, y);
            EXPECT_EQ(row.height, 1);
            // The left margin is x and the right one side - x - width, so equal margins mean 2x +
            // width = side. For side 7 the top row has x 2 and width 3: 2 + 2 + 3 = 7.
            EXPECT_EQ(row.x + row.x + row.width, side) << "centred, side " << side << " row " << y;
            // Every pixel whose centre lies in the circle, and no other.
            for (int x = 0; x < side; ++x) {
                // Pixels are judged by their centres, hence the 0.5. In row 0 of side 7, r is 3.5
                // and the centre lies 3 above the middle, which leaves sqrt(12.25 - 9), about 1.8,
                // to each side: pixels 2, 3 and 4.
                const bool inside = std::hypot(x + 0.5 - r, y + 0.5 - r) <= r;
                const bool in_row = x >= row.x && x < row.x + row.width;
                EXPECT_EQ(in_row, inside) << "side " << side << " at " << x << "," << y;
            }
        }
    }
    const auto rows = disc_rows(64);
    EXPECT_EQ(rows[32].width, 64) << "the middle row spans the square";
    EXPECT_LT(rows[0].width, 20) << "the top row is short: the corners stay clear";
    EXPECT_TRUE(disc_rows(0).empty());
}

}  // namespace
}  // namespace shell::overlay
