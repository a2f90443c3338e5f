#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "shell/app.hpp"
#include "shell/keys.hpp"

// The summon chord (Alt with a Super key) and the watcher that turns it into
// the circle's `called` flag.
namespace orvane_core::circle {

inline constexpr std::chrono::milliseconds SUMMON_POLL_INTERVAL{40};
inline constexpr std::uint8_t SUMMON_RELEASE_POLLS = 4;

struct SummonStep {
    bool now = false;
    std::uint8_t misses = 0;
    friend bool operator==(const SummonStep&, const SummonStep&) = default;
};

// One reading: a held chord summons at once; a summons ends only after
// SUMMON_RELEASE_POLLS readings in a row without it. Misses saturate at 255.
[[nodiscard]] SummonStep summon_step(bool previous, std::uint8_t misses, bool held);

[[nodiscard]] constexpr bool chord_held(const shell::HeldKeys& keys) { return keys.alt && keys.super; }

// The watcher's memory between readings.
struct SummonWatch {
    std::unique_ptr<shell::KeyReader> reader;
    bool previous = false;
    std::uint8_t misses = 0;
};

// One reading and its consequences: on a change of the summons, store
// `called`, let the circle window take the mouse (or not), publish the state,
// and save the placement when the summons ends. A failed reading counts as a
// reading without the chord.
void summon_tick(shell::App& app, SummonWatch& watch);

// How the watcher lets an interval pass; a scripted key source brings its
// own clock.
using SummonSleep = std::function<void(std::chrono::milliseconds)>;

// Until the next reading: while nothing is summoned and the reader reports
// keys, until a key moves; while the chord is held or the release countdown
// runs (or the reader can only be polled), SUMMON_POLL_INTERVAL, so the
// readings of the summon rule stay that far apart.
void summon_wait(SummonWatch& watch, const SummonSleep& sleep);

// Opens the key reader once, reads it, then waits and reads for the rest of
// the process. Returns only when no key reader can be opened (after a line
// on stderr).
void watch_summon(shell::App& app);

}  // namespace orvane_core::circle
