/*
 * Answers, from plain facts about windows passed in, when an overlay raises itself, which windows
 * count as lockers, and when the round cut stays. locks_screen is the single test that both
 * under_lock and lowest_locker run over a list of top-levels. No state is kept between calls.
 */
#include "overlay_policy.hpp"

#include <algorithm>

namespace shell::overlay {

bool should_raise(const SiblingEvent& event, bool overlay_shown, bool held) {
    if (!overlay_shown || event.ours) return false;
    // Comes before the unmanaged test below: a locker is itself unmanaged and holds no client, so
    // its going would otherwise never release the held raise.
    if (event.change == SiblingChange::gone) return held;
    if (event.override_redirect && !event.holds_client) return false;
    return event.change == SiblingChange::mapped || event.change == SiblingChange::configured;
}

namespace {

// How far short of an edge a locker's window may stop.
constexpr std::int32_t LOCKER_INSET = 2;

}  // namespace

bool locks_screen(const TopLevel& window, Rect screen) {
    if (!window.viewable || !window.override_redirect || window.holds_client) return false;
    const Rect& a = window.area;
    const auto right = [](const Rect& r) { return std::int64_t{r.x} + r.width; };
    const auto bottom = [](const Rect& r) { return std::int64_t{r.y} + r.height; };
    // On a 1920x1080 screen, a window at 1,1 sized 1918x1078 ends at 1919,1079 and passes; one
    // starting at x = 3 fails.
    return a.x <= screen.x + LOCKER_INSET && a.y <= screen.y + LOCKER_INSET &&
           right(a) >= right(screen) - LOCKER_INSET && bottom(a) >= bottom(screen) - LOCKER_INSET;
}

bool under_lock(std::span<const TopLevel> above, Rect screen) {
    return std::ranges::any_of(above, [&](const TopLevel& window) { return locks_screen(window, screen); });
}

Shape cut_for(bool round, bool composited, bool redirected, bool corners_clear) {
    const bool drawn_translucent = composited && redirected && corners_clear;
    return round && !drawn_translucent ? Shape::round : Shape::square;
}

std::optional<std::size_t> lowest_locker(std::span<const TopLevel> stack, Rect screen) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (locks_screen(stack[i], screen)) return i;
    }
    return std::nullopt;
}

}  // namespace shell::overlay
