/*
 * Turns key readings into a summons that survives short gaps in the chord. The loop alternates a
 * tick, which reads the keys and acts on a change, with a wait; both depend on the previous flag
 * kept in the watch. Once a reader opens, the calling thread stays in this loop.
 */
#include "orvane_core/circle/summon.hpp"

#include <cstdio>
#include <string>
#include <thread>

#include "orvane_core/circle/circle.hpp"

namespace orvane_core::circle {

SummonStep summon_step(bool previous, std::uint8_t misses, bool held) {
    if (held) return {true, 0};
    if (misses < 255) ++misses;
    // After a held reading, misses 1, 2 and 3 keep the summons and the 4th ends it.
    return {previous && misses < SUMMON_RELEASE_POLLS, misses};
}

void summon_tick(shell::App& app, SummonWatch& watch) {
    bool held = false;
    if (watch.reader) {
        auto keys = watch.reader->read();
        held = keys && chord_held(*keys);
    }
    auto step = summon_step(watch.previous, watch.misses, held);
    watch.misses = step.misses;
    // The miss count is stored before this return; otherwise the release countdown would never
    // advance.
    if (step.now == watch.previous) return;

    // Stored before publishing, because the published state reads this flag back.
    if (auto circle = app.states().get<Circle>()) circle->called.store(step.now);
    if (auto window = app.get_window(CIRCLE_LABEL)) (void)window->set_ignore_cursor_events(!step.now);
    publish_state(app);
    watch.previous = step.now;
    // A drag during the summons is written once it ends.
    if (!step.now) save_placement(app);
}

void summon_wait(SummonWatch& watch, const SummonSleep& sleep) {
    // A reader that fails to wait is polled from then on.
    if (!watch.previous && watch.reader && watch.reader->reports_keys() && watch.reader->wait_for_key())
        return;
    sleep(SUMMON_POLL_INTERVAL);
}

void watch_summon(shell::App& app) {
    SummonWatch watch;
    auto reader = app.open_key_reader();
    if (!reader) {
        std::string line = "circle: no key reader: " + reader.error().message + "\n";
        std::fputs(line.c_str(), stderr);
        return;
    }
    watch.reader = std::move(*reader);
    const SummonSleep sleep = [](std::chrono::milliseconds interval) {
        std::this_thread::sleep_for(interval);
    };
    for (;;) {
        summon_tick(app, watch);
        summon_wait(watch, sleep);
    }
}

}  // namespace orvane_core::circle
